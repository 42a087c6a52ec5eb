# The Debian package: `cmake --build <dir> --target package` writes
# <dir>/kestrelia_<version>_<arch>.deb from what `cmake --install` installs.
# Its Depends come from the libraries the binary links (dpkg-shlibdeps), so
# apt pulls in the Qt and OpenSSL packages the build was made against.
set(KESTRELIA_PACKAGE_MAINTAINER "Kestrelia developers <maintainers@kestrelia.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share files with the other computers on the local network")
set(CPACK_PACKAGE_DESCRIPTION
"Kestrelia shares files between computers on one local network. Every
running copy announces itself by UDP multicast, finds the other copies and
keeps one TCP connection to each of them. In one window you pick a peer and
offer it files, download what it offers, and compare a received file with
the peer's copy by its SHA-256 checksum.

Files cross the network unencrypted and any host on the network can take
part: use it only on networks whose hosts you trust.")
set(CPACK_PACKAGE_CONTACT "${KESTRELIA_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)

# The Debian revision of data/changelog's newest entry: 0.1-1.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRELIA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening a received file runs xdg-open; without it the program falls back to Qt's own opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)

include(CPack)
