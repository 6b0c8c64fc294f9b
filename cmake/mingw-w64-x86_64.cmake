# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain.
# Only the posix thread variant of the compilers has std::thread and std::mutex; once both
# variants are installed the unsuffixed names are the win32 one, so the -posix ones are named.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZK_MINGW_PREFIX}-windres)
set(CMAKE_AR ${ZK_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZK_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot only; programs (python3, windres) from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static linking: the executables then import only system DLLs, so Wine and Windows run them
# without shipping the compiler's runtime DLLs.
# In C++23 mode GCC 12's <typeinfo> defines type_info::operator== inline, while mingw's
# static libstdc++ (tinfo.o) also carries its out-of-line definition; any program that
# compares type_info (GoogleTest does) then fails to link with a duplicate symbol (GCC PR
# 110572, fixed in later releases). Both definitions do the same; the linker keeps the
# first. Genuine duplicate definitions in our code still fail the native Linux link.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Test programs run under Wine; the wrapper refuses to run without a prepared prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh)
