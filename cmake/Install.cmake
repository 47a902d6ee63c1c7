# What `cmake --install` puts in place, and the Debian package CPack makes of
# it. An installed lumacap finds its folder read-only and keeps the user's
# files in the user's own folders (log and state, cache, pictures).
include(GNUInstallDirs)

install(TARGETS lumacap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES resources/lumacap.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 256)
  install(FILES resources/icons/lumacap_${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME lumacap.png)
endforeach()

# Manual pages are installed compressed; -n keeps the archive free of a time
# stamp, so that two builds of one source give the same package.
set(LUMACAP_MAN_GZ ${CMAKE_CURRENT_BINARY_DIR}/lumacap.1.gz)
add_custom_command(OUTPUT ${LUMACAP_MAN_GZ}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/lumacap.1 > ${LUMACAP_MAN_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/lumacap.1 VERBATIM)
add_custom_target(lumacap_manpage ALL DEPENDS ${LUMACAP_MAN_GZ})
install(FILES ${LUMACAP_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's own changelog, compressed as Debian's policy has it.
set(LUMACAP_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${LUMACAP_CHANGELOG_GZ}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/resources/changelog > ${LUMACAP_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/changelog VERBATIM)
add_custom_target(lumacap_changelog ALL DEPENDS ${LUMACAP_CHANGELOG_GZ})
install(FILES ${LUMACAP_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The same manual as HTML, for Help > User Manual: made beside the executable
# so that a build or portable copy finds it too. A fixed date keeps the file
# the same from build to build.
find_program(LUMACAP_GROFF groff REQUIRED)
set(LUMACAP_MAN_HTML ${CMAKE_BINARY_DIR}/lumacap.html)
add_custom_command(OUTPUT ${LUMACAP_MAN_HTML}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
    ${LUMACAP_GROFF} -man -Thtml -P-l -P-r ${PROJECT_SOURCE_DIR}/docs/lumacap.1 > ${LUMACAP_MAN_HTML}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/lumacap.1 VERBATIM)
add_custom_target(lumacap_manual_html ALL DEPENDS ${LUMACAP_MAN_HTML})
install(FILES ${LUMACAP_MAN_HTML} DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES resources/lumacap.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lumacap)
install(FILES README.md docs/DEPLOY.md resources/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What software centres show of the program (appstreamcli validate clean).
install(FILES resources/org.lumacap.lumacap.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumacap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumacap")
# Whoever builds the package answers for it: set LUMACAP_MAINTAINER to a
# real name and address; the default reaches nobody, and says so.
set(LUMACAP_MAINTAINER "The Lumacap developers <maintainer@lumacap.invalid>" CACHE STRING
  "Maintainer of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${LUMACAP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-page web screenshots as one PNG at 100% scale")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Lumacap captures a whole web page, not only the visible screen, as one PNG\n"
  "with one image pixel per CSS pixel. It drives Chromium over the DevTools\n"
  "protocol, from a window or from scripts (lumacap --shot <url>).")
# The package carries the program, not its debugging symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian 12's package names. The Qt libraries bring the platform plugins
# (xcb for the window, offscreen for runs without a display); the browser
# is a separate program, found on PATH.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6dbus6 (>= 6.4), libspng0 (>= 0.7), libsimdjson14, chromium-headless-shell | chromium")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
