# Fails when the executable EXE names a shared library other than the C library, libgcc_s
# and the dynamic loader: a later launch hands over and exits, and must not pay for loading
# GLib, GIO, ICU, Brotli or the shared C++ runtime (those are opened when first used, or
# live in the GUI module).
execute_process(COMMAND readelf -d "${EXE}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${EXE} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "no shared library found in ${EXE}: not a dynamic executable?")
endif()
foreach(entry ${needed})
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" name "${entry}")
  if(NOT name MATCHES "^(libc\\.so\\.6|libgcc_s\\.so\\.1|ld-linux-x86-64\\.so\\.2)$")
    message(FATAL_ERROR "${EXE} loads ${name} at start")
  endif()
endforeach()
