# zk_generate_access(<name> <capabilities folder> <out dir> <out var>)
#
# Resolves the services' permission manifests (host/manifests) and the capabilities of
# <capabilities folder> into C++ that defines zk::access::generated_access_table(), written to
# <out dir>/access_table_generated.cpp; <out var> receives the generated source and its stamp.
# Must be called in the directory of the target that compiles the output. Tests may pass
# MANIFESTS <folder> to resolve against manifests of their own.
function(zk_generate_access name capabilities out var)
  cmake_parse_arguments(G "" "MANIFESTS" "" ${ARGN})
  set(manifest_dir "${CMAKE_SOURCE_DIR}/host/manifests")
  if(G_MANIFESTS)
    set(manifest_dir "${G_MANIFESTS}")
  endif()
  file(GLOB manifest_files CONFIGURE_DEPENDS "${manifest_dir}/*.json")
  file(GLOB capability_files CONFIGURE_DEPENDS "${capabilities}/*.json")
  if(CMAKE_CROSSCOMPILING)
    # The build-step program runs on the build machine: take it from the native tree.
    if(NOT ZK_HOST_TOOLS_DIR)
      message(FATAL_ERROR "zk_generate_access(${name}): a cross build needs ZK_HOST_TOOLS_DIR")
    endif()
    set(tool "${ZK_HOST_TOOLS_DIR}/zk-aclgen")
    set(tool_dep "${tool}")
  else()
    set(tool "$<TARGET_FILE:zk-aclgen>")
    set(tool_dep zk-aclgen)
  endif()
  set(output "${out}/access_table_generated.cpp")
  # The program rewrites the output only when its content changes and always touches the
  # stamp, so an unchanged table recompiles nothing.
  set(stamp "${out}/access_table_generated.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${output}"
    COMMAND "${tool}" --manifests "${manifest_dir}" --capabilities "${capabilities}"
            --output "${output}" --stamp "${stamp}"
    DEPENDS ${manifest_files} ${capability_files} ${tool_dep}
    COMMENT "Resolving the access table of variant ${name}"
    VERBATIM)
  # The stamp is listed too so that the command is attached to the consuming target; it is
  # not compiled.
  set(${var} "${output}" "${stamp}" PARENT_SCOPE)
endfunction()
