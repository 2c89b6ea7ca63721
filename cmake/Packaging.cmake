# The Debian package: `cpack -G DEB` in a build directory (scripts/package
# builds one from a clean, portable configuration).
#
# It holds lateryn, lateryn-desktop and the desktop entry, icons and .zorb
# file type that app/CMakeLists.txt installs. lateryn-demo-service stays out:
# it stands in for somebody else's delivery service on the user's machine
# and is installed only on request (`cmake --install <dir> --component demo`).

include(GNUInstallDirs)
# The Maintainer field and the changelog's signature, "Name <address>": the
# packager gives it (or LATERYN_PACKAGE_MAINTAINER in the environment of the
# first configuration); without one the build goes on and only cpack stops.
set(LATERYN_PACKAGE_MAINTAINER "$ENV{LATERYN_PACKAGE_MAINTAINER}" CACHE STRING
  "Maintainer of the Debian package, as \"Name <address>\" (cpack refuses an empty one)")
set(LATERYN_PACKAGE_REVISION 1 CACHE STRING "Debian revision of the package")
# Unset, the changelog is signed by a stand-in that cpack never packages.
set(maintainer "${LATERYN_PACKAGE_MAINTAINER}")
if(maintainer STREQUAL "")
  set(maintainer "nobody <nobody@localhost>")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/opener/package-lock.json
  ${PROJECT_SOURCE_DIR}/scripts/lib/common.sh)

function(lateryn_run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Making the package's ${what} failed")
  endif()
endfunction()

# Machine-readable copyright: the project under the common Apache-2.0 text,
# and every component compiled into the programs and the page.
set(LATERYN_COPYRIGHT ${PROJECT_BINARY_DIR}/package-doc/copyright)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package-doc)
lateryn_run_or_fail(copyright ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/third-party-notice
  --copyright ${LATERYN_COPYRIGHT} --imgui-licence ${IMGUI_ROOT}/LICENSE.txt)
install(FILES ${LATERYN_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Every component in the programs and the page, with version and licence
# (scripts/third-party-notice writes it; the About page names this place).
install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian changelog from CHANGELOG.md, and CHANGELOG.md itself as the
# upstream one; gzip -n keeps the bytes free of times and names.
set(changelog ${PROJECT_BINARY_DIR}/package-doc/changelog.Debian)
lateryn_run_or_fail(changelog ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/debian-changelog
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md lateryn ${LATERYN_PACKAGE_REVISION} "${maintainer}" ${changelog})
lateryn_run_or_fail(changelog gzip -9nf ${changelog})
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/package-doc/changelog.gz)
install(FILES ${changelog}.gz ${PROJECT_BINARY_DIR}/package-doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# AppStream metainfo for software centres, its releases from CHANGELOG.md.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md headings REGEX "^## " ENCODING UTF-8)
set(LATERYN_APPSTREAM_RELEASES "")
foreach(heading IN LISTS headings)
  if(heading MATCHES "^## ([^ ]+) .*([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])")
    string(APPEND LATERYN_APPSTREAM_RELEASES "    <release version=\"${CMAKE_MATCH_1}\" date=\"${CMAKE_MATCH_2}\"/>\n")
  endif()
endforeach()
# (tests/CMakeLists.txt checks it at this path)
set(LATERYN_METAINFO ${PROJECT_BINARY_DIR}/package-doc/lateryn-desktop.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/app/packaging/lateryn-desktop.metainfo.xml.in ${LATERYN_METAINFO} @ONLY)
install(FILES ${LATERYN_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_PACKAGE_NAME lateryn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lateryn")
set(CPACK_PACKAGE_CONTACT "${LATERYN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LATERYN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LATERYN_PACKAGE_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-factor time capsules that open at a chosen moment and with a password")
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
# The programs lose their symbols and the sections nothing reads at run time
# (cmake/PackageStrip.cmake, which also stops a package without maintainer).
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStrip.cmake)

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
