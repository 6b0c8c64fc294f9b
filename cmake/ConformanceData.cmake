# Public conformance data for the URL tests and benchmarks, taken from what the setup installs
# (nothing of it is committed):
#  - the WHATWG URL suite (urltestdata.json) from Debian's librust-url-dev, which installs the
#    url crate's sources under /usr/share/cargo/registry;
#  - Unicode's IdnaTestV2.txt from Debian's ICU source package (the Unicode version of the ICU
#    the build links), fetched into the build folder on first configure.
# Set ZK_URL_SUITE_DIR / ZK_IDNA_TEST_FILE to use other copies (a build without the network).
set(ZK_URL_SUITE_DIR "" CACHE PATH "Folder with urltestdata.json (librust-url-dev's when empty)")
set(ZK_IDNA_TEST_FILE "" CACHE FILEPATH "IdnaTestV2.txt (from ICU's source package when empty)")

# Sets `out_var` to the folder holding the URL suite's urltestdata.json.
function(zk_url_suite_dir out_var)
  if(ZK_URL_SUITE_DIR)
    set(dir ${ZK_URL_SUITE_DIR})
  else()
    file(GLOB found LIST_DIRECTORIES false /usr/share/cargo/registry/url-*/tests/urltestdata.json)
    if(NOT found)
      message(FATAL_ERROR "The URL conformance suite is missing: scripts/setup.sh installs "
                          "librust-url-dev, or set ZK_URL_SUITE_DIR")
    endif()
    # The newest crate version when several are installed.
    list(SORT found COMPARE NATURAL ORDER DESCENDING)
    list(GET found 0 newest)
    get_filename_component(dir ${newest} DIRECTORY)
  endif()
  if(NOT EXISTS ${dir}/urltestdata.json)
    message(FATAL_ERROR "No urltestdata.json in ${dir}")
  endif()
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()

# Sets `out_var` to IdnaTestV2.txt, fetching ICU's source package once per build folder (only
# the one file is kept).
function(zk_idna_test_file out_var)
  if(ZK_IDNA_TEST_FILE)
    set(file ${ZK_IDNA_TEST_FILE})
  else()
    set(work ${CMAKE_BINARY_DIR}/_deps/icu)
    set(file ${work}/IdnaTestV2.txt)
    if(NOT EXISTS ${file})
      find_program(ZK_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
      message(STATUS "Fetching Debian's icu source package into ${work} for IdnaTestV2.txt")
      execute_process(
        COMMAND ${ZK_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/fetch_debian_source.py icu
                libicu-dev ${work}
        RESULT_VARIABLE result
        TIMEOUT 1200)
      set(unpacked ${work}/source/source/test/testdata/IdnaTestV2.txt)
      if(NOT result EQUAL 0 OR NOT EXISTS ${unpacked})
        message(FATAL_ERROR "Could not fetch IdnaTestV2.txt from the icu source package "
                            "(${result}); set ZK_IDNA_TEST_FILE to a copy")
      endif()
      file(COPY_FILE ${unpacked} ${file})
      file(REMOVE_RECURSE ${work}/source)
    endif()
    file(READ ${work}/source-version.txt version)
    string(STRIP "${version}" version)
    message(STATUS "IdnaTestV2.txt from ${version}")
  endif()
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "No IdnaTestV2.txt at ${file}")
  endif()
  set(${out_var} ${file} PARENT_SCOPE)
endfunction()
