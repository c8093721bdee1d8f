# Test tools for running the Windows build under Wine (see run_under_wine.sh).
foreach(tool launch_with_profile add_root_certificate hold_file)
  add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
  target_link_libraries(${tool} PRIVATE kelvora_warnings crypt32)
  target_link_options(${tool} PRIVATE -static -municode)
  set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-tools)
endforeach()

# The test-only probe runner, as on Linux.
add_executable(kelvora-probe ${PROJECT_SOURCE_DIR}/tests/probe_main.cpp ${CMAKE_CURRENT_LIST_DIR}/binary_streams.cpp)
target_link_libraries(kelvora-probe PRIVATE kelvora_core kelvora_warnings)
target_link_options(kelvora-probe PRIVATE -static)
