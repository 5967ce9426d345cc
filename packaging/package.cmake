# The Debian package, made by CPack: `cmake --build build --target package`
# writes voqserv_<version>_<arch>.deb into the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voqserv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Released under the MIT licence; the .deb carries it in its copyright file
# (packaging/copyright), as Debian has it.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# The library's install places are absolute (the interpreters' own
# directories), so the install is staged under DESTDIR, with the prefix a
# Debian package has.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Whoever builds a package to give to others sets it to their own name and
# address (docs/install.md).
set(VOQ_PACKAGE_MAINTAINER "voqserv developers <developers@voqserv.example>"
  CACHE STRING "The Debian package's maintainer: whoever builds it for others")
set(CPACK_PACKAGE_CONTACT "${VOQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "REXX function package for CGI programs")
set(CPACK_PACKAGE_DESCRIPTION
  "Functions for REXX CGI programs run by Regina or ooRexx 5: form input
(urlencoded and multipart, with uploads), the HTTP header block, HTML
pages rendered from templates with markers, and hit counters kept in a
file.

voqserv-fcgi serves the same programs, unchanged, from a pool of worker
processes that embed Regina (FastCGI), with systemd socket and service
units. The documentation and an example site are included.")
# dpkg-shlibdeps reads the executables, so voqserv-fcgi brings libregina
# in. The library itself links no libregina (the interpreter that
# loads it supplies those calls), so Regina's library is named outright:
# the package stays right if the host program is ever built without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Its add-on directory, where the library is put, is named by Regina's
# version, so another version would not find it there. VOQSession loads
# libnettle for SHA-256 when a session is opened, so no link names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libregina3 (>= 3.6), libregina3 (<< 3.7~), libnettle8")
# CGI programs run under the interpreter's own program; persistent mode
# needs only the library.
# The counters in Redis (VOQ_STORE) load libhiredis with dlopen, which
# dpkg-shlibdeps cannot see: recommended, with the server itself suggested.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "regina-rexx, libhiredis0.14")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lighttpd | nginx | apache2, redis-server")
# The scripts tell systemd about the units and stop the pool before its
# files go. No ldconfig trigger: the library lies in Regina's add-on
# directory alone, which the loader's cache does not cover.
set(VOQ_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${VOQ_PACKAGING_DIR}/postinst ${VOQ_PACKAGING_DIR}/prerm ${VOQ_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
