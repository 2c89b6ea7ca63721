# The Debian package: `cpack -G DEB` in a build directory (scripts/package
# builds one from a clean, portable configuration).
#
# It holds lateryn, lateryn-desktop and the desktop entry, icons and .zorb
# file type that app/CMakeLists.txt installs. lateryn-demo-service stays out:
# it stands in for somebody else's delivery service on the user's machine
# and is installed only on request (`cmake --install <dir> --component demo`).

# The programs carry blst and Dear ImGui linked in: their licences go along.
include(GNUInstallDirs)
set(LATERYN_NOTICES ${PROJECT_BINARY_DIR}/copyright)
file(WRITE ${LATERYN_NOTICES} "lateryn and lateryn-desktop contain these libraries, linked in statically.\n")
function(lateryn_add_notice library licence_file)
  if(EXISTS ${licence_file})
    file(READ ${licence_file} licence)
    file(APPEND ${LATERYN_NOTICES} "\n==== ${library} ====\n\n${licence}")
  else()
    message(WARNING "The licence of ${library} is missing (${licence_file}); the package would lack it")
  endif()
endfunction()
lateryn_add_notice(blst ${BLST_ROOT}/LICENSE)
lateryn_add_notice("Dear ImGui" ${IMGUI_ROOT}/LICENSE.txt)
install(FILES ${LATERYN_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Every component in the programs and the page, with version and licence
# (scripts/third-party-notice writes it; the About page names this place).
install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME lateryn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lateryn")
set(CPACK_PACKAGE_CONTACT "Lateryn maintainers <maintainers@users.noreply.c-seed-43c40588.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Two-factor time capsules: files that open after a chosen moment and with a password")
set(CPACK_PACKAGE_DESCRIPTION [[
Lateryn seals any file so that it opens only after a chosen moment (timelock
encryption to a drand quicknet round) and only with a password (Argon2id).
It opens such capsules and checks them without opening. Every capsule is a
self-contained .zorb archive that also opens in a plain web browser.

The package holds the desktop program lateryn-desktop and the command-line
tool lateryn.]])
# Stage with DESTDIR, so the install step leaves the system caches alone: on
# the target machine dpkg triggers of shared-mime-info, desktop-file-utils and
# the icon theme refresh them, and the package needs no maintainer scripts.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; the rest is what the programs find by
# other means: fonts through fontconfig, the file type database for .zorb.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-noto-color-emoji, shared-mime-info")
# Lists lateryn-desktop as the handler of .zorb files in file managers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils")

include(CPack)
