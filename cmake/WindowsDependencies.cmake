# Third-party code for the Windows cross build. Debian packages none of it for mingw, so:
#  - nlohmann-json is header-only: its headers are used from the build machine through a
#    folder that holds only them (adding /usr/include itself would hide mingw's C headers);
#  - GoogleTest is compiled from the sources Debian's googletest package installs;
#  - the Brotli decoder and libsodium are compiled from Debian's source packages, fetched
#    into the build folder on first configure (see fetch_debian_source.py). Nothing of them is
#    committed.
set(ZK_DEPS_DIR ${CMAKE_BINARY_DIR}/_deps)

# nlohmann-json
find_path(ZK_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZK_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${ZK_DEPS_DIR}/include)
file(CREATE_LINK ${ZK_NLOHMANN_JSON_DIR}/nlohmann ${ZK_DEPS_DIR}/include/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ZK_DEPS_DIR}/include
                      INTERFACE_INCLUDE_DIRECTORIES ${ZK_DEPS_DIR}/include)

# GoogleTest
set(ZK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian googletest)")
if(ZK_BUILD_TESTS)
  if(NOT EXISTS ${ZK_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${ZK_GOOGLETEST_SOURCE_DIR}: install googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZK_GOOGLETEST_SOURCE_DIR} ${ZK_DEPS_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Test programs can only be listed inside a Wine prefix, which exists when the tests run,
  # not while they are built.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/BrotliMingw.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SodiumMingw.cmake)
