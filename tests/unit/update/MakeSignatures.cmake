# Makes the minisign files the verifier's tests read, with Debian's minisign on the build
# machine (the tests also run under Wine, where there is no minisign):
#
#   cmake -DMINISIGN=<minisign> -DOUT=<folder> -P MakeSignatures.cmake
#
# Into OUT: two fresh key pairs, first.pub and second.pub (their secret keys are made without
# a password and removed afterwards); `message`; and its signatures by each key in
# minisign's default form (<key>.minisig, prehashed) and its legacy form (<key>-legacy.minisig,
# minisign -l), each with the trusted comment "release 1.0.3".
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
                  INPUT_FILE /dev/null TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${out}")
  endif()
endfunction()

file(WRITE "${OUT}/message" "{\"product\":\"com.zelkora.merchant\"}\n")
foreach(key first second)
  run(${MINISIGN} -G -W -p "${OUT}/${key}.pub" -s "${OUT}/${key}.key")
  foreach(form default legacy)
    set(options)
    set(name "${key}")
    if(form STREQUAL "legacy")
      set(options -l)
      set(name "${key}-legacy")
    endif()
    run(${MINISIGN} -S ${options} -s "${OUT}/${key}.key" -m "${OUT}/message"
        -x "${OUT}/${name}.minisig" -t "release 1.0.3")
  endforeach()
  file(REMOVE "${OUT}/${key}.key")
endforeach()
