# The Brotli decoder (common + dec) built with the cross compiler from Debian's source
# package. The sources are fetched once into the build folder; set ZK_BROTLI_SOURCE_DIR to
# an unpacked tree to build without the network.
set(ZK_BROTLI_SOURCE_DIR "" CACHE PATH "Unpacked Brotli sources (fetched when empty)")
set(ZK_BROTLI_WORK_DIR ${CMAKE_BINARY_DIR}/_deps/brotli)

if(ZK_BROTLI_SOURCE_DIR)
  set(zk_brotli_src ${ZK_BROTLI_SOURCE_DIR})
else()
  set(zk_brotli_src ${ZK_BROTLI_WORK_DIR}/source)
  if(NOT EXISTS ${zk_brotli_src}/c/include/brotli/decode.h)
    find_program(ZK_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    message(STATUS "Fetching Debian's brotli source package into ${ZK_BROTLI_WORK_DIR}")
    execute_process(
      COMMAND ${ZK_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/fetch_debian_source.py
              brotli libbrotli-dev ${ZK_BROTLI_WORK_DIR}
      RESULT_VARIABLE zk_fetch_result
      TIMEOUT 1200)
    if(NOT zk_fetch_result EQUAL 0)
      message(FATAL_ERROR "Could not fetch the brotli source package (${zk_fetch_result})")
    endif()
  endif()
  file(READ ${ZK_BROTLI_WORK_DIR}/source-version.txt zk_brotli_version)
  string(STRIP "${zk_brotli_version}" zk_brotli_version)
  message(STATUS "Brotli for Windows from ${zk_brotli_version}")
endif()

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
