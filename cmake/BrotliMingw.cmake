# The Brotli decoder (common + dec) built with the cross compiler from Debian's source
# package (zk_debian_source: ZK_BROTLI_SOURCE_DIR names an unpacked tree to build without the
# network).
zk_debian_source(zk_brotli_src brotli brotli libbrotli-dev c/include/brotli/decode.h)

file(GLOB zk_brotli_common ${zk_brotli_src}/c/common/*.c)
file(GLOB zk_brotli_dec ${zk_brotli_src}/c/dec/*.c)
if(NOT zk_brotli_common OR NOT zk_brotli_dec)
  message(FATAL_ERROR "No Brotli sources in ${zk_brotli_src}/c")
endif()
add_library(brotlicommon STATIC ${zk_brotli_common})
target_include_directories(brotlicommon SYSTEM PUBLIC ${zk_brotli_src}/c/include)
add_library(brotlidec STATIC ${zk_brotli_dec})
target_link_libraries(brotlidec PUBLIC brotlicommon)
foreach(target brotlicommon brotlidec)
  # Third-party code: built as its own build system builds it, without our warning set.
  set_target_properties(${target} PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -w)
endforeach()
