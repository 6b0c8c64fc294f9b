# Third-party packages. Native builds use Debian's packages; cross builds are given
# their own locations by the toolchain and the Windows build script.
find_package(PkgConfig REQUIRED)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3.10 REQUIRED)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  find_package(ICU REQUIRED COMPONENTS uc)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(sodium::sodium ALIAS PkgConfig::SODIUM)
  find_package(GTest REQUIRED)
  if(ZK_BUILD_BENCH)
    find_package(benchmark REQUIRED)
  endif()
elseif(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
endif()
