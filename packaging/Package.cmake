# The Debian package, made with CPack from the install rules (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrello)
set(CPACK_PACKAGE_VERSION ${VISTRELLO_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VISTRELLO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No Homepage field: the project has none yet; Debian allows leaving it out.
# Each package's first line is its synopsis: the one summary is left at CPack's own default,
# which CPack does not put before them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_COMPONENT_VISTRELLO_DESCRIPTION
    "capture every slide of a presentation as a JPEG picture
Vistrello runs a presentation as a full-screen slide show in LibreOffice
Impress, copies the screen once per slide and writes each copy as a
numbered JPEG picture in a folder named after the presentation. Every
picture shows its slide fully built, as the show displays it.

It reads PowerPoint (PPT, PPS, PPTX, PPSX) and OpenDocument (ODP)
presentations.")
# The libraries come from dpkg-shlibdeps, the office's own from its program folder. The
# office itself, its UNO runtime and Qt's X11 platform plugin are loaded at run time;
# vistrello-batch starts Xvfb and openbox for its private screens, and for a video's sound a
# PulseAudio server of its own, which the office plays into through GStreamer.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/lib/libreoffice/program)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libreoffice-impress, ure, qt6-qpa-plugins, xvfb, openbox, bubblewrap, pulseaudio, gstreamer1.0-pulseaudio")
# The fonts that stand in for the usual presentation fonts (Calibri, Cambria, Arial, Times New
# Roman), and one for Chinese, Japanese and Korean: decks laid out with their own widths.
set(CPACK_DEBIAN_VISTRELLO_PACKAGE_RECOMMENDS
  "fonts-crosextra-carlito, fonts-crosextra-caladea, fonts-liberation2, fonts-noto-cjk")

# Two packages: the programs of a desktop and of scripts; the server, with its service.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vistrello server)
set(CPACK_DEBIAN_VISTRELLO_PACKAGE_NAME vistrello)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME vistrello-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "vistrello (= ${VISTRELLO_PACKAGE_VERSION})")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "HTTP service that answers a presentation with its slide show's pictures
vistrello-server takes a presentation (PowerPoint, OOXML or OpenDocument) in an
HTTP request, runs it as a full-screen slide show in LibreOffice Impress
on a private screen, in a sandbox, and answers with a ZIP of a JPEG
picture of every slide or of every animation step.

The package starts it as a systemd service listening on loopback.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/server-scripts/postinst ${CMAKE_CURRENT_LIST_DIR}/server-scripts/prerm
    ${CMAKE_CURRENT_LIST_DIR}/server-scripts/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
