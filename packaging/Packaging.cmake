# The Debian package, made by CPack's DEB generator (scripts/package). Dependencies come from
# dpkg-shlibdeps, but for Qt's display plugins; there are no maintainer scripts: the icon and
# desktop caches are refreshed by the triggers of the packages that own them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexlan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vexlan developers <vexlan@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypts or decrypts one file at a time, in place")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vexlan turns a file into a DES container, or a container back into the
file, in place and keeping its inode. The window, vexlan, takes a file by
drag and drop or File > Open; the command-line tool, vexlan-cli, serves
terminals and scripts and also reads and writes IDEA streams.

The DES container is weak by today's standards (single DES, each block
enciphered by itself, no integrity check): use it to read and write such
files, not to protect anything of value.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its display plugins at run time, out of dpkg-shlibdeps' sight: X11 through
# qt6-qpa-plugins, Wayland through qt6-wayland (without it Qt uses XWayland).
if(VEXLAN_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian's documentation files belong to the package, not to every install.
set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(CPACK_VEXLAN_COPYRIGHT ${CMAKE_CURRENT_LIST_DIR}/copyright.in)
set(CPACK_VEXLAN_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VEXLAN_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
include(CPack)
