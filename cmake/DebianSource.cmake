# zk_debian_source(<result variable> <name> <source package> <binary package> <marker file>)
# Where the unpacked sources of a third-party library for the cross build are: the folder in
# ZK_<NAME>_SOURCE_DIR when the cache names one (to build without the network), else Debian's
# source package, fetched once into <build>/_deps/<name>/source (fetch_debian_source.py). The
# marker file, relative to the source tree, shows that the tree is there. Sets the result
# variable to the folder and ZK_<NAME>_WORK_DIR (the library's folder under _deps) in the
# caller's scope.
function(zk_debian_source result name source_package binary_package marker)
  string(TOUPPER "${name}" upper)
  set(ZK_${upper}_SOURCE_DIR "" CACHE PATH "Unpacked ${name} sources (fetched when empty)")
  set(work ${CMAKE_BINARY_DIR}/_deps/${name})
  set(ZK_${upper}_WORK_DIR ${work} PARENT_SCOPE)
  if(ZK_${upper}_SOURCE_DIR)
    set(${result} ${ZK_${upper}_SOURCE_DIR} PARENT_SCOPE)
    return()
  endif()
  set(src ${work}/source)
  if(NOT EXISTS ${src}/${marker})
    find_program(ZK_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    message(STATUS "Fetching Debian's ${source_package} source package into ${work}")
    execute_process(
      COMMAND ${ZK_SYSTEM_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fetch_debian_source.py
              ${source_package} ${binary_package} ${work}
      RESULT_VARIABLE fetched
      TIMEOUT 1200)
    if(NOT fetched EQUAL 0)
      message(FATAL_ERROR "Could not fetch the ${source_package} source package (${fetched})")
    endif()
  endif()
  file(READ ${work}/source-version.txt version)
  string(STRIP "${version}" version)
  message(STATUS "${name} for Windows from ${version}")
  set(${result} ${src} PARENT_SCOPE)
endfunction()
