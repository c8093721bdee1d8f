# Libraries of the Windows build. Debian ships no MinGW builds of utf8proc or libcurl: utf8proc is
# compiled from its source package, HTTPS goes through WinHTTP, and nlohmann-json is header-only.
enable_language(C)

set(KELVORA_UTF8PROC_SOURCE_DIR "" CACHE PATH "Unpacked utf8proc source package (scripts/fetch-utf8proc-source)")
if(NOT EXISTS "${KELVORA_UTF8PROC_SOURCE_DIR}/utf8proc.c")
  message(FATAL_ERROR "No utf8proc source in '${KELVORA_UTF8PROC_SOURCE_DIR}': build with scripts/build-windows, "
                      "or pass -DKELVORA_UTF8PROC_SOURCE_DIR=the folder scripts/fetch-utf8proc-source prints")
endif()
add_library(kelvora_utf8proc STATIC "${KELVORA_UTF8PROC_SOURCE_DIR}/utf8proc.c")
target_compile_definitions(kelvora_utf8proc PUBLIC UTF8PROC_STATIC)
target_include_directories(kelvora_utf8proc SYSTEM PUBLIC "${KELVORA_UTF8PROC_SOURCE_DIR}")

# Only the nlohmann headers: the rest of /usr/include belongs to the Linux C library.
set(KELVORA_NLOHMANN_INCLUDE "${PROJECT_BINARY_DIR}/_deps/nlohmann-include")
file(COPY /usr/include/nlohmann DESTINATION "${KELVORA_NLOHMANN_INCLUDE}")
add_library(kelvora_nlohmann_json INTERFACE)
target_include_directories(kelvora_nlohmann_json SYSTEM INTERFACE "${KELVORA_NLOHMANN_INCLUDE}")

set(KELVORA_PLATFORM_LIBRARIES kelvora_nlohmann_json kelvora_utf8proc winhttp crypt32 advapi32)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# A self-contained program: the C and C++ runtimes and winpthreads linked in, wide-character entry. It carries a
# version resource and a manifest (runs as the invoking user, Windows 10 and 11, long paths), is stripped, and
# holds no link time, so that the same commit always gives the same bytes. Its subsystem version is Windows 10's,
# the oldest the build's headers and manifest allow, where the linker would name Windows Server 2003.
enable_language(RC)
string(REPLACE "." "," KELVORA_VERSION_COMMAS "${PROJECT_VERSION}")
set(KELVORA_VERSION_COMMAS "${KELVORA_VERSION_COMMAS},0")
string(REPLACE "," "." KELVORA_FILE_VERSION "${KELVORA_VERSION_COMMAS}")
set(KELVORA_MANIFEST "${PROJECT_BINARY_DIR}/kelvora-sync.manifest")
configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/kelvora-sync.manifest" "${KELVORA_MANIFEST}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/kelvora-sync.rc.in" "${PROJECT_BINARY_DIR}/kelvora-sync.rc" @ONLY)
set(KELVORA_MAIN_SOURCE "${PROJECT_SOURCE_DIR}/src/main/main_windows.cpp" "${PROJECT_BINARY_DIR}/kelvora-sync.rc")
set(KELVORA_PROGRAM_LINK_OPTIONS -static -municode -s -Wl,--no-insert-timestamp
    -Wl,--major-subsystem-version,10,--minor-subsystem-version,0)

# The programs that run the Windows build's tests under Wine, once kelvora_warnings exists; a release build
# leaves them out.
option(KELVORA_WINDOWS_TEST_TOOLS "Also build the test programs that run the tests under Wine" OFF)
if(KELVORA_WINDOWS_TEST_TOOLS)
  # GoogleTest from Debian's source package: there is no MinGW build of it.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${PROJECT_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL include ${PROJECT_SOURCE_DIR}/tests/windows/tools.cmake)
endif()
