# One .deb, tovrank, for the architecture built for (scripts/package builds
# amd64 natively and arm64 with packaging/aarch64-linux-gnu.cmake). Its
# maintainer scripts are our own, in packaging/debian: no debhelper.

# The Debian revision comes from the changelog, whose upstream part must be
# this version: the two cannot drift apart.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^tovrank \\(([0-9.]+)-([0-9]+)\\)")
  message(FATAL_ERROR "packaging/debian/changelog: no version on its first line")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrank)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(TOVRANK_DEB_MAINTAINER "TovRank developers <tovrank@example.org>" CACHE STRING
  "Maintainer field of the .deb")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TOVRANK_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packet BBS messages into PACSAT satellite upload files")
# CPack puts the summary in front as the synopsis line.
set(CPACK_PACKAGE_DESCRIPTION "TovRank turns a message that a packet BBS has exported for a satellite
gateway into an upload file for a PACSAT store-and-forward satellite: a
PACSAT file header followed by the message, packed with PKZIP when it is
large. It behaves as the MS-DOS program of that name did, byte for byte,
with its faults around crashes, full disks, concurrent runs, BBS lock files
and shared directories mended.
.
The package holds tovrank, tovrank-batch (converts a whole export
directory, once or watching it), pfhinfo (shows and checks upload files),
pfhmake (an upload file for any file), tovrank-upload (uploads the files
to the satellite through the TNC's AGW port), tovrank-import (downloaded
mail into the BBS's import file), and hardened systemd services for
tovrank-batch, tovrank-upload and tovrank-import, not enabled on install.")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst makes the system user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm
  ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
# DESTDIR staging: the configuration's destination is absolute (/etc).
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# CPack would ask dpkg, which answers for the build machine.
set(deb_arch_aarch64 arm64)
set(deb_arch_x86_64 amd64)
if(DEFINED deb_arch_${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
endif()

include(CPack)
