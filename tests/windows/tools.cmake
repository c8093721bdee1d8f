# Test programs for running the Windows build under Wine (see run_under_wine.sh), all in test-tools/.
set(KELVORA_TEST_TOOLS_DIR ${PROJECT_BINARY_DIR}/test-tools)
foreach(tool launch_with_profile add_root_certificate hold_file)
  add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
  target_link_libraries(${tool} PRIVATE kelvora_warnings crypt32)
  target_link_options(${tool} PRIVATE -static -municode)
  set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KELVORA_TEST_TOOLS_DIR})
endforeach()

# The test-only probe runner, as on Linux.
add_executable(kelvora-probe ${PROJECT_SOURCE_DIR}/tests/probe_main.cpp ${CMAKE_CURRENT_LIST_DIR}/binary_streams.cpp)
target_link_libraries(kelvora-probe PRIVATE kelvora_core kelvora_warnings)
target_link_options(kelvora-probe PRIVATE -static)
set_target_properties(kelvora-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KELVORA_TEST_TOOLS_DIR})

# The unit tests of the pure functions that only the Windows build has or uses, and of the Windows rules that
# are tested on Linux too (GoogleTest comes from windows.cmake).
file(GLOB KELVORA_WINDOWS_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/unit/*_test.cpp)
add_executable(unit_tests ${KELVORA_WINDOWS_UNIT_TESTS}
  ${PROJECT_SOURCE_DIR}/tests/unit/scan_folder_path_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/unit/base_windows_console_rule_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/unit/scan_windows_entry_rule_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/unit/main_windows_argument_rule_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/unit/api_proxy_setting_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binary_streams.cpp)
target_link_libraries(unit_tests PRIVATE kelvora_core kelvora_warnings gtest gtest_main)
target_link_options(unit_tests PRIVATE -static)
set_target_properties(unit_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KELVORA_TEST_TOOLS_DIR})
