# The end-to-end tests, run against the Windows build under Wine. The build, the Wine prefix and
# one wineserver are test fixtures, so that ctest alone builds, runs and stops everything.
if(NOT KELVORA_WINDOWS_TESTS OR WIN32)
  return()
endif()

set(KELVORA_WINDOWS_BUILD_DIR ${PROJECT_BINARY_DIR}/windows-build)
set(KELVORA_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(KELVORA_WINE_PROGRAM_PATH ${KELVORA_WINDOWS_BUILD_DIR}/kelvora-sync.exe)
set(KELVORA_WINE_PROGRAM_NAME kelvora-sync.exe)
foreach(program kelvora-sync kelvora-probe)
  if(program STREQUAL kelvora-probe)
    set(KELVORA_WINE_PROGRAM_PATH ${KELVORA_WINDOWS_BUILD_DIR}/test-tools/kelvora-probe.exe)
    set(KELVORA_WINE_PROGRAM_NAME kelvora-probe.exe)
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh.in ${PROJECT_BINARY_DIR}/windows/${program} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

add_test(NAME windows.build COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-windows -DKELVORA_WINDOWS_TEST_TOOLS=ON
  -DKELVORA_PRIMARY_URL=${KELVORA_PRIMARY_URL} -DKELVORA_SECONDARY_URL=${KELVORA_SECONDARY_URL}
  -DKELVORA_SITE_URL=${KELVORA_SITE_URL} -DKELVORA_DEVELOPER=${KELVORA_DEVELOPER})
set_tests_properties(windows.build PROPERTIES
  ENVIRONMENT "KELVORA_WINDOWS_BUILD_DIR=${KELVORA_WINDOWS_BUILD_DIR}"
  FIXTURES_SETUP windows_program
  SKIP_RETURN_CODE 125
  TIMEOUT 900
  COST 120)
add_test(NAME windows.wine_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-session start ${KELVORA_WINE_PREFIX})
add_test(NAME windows.wine_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-session stop ${KELVORA_WINE_PREFIX})
set_tests_properties(windows.wine_start PROPERTIES FIXTURES_SETUP wine_server SKIP_RETURN_CODE 125 TIMEOUT 300
                     COST 120)
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP wine_server TIMEOUT 60)

# The unit tests of the Windows build's own functions, run under Wine.
add_test(NAME windows.unit_tests
  COMMAND env WINEPREFIX=${KELVORA_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
          setarch -R wine ${KELVORA_WINDOWS_BUILD_DIR}/test-tools/unit_tests.exe)
set_tests_properties(windows.unit_tests PROPERTIES
  FIXTURES_REQUIRED "windows_program;wine_server"
  TIMEOUT 300)

# An end-to-end script against the Windows build, with the unittest arguments given after it.
function(kelvora_windows_e2e_test name script)
  add_test(NAME ${name} COMMAND ${PYTHON3} ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KELVORA_SYNC=${PROJECT_BINARY_DIR}/windows/kelvora-sync;KELVORA_PROBE=${PROJECT_BINARY_DIR}/windows/kelvora-probe;KELVORA_WINDOWS=1;KELVORA_WINE_PREFIX=${KELVORA_WINE_PREFIX};KELVORA_WINDOWS_TOOLS=${KELVORA_WINDOWS_BUILD_DIR}/test-tools;PYTHONDONTWRITEBYTECODE=1"
    FIXTURES_REQUIRED "windows_program;wine_server"
    SKIP_RETURN_CODE 125
    TIMEOUT 300)
endfunction()

foreach(script ${KELVORA_E2E_TESTS})
  get_filename_component(stem ${script} NAME_WE)
  kelvora_windows_e2e_test(windows.${stem} ${script})
  kelvora_e2e_cost(windows.${stem} ${stem})
endforeach()
# The test CA that a script's process makes stays trusted in the prefix once a test has added it, so the test of
# a program without it runs in a process of its own.
kelvora_windows_e2e_test(windows.test_api_failover.without_the_test_ca
  ${PROJECT_SOURCE_DIR}/tests/e2e/test_api_failover.py FailoverTest.test_without_the_test_ca_nothing_is_trusted)
