# zk_generate_config(<name> <configuration file> <out folder> <out var> [PRODUCT])
# PRODUCT (the shipped executable's variant) refuses development-only settings whatever
# ZK_PRODUCT_BUILD says; ZK_PRODUCT_BUILD refuses them in every variant.
# Runs zk-configgen at build time for one variant and sets <out var> to the sources that make
# up its BuildContext data: the three generated files and build_context.cpp, which reads them.
# The generator records every file it read (frontend folder, icon, certificate) in a
# dependency file, so editing any of them regenerates the sources.
function(zk_generate_config name config out var)
  if(CMAKE_CROSSCOMPILING)
    if(NOT ZK_HOST_TOOLS_DIR)
      message(FATAL_ERROR "cross build: set ZK_HOST_TOOLS_DIR to a native build's tool folder")
    endif()
    set(tool "${ZK_HOST_TOOLS_DIR}/zk-configgen")
    set(tool_dependency "${tool}")
  else()
    set(tool "$<TARGET_FILE:zk-configgen>")
    set(tool_dependency zk-configgen)
  endif()
  cmake_parse_arguments(G "PRODUCT" "" "" ${ARGN})
  set(product_flag)
  if(ZK_PRODUCT_BUILD OR G_PRODUCT)
    set(product_flag --product-build)
  endif()
  set(outputs "${out}/config_generated.cpp" "${out}/assets_generated.cpp"
              "${out}/icon_generated.cpp")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${tool}" --config "${config}" --out "${out}" --depfile "${out}/config.d"
            ${product_flag}
    DEPENDS "${config}" ${tool_dependency}
    DEPFILE "${out}/config.d"
    COMMENT "Generating the ${name} configuration, asset table and icon"
    VERBATIM)
  set(${var} ${outputs} "${CMAKE_SOURCE_DIR}/config/src/build_context.cpp" PARENT_SCOPE)
endfunction()
