# Installation and the Debian package.
#
# `cmake --install` puts the module where the Firebird server looks for
# external functions (BLOBDEPOT_UDF_DIR; a relative value is taken under
# the install prefix) and the SQL scripts and documents under share/.
# `cpack -G DEB` packs the same files for /usr.

# The package's prefix by default, so that `cmake --install` puts the
# scripts where the package does (/usr/share/blobdepot); --prefix still
# chooses another.
if(NOT WIN32 AND CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

if(WIN32)
  # A Windows server keeps its modules in the UDF folder of its own root.
  set(BLOBDEPOT_DEFAULT_UDF_DIR UDF)
else()
  # Debian's Firebird 3 server, whose "UdfAccess = Restrict UDF" means this.
  set(BLOBDEPOT_DEFAULT_UDF_DIR /usr/lib/x86_64-linux-gnu/firebird/3.0/UDF)
endif()
set(BLOBDEPOT_UDF_DIR ${BLOBDEPOT_DEFAULT_UDF_DIR} CACHE STRING
  "Folder for the module: the Firebird server's UDF folder, or one listed in its UdfAccess")
# The UDR module goes where the server's plugins.conf points its UDR engine
# (one folder only): plugins/udr under the server's root.
if(WIN32)
  set(BLOBDEPOT_DEFAULT_UDR_DIR plugins/udr)
else()
  set(BLOBDEPOT_DEFAULT_UDR_DIR /usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/udr)
endif()
set(BLOBDEPOT_UDR_DIR ${BLOBDEPOT_DEFAULT_UDR_DIR} CACHE STRING
  "Folder for the UDR module: the UDR path of the Firebird server's plugins.conf")
if(WIN32)
  # The ZIP unpacks over a Firebird installation: the scripts and documents
  # in a folder of their own beside UDF and plugins.
  set(BLOBDEPOT_SQL_DIR blobdepot)
  set(BLOBDEPOT_DOC_DIR blobdepot)
else()
  set(BLOBDEPOT_SQL_DIR ${CMAKE_INSTALL_DATADIR}/blobdepot)
  set(BLOBDEPOT_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS blobdepot
  LIBRARY DESTINATION ${BLOBDEPOT_UDF_DIR}
  RUNTIME DESTINATION ${BLOBDEPOT_UDF_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Beside each module its blobdepot.conf: on Linux confined to
# /var/lib/blobdepot (the package makes that folder for the server's
# account); on Windows None until the administrator sets it.
if(WIN32)
  set(BLOBDEPOT_CONF ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/blobdepot-windows.conf)
else()
  set(BLOBDEPOT_CONF ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/blobdepot.conf)
endif()
install(FILES ${BLOBDEPOT_CONF} DESTINATION ${BLOBDEPOT_UDF_DIR} RENAME blobdepot.conf
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES
    sql/declare.sql sql/drop.sql sql/helpers.sql sql/uninstall-helpers.sql sql/dependents.sql
  DESTINATION ${BLOBDEPOT_SQL_DIR})
if(TARGET blobdepot_udr)
  # A regular file: the engine refuses a module reached through a link.
  install(TARGETS blobdepot_udr
    LIBRARY DESTINATION ${BLOBDEPOT_UDR_DIR}
    RUNTIME DESTINATION ${BLOBDEPOT_UDR_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES ${BLOBDEPOT_CONF} DESTINATION ${BLOBDEPOT_UDR_DIR} RENAME blobdepot.conf
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # One drop script for both modules: beside each declaring script.
  install(FILES sql/udr/declare.sql DESTINATION ${BLOBDEPOT_SQL_DIR}/udr)
  install(FILES sql/drop.sql DESTINATION ${BLOBDEPOT_SQL_DIR}/udr)
endif()
install(FILES README.md SECURITY.md docs/reference.md docs/examples.md
  DESTINATION ${BLOBDEPOT_DOC_DIR})
# The licence: Debian's copyright file (machine-readable, holding the MIT
# text of LICENSE), or LICENSE itself in the Windows ZIP.
if(WIN32)
  install(FILES LICENSE DESTINATION ${BLOBDEPOT_DOC_DIR})
else()
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE BLOBDEPOT_LICENSE_TEXT)
  string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) [^\n]*\n\n" "" BLOBDEPOT_LICENSE_TEXT "${BLOBDEPOT_LICENSE_TEXT}")
  string(REGEX REPLACE "\n\n" "\n.\n" BLOBDEPOT_LICENSE_TEXT "${BLOBDEPOT_LICENSE_TEXT}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" BLOBDEPOT_LICENSE_TEXT "${BLOBDEPOT_LICENSE_TEXT}")
  file(WRITE ${CMAKE_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: blobdepot

Files: *
Copyright: 2026 blobdepot developers
License: Expat

License: Expat
 ${BLOBDEPOT_LICENSE_TEXT}")
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright DESTINATION ${BLOBDEPOT_DOC_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

set(CPACK_PACKAGE_NAME blobdepot)
set(CPACK_PACKAGE_VENDOR "blobdepot")
set(CPACK_PACKAGE_CONTACT "blobdepot developers <blobdepot@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "blobdepot developers <blobdepot@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Firebird external functions that store, load, remove and list files")
set(CPACK_PACKAGE_DESCRIPTION
  "Routines for the Firebird server that move whole files between blobs and the server's file system, confined to the folders that blobdepot.conf allows. Both modules, the UDR module and the legacy external-function module, have the functions version, file_store, file_load, file_remove and file_list; the UDR module adds the functions file_move, file_append, file_load_part and file_replace and the procedures file_entries, file_info and file_access. With SQL scripts to declare and drop them, and PSQL helpers.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The module's folder is absolute: install it below the package's root too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libstdc++ and libgcc are linked in: the C library is all the module
# needs, at the version that dpkg-shlibdeps reads from its symbols.
find_program(BLOBDEPOT_SHLIBDEPS dpkg-shlibdeps)
if(BLOBDEPOT_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.35)")
endif()
# The blobdepot.conf files are the administrator's once installed
# (conffiles: an upgrade keeps the edits); postinst makes the folder that
# the shipped one allows.
set(BLOBDEPOT_CONF_DIRS ${BLOBDEPOT_UDF_DIR})
if(TARGET blobdepot_udr)
  list(APPEND BLOBDEPOT_CONF_DIRS ${BLOBDEPOT_UDR_DIR})
endif()
set(BLOBDEPOT_CONFFILES "")
foreach(dir IN LISTS BLOBDEPOT_CONF_DIRS)
  if(NOT IS_ABSOLUTE ${dir})
    set(dir /usr/${dir})
  endif()
  string(APPEND BLOBDEPOT_CONFFILES "${dir}/blobdepot.conf\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${BLOBDEPOT_CONFFILES}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_BINARY_DIR}/debian/conffiles;${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server-core")
set(CPACK_DEBIAN_PACKAGE_ENHANCES "firebird3.0-server-core")
include(CPack)
