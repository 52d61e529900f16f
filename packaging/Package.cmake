# The Debian package, made with CPack from the install rules (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrello)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VISTRELLO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No Homepage field: the project has none yet; Debian allows leaving it out.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "capture every slide of a presentation as a JPEG picture")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vistrello runs a presentation as a full-screen slide show in LibreOffice
Impress, copies the screen once per slide and writes each copy as a
numbered JPEG picture in a folder named after the presentation. Every
picture shows its slide fully built, as the show displays it.

It reads PowerPoint (PPT, PPS, PPTX, PPSX) and OpenDocument (ODP)
presentations.")
# The libraries come from dpkg-shlibdeps, the office's own from its program folder. The
# office itself, its UNO runtime and Qt's X11 platform plugin are loaded at run time;
# vistrello-batch starts Xvfb and openbox for its private screens.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/lib/libreoffice/program)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libreoffice-impress, ure, qt6-qpa-plugins, xvfb, openbox, bubblewrap")
include(CPack)
