# A variant is one configuration of the shell: the product, the test variant, the demo.
# All variants share every compiled library; only the generated build-time data differs.
#
# zk_add_variant(<name> [PRODUCT] CONFIG <configuration file> CAPABILITIES <folder>)
# defines the object library zk_variant_<name> (objects, so that the generated data
# resolves the configuration library's references whatever the link order) holding that configuration's BuildContext
# data (configuration record, asset table, default icon, access table). A PRODUCT variant
# (what ships) refuses development-only settings in every build; only development variants
# (tests, demo, benchmarks) may carry them.
function(zk_add_variant name)
  cmake_parse_arguments(V "PRODUCT" "CONFIG;CAPABILITIES" "" ${ARGN})
  set(out "${CMAKE_BINARY_DIR}/generated/${name}")
  file(MAKE_DIRECTORY "${out}")
  set(product)
  if(V_PRODUCT)
    set(product PRODUCT)
  endif()
  zk_generate_config(${name} "${V_CONFIG}" "${out}" config_sources ${product})
  zk_generate_access(${name} "${V_CAPABILITIES}" "${out}" access_sources)
  add_library(zk_variant_${name} OBJECT ${config_sources} ${access_sources})
  target_link_libraries(zk_variant_${name} PUBLIC zk_config zk_access)
  target_include_directories(zk_variant_${name} PRIVATE "${out}")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The access table is built once, when a page first calls a command (never in a launch
    # that hands over): its long straight-line code is optimised for size.
    set_source_files_properties(${access_sources} PROPERTIES COMPILE_OPTIONS -Os)
  endif()
endfunction()
