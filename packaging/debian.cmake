# cpack -G DEB: mekto_VERSION_amd64.deb, everything in the system's places
# under /usr, with the libraries it links found by dpkg-shlibdeps and the
# font that the text screen needs. The MIME database and the desktop
# entries' cache are rebuilt by the dpkg triggers of shared-mime-info and
# desktop-file-utils, so the install's own rebuild stays off (DESTDIR).
#
# The package has no maintainer scripts: cpack's dpkg-shlibdeps step would
# add ldconfig calls for the presenters' module in /usr/lib/mekto, which is
# private (dlopen'ed by path, no soname) and no concern of ldconfig, and a
# package with a postrm stays in state "rc" after its removal. So cpack's
# own step is off and debian/stage.cmake.in runs dpkg-shlibdeps itself.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mekto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "MEKTO maintainers <mekto@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(MEKTO_DEBIAN_OTHER_DEPENDS "unifont")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "GRA to Pi converter and Pi viewer for NEC PC-9801 pictures\n"
    "mekto converts GRA picture files into Pi picture files in batches and\n"
    "shows Pi and GRA files exactly as the PC-9801's 640 x 400, 16-colour\n"
    "screen showed them, in a window or in the terminal. pitool, its\n"
    "companion for collectors, views whole folders with the keys of common\n"
    "image viewers, converts Pi files to PNG and back, and shows what a Pi\n"
    "file holds. File managers get the Pi and GRA file types, thumbnails and\n"
    "an open-with entry.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# Debian's own rules for what the staged tree holds: compressed manual
# pages and changelog, a copyright file, binaries without the sections
# that dh_strip removes, and the dependencies.
set(MEKTO_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
configure_file(${MEKTO_DEBIAN_DIR}/stage.cmake.in ${CMAKE_BINARY_DIR}/debian-stage.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/debian-stage.cmake)
include(CPack)
