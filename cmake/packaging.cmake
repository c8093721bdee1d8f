# Installs the manual page and the shell completions beside the program, and describes the Debian package.
# A Windows build has neither: scripts/package zips its program.
if(NOT UNIX)
  return()
endif()
include(GNUInstallDirs)

set(KELVORA_PACKAGE_MAINTAINER "Kelvora Sync maintainers <sync@kelvora.example>"
    CACHE STRING "Maintainer named in the Debian package")
set(KELVORA_ZSH_COMPLETION_DIR ""
    CACHE STRING "Where the zsh completion goes, relative to the prefix (empty: chosen at install time)")

# Debian packages' man pages and changelogs are compressed; man reads the compressed page under any prefix too.
# kelvora_compressed(VARIABLE TARGET SOURCE WHAT) compresses SOURCE into the build folder by the target TARGET and
# sets VARIABLE to the file to install: SOURCE itself when there is no gzip.
find_program(KELVORA_GZIP gzip)
function(kelvora_compressed variable target source what)
  if(NOT KELVORA_GZIP)
    set(${variable} ${source} PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name ${source} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${KELVORA_GZIP} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing the ${what}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  set(${variable} ${compressed} PARENT_SCOPE)
endfunction()

kelvora_compressed(kelvora_man_page kelvora_man_page ${PROJECT_SOURCE_DIR}/docs/kelvora-sync.1 "manual page")
if(TARGET kelvora_man_page)
  # The install rule needs the page, so a build of the program alone makes it too.
  add_dependencies(kelvora-sync kelvora_man_page)
endif()
install(FILES ${kelvora_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence in Debian's machine-readable form and a Debian-style changelog, as a package's doc folder holds.
kelvora_compressed(kelvora_changelog kelvora_changelog ${PROJECT_SOURCE_DIR}/docs/changelog "changelog")
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright ${kelvora_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# bash-completion looks in share/bash-completion/completions of every XDG data directory and of the
# prefix the command itself was found in, so this place serves under any prefix.
install(FILES ${PROJECT_SOURCE_DIR}/completions/kelvora-sync.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME kelvora-sync)

# fish reads fish/vendor_completions.d under ~/.local/share, its own data directory (/usr/share on Debian) and
# each directory of XDG_DATA_DIRS, so this serves for /usr, ~/.local and any prefix whose share is listed there.
install(FILES ${PROJECT_SOURCE_DIR}/completions/kelvora-sync.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# zsh has no such search: Debian's zsh reads /usr/share/zsh/vendor-completions for packaged files and
# /usr/local/share/zsh/site-functions for local ones, other systems' zsh reads <prefix>/share/zsh/site-functions.
# The prefix is only final at install time (cpack installs under /usr), so the choice is made then.
set(kelvora_zsh_source ${PROJECT_SOURCE_DIR}/completions/_kelvora-sync)
if(KELVORA_ZSH_COMPLETION_DIR)
  install(FILES ${kelvora_zsh_source} DESTINATION ${KELVORA_ZSH_COMPLETION_DIR})
else()
  install(CODE "set(kelvora_zsh_source \"${kelvora_zsh_source}\")")
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND EXISTS /etc/debian_version)
      set(kelvora_zsh_dir share/zsh/vendor-completions)
    else()
      set(kelvora_zsh_dir share/zsh/site-functions)
    endif()
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${kelvora_zsh_dir}" TYPE FILE FILES "${kelvora_zsh_source}")
  ]])
endif()

# The values that scripts/package puts into the winget and Scoop manifests it renders from cmake/release, one
# NAME=value a line; the zip's name, address and checksum it adds itself.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/release-values.txt @ONLY CONTENT [[
KELVORA_VERSION=@PROJECT_VERSION@
KELVORA_DOWNLOAD_URL=@KELVORA_DOWNLOAD_URL@
KELVORA_SITE_URL=@KELVORA_SITE_URL@
KELVORA_LICENSE_URL=@KELVORA_LICENSE_URL@
KELVORA_RELEASE_DATE=@KELVORA_BUILD_DATE@
KELVORA_SUMMARY=Pair this computer with a Kelvora depot and preview folder synchronization
]])

set(CPACK_PACKAGE_NAME kelvora-sync)
set(CPACK_PACKAGE_VENDOR "Kelvora")
set(CPACK_PACKAGE_CONTACT "${KELVORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pair this computer with a Kelvora depot and preview folder synchronization")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "kelvora-sync connects this computer to a depot, a user's storage space at the"
  "Kelvora storage service. It stores the depot's API key, shows the pairing and"
  "whether the service answers, and previews what a synchronization of a local"
  "folder would cover. It never uploads or changes anything.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KELVORA_SITE_URL}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.deps/" "/dist/" "__pycache__")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KELVORA_SITE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time, so dpkg-shlibdeps cannot see it; CPack adds its findings to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.87.0)")
# Certificates are always verified against the system's trusted roots.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)

include(CPack)
