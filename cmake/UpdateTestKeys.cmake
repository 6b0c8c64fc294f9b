# zk_make_update_test_keys(<folder>)
# Makes, once per build tree, the two throw-away release keys that update tests sign their
# manifests with (minisign, no password): <folder>/previous.key and <folder>/current.key with
# their .pub files. Sets ZK_UPDATE_TEST_KEY_previous and ZK_UPDATE_TEST_KEY_current (the
# public keys' base64 lines, as a configuration holds them) in the caller's scope.
function(zk_make_update_test_keys folder)
  find_program(ZK_MINISIGN minisign REQUIRED)
  file(MAKE_DIRECTORY "${folder}")
  foreach(name previous current)
    if(NOT EXISTS "${folder}/${name}.key")
      execute_process(COMMAND ${ZK_MINISIGN} -G -W -p "${folder}/${name}.pub"
                              -s "${folder}/${name}.key"
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET INPUT_FILE /dev/null)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "minisign could not make the test key ${name}")
      endif()
    endif()
    file(STRINGS "${folder}/${name}.pub" lines)
    list(GET lines 1 key)
    set(ZK_UPDATE_TEST_KEY_${name} "${key}" PARENT_SCOPE)
  endforeach()
endfunction()
