# zk_make_development_certificate(<cert file> <key file>)
# Makes, once per build tree, a self-signed certificate for localhost and 127.0.0.1 that a
# local HTTPS server of the tests or the demo presents. Only development variants trust it.
function(zk_make_development_certificate cert key)
  if(EXISTS "${cert}" AND EXISTS "${key}")
    return()
  endif()
  find_program(ZK_OPENSSL openssl REQUIRED)
  execute_process(
    COMMAND ${ZK_OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=localhost
            -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
            -keyout "${key}" -out "${cert}"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the certificate ${cert}")
  endif()
endfunction()
