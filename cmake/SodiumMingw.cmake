# libsodium built with the cross compiler from Debian's source package by libsodium's own
# build system, as Debian builds it: autoreconf (the package's tree has no configure script),
# then configure and make. Compiled any other way, libsodium warns that it is unsupported. The
# sources come from zk_debian_source (ZK_SODIUM_SOURCE_DIR names an unpacked tree to build
# without the network; autoreconf writes into it). The result is the static library
# `sodium::sodium`.
include(ExternalProject)
zk_debian_source(zk_sodium_src sodium libsodium libsodium-dev configure.ac)
if(NOT EXISTS ${zk_sodium_src}/configure.ac)
  message(FATAL_ERROR "No libsodium sources in ${zk_sodium_src}")
endif()

# Programs of the build machine that the autotools build needs (autoreconf runs libtoolize).
find_program(ZK_MAKE NAMES make REQUIRED)
find_program(ZK_AUTORECONF NAMES autoreconf REQUIRED)
find_program(ZK_LIBTOOLIZE NAMES libtoolize REQUIRED)

# The same compiler as the rest of the cross build, through ccache when the build uses it.
set(zk_sodium_cc ${CMAKE_C_COMPILER})
if(CMAKE_C_COMPILER_LAUNCHER)
  list(JOIN CMAKE_C_COMPILER_LAUNCHER " " zk_sodium_launcher)
  set(zk_sodium_cc "${zk_sodium_launcher} ${CMAKE_C_COMPILER}")
endif()
# make runs beside Ninja's own jobs: it starts no further job while the machine is busy.
cmake_host_system_information(RESULT zk_sodium_jobs QUERY NUMBER_OF_LOGICAL_CORES)

set(zk_sodium_prefix ${ZK_SODIUM_WORK_DIR}/install)
set(zk_sodium_library ${zk_sodium_prefix}/lib/libsodium.a)
ExternalProject_Add(zk_sodium_build
  SOURCE_DIR ${zk_sodium_src}
  BINARY_DIR ${ZK_SODIUM_WORK_DIR}/build
  INSTALL_DIR ${zk_sodium_prefix}
  STAMP_DIR ${ZK_SODIUM_WORK_DIR}/stamp
  TMP_DIR ${ZK_SODIUM_WORK_DIR}/tmp
  DOWNLOAD_COMMAND ""
  CONFIGURE_COMMAND ${ZK_AUTORECONF} -fi <SOURCE_DIR>
  COMMAND <SOURCE_DIR>/configure --host=${ZK_MINGW_PREFIX} --prefix=<INSTALL_DIR>
      --disable-shared --enable-static --disable-dependency-tracking
      "CC=${zk_sodium_cc}" "AR=${CMAKE_AR}" "RANLIB=${CMAKE_RANLIB}"
  BUILD_COMMAND ${ZK_MAKE} -j${zk_sodium_jobs} -l${zk_sodium_jobs}
  INSTALL_COMMAND ${ZK_MAKE} install
  BUILD_BYPRODUCTS ${zk_sodium_library}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON)

# The headers' folder must exist before the build makes them.
file(MAKE_DIRECTORY ${zk_sodium_prefix}/include)
add_library(sodium::sodium STATIC IMPORTED GLOBAL)
set_target_properties(sodium::sodium PROPERTIES
                      IMPORTED_LOCATION ${zk_sodium_library}
                      INTERFACE_INCLUDE_DIRECTORIES ${zk_sodium_prefix}/include
                      # Without it the headers declare every function as a DLL import.
                      INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1
                      # The random source: RtlGenRandom (SystemFunction036).
                      INTERFACE_LINK_LIBRARIES advapi32)
add_dependencies(sodium::sodium zk_sodium_build)
