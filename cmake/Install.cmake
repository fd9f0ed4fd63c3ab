# Installs Tarvo as a desktop application and describes its Debian package.
#   cmake --install <build> [--prefix <dir>]    the program, its desktop entry and its icons
#   cpack -G DEB (in <build>)                     the same files as a Debian package
include(GNUInstallDirs)

install(TARGETS tarvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/tarvo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/tarvo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNG is rendered once from the SVG and committed (data/icons/render-png.sh), so building
# needs no SVG renderer.
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/tarvo-256.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
  RENAME tarvo.png)

set(TARVO_PACKAGE_MAINTAINER "Tarvo maintainers <maintainers@tarvo.invalid>"
  CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VENDOR "Tarvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "harvest the pictures of one web page")
# Without an explicit description CPack falls back to its own generic template text.
set(CPACK_PACKAGE_DESCRIPTION
  "Tarvo fetches one web page with its own HTTP/1.1 client, finds every picture
on it and downloads the pictures one after another into a new dated folder,
following redirections and retrying stalled or short transfers. Beside the
pictures it writes a gallery page, a run log, the list of picture addresses
and the page body, and opens the folder when the run ends.")
# Debian's own packages strip their programs and ship the debug information apart.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Packages the program needs that no linked library reveals: the window's Chinese texts need a
# CJK font, and HTTPS needs the certificate store.
set(tarvo_runtime_depends fonts-wqy-microhei ca-certificates)
# The linked libraries (Qt, OpenSSL, zlib, the C and C++ run time) are found by dpkg-shlibdeps
# with the minimum versions the binary really needs; without it they are named by hand.
find_program(TARVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARVO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found: the package names its library dependencies by hand")
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" tarvo_qt_floor "${Qt6_VERSION}")
  list(PREPEND tarvo_runtime_depends
    "libqt6widgets6 (>= ${tarvo_qt_floor})" "libqt6gui6 (>= ${tarvo_qt_floor})"
    "libqt6core6 (>= ${tarvo_qt_floor})" libssl3 zlib1g libstdc++6 libc6)
endif()
list(JOIN tarvo_runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The run ends by opening its folder through the desktop, which goes through xdg-open; the icon
# theme gives the installed icons their lookup index. The rendered mode, off unless the settings
# turn it on, drives the headless Chromium, which is too large to require of every user.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, hicolor-icon-theme, chromium-headless-shell")

include(CPack)
