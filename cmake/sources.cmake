# The program's sources, one list for the program, the tests, the fuzz project and the lint step.
#
# Platform code lives in files named <name>_<suffix>.cpp beside the portable <name>.cpp and <name>.h. A build takes
# the files without a suffix and those whose suffix its platform lists here, so a port to another system is a list
# here and the files with the suffixes it names (macOS, say: posix and macos).
set(KELVORA_PLATFORM_SUFFIXES_Linux posix linux)
set(KELVORA_PLATFORM_SUFFIXES_Windows windows)
set(KELVORA_PLATFORMS Linux Windows)

# Set `out` to the sources below `root`/src for the system `system` (a CMAKE_SYSTEM_NAME), without the entry points
# src/main/main*.cpp.
function(kelvora_core_sources out root system)
  if(NOT system IN_LIST KELVORA_PLATFORMS)
    message(FATAL_ERROR "cmake/sources.cmake has no list of platform suffixes for ${system}")
  endif()
  set(suffixes)
  foreach(platform ${KELVORA_PLATFORMS})
    list(APPEND suffixes ${KELVORA_PLATFORM_SUFFIXES_${platform}})
  endforeach()
  list(REMOVE_DUPLICATES suffixes)
  list(JOIN suffixes "|" any_suffix)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/main/main(_[a-z0-9]+)?\\.cpp$")
  set(kept)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    if(stem MATCHES "_(${any_suffix})$" AND NOT CMAKE_MATCH_1 IN_LIST KELVORA_PLATFORM_SUFFIXES_${system})
      continue()
    endif()
    list(APPEND kept ${source})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Write the header of build values, base/build_values.h below `folder`, from the variables KELVORA_VERSION,
# KELVORA_BUILD_DATE, KELVORA_PRIMARY_URL, KELVORA_SECONDARY_URL and KELVORA_SITE_URL.
function(kelvora_build_values folder root)
  configure_file(${root}/src/base/build_values.h.in ${folder}/base/build_values.h @ONLY)
endfunction()
