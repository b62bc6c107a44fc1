# blobdepot_udr: the five functions through Firebird's UDR engine, on the
# same operations as the legacy module. Built against the public interface
# headers of Debian's firebird-dev, used where the package put them.

set(BLOBDEPOT_FIREBIRD_INCLUDE /usr/include CACHE PATH
  "Folder holding firebird/Interface.h and ibase.h (Debian's firebird-dev)")
# The recommended module: a build without it must be asked for.
option(BLOBDEPOT_UDR "Build the UDR module (needs firebird-dev)" ON)
if(NOT BLOBDEPOT_UDR)
  message(STATUS "blobdepot_udr: not built (BLOBDEPOT_UDR=OFF)")
  return()
endif()
if(NOT EXISTS ${BLOBDEPOT_FIREBIRD_INCLUDE}/firebird/Interface.h OR NOT EXISTS ${BLOBDEPOT_FIREBIRD_INCLUDE}/ibase.h)
  message(FATAL_ERROR "blobdepot_udr: no Firebird headers in ${BLOBDEPOT_FIREBIRD_INCLUDE}: "
    "apt-get install firebird-dev (or set BLOBDEPOT_FIREBIRD_INCLUDE), "
    "or configure with -DBLOBDEPOT_UDR=OFF to build the legacy module alone")
endif()

if(CMAKE_CROSSCOMPILING)
  # The cross compiler must not see the host's /usr/include: copy just the
  # Firebird headers into the build tree.
  set(BLOBDEPOT_UDR_INCLUDE ${CMAKE_BINARY_DIR}/firebird-include)
  file(GLOB BLOBDEPOT_FIREBIRD_HEADERS ${BLOBDEPOT_FIREBIRD_INCLUDE}/firebird/*.h)
  file(COPY ${BLOBDEPOT_FIREBIRD_HEADERS} DESTINATION ${BLOBDEPOT_UDR_INCLUDE}/firebird)
  file(COPY ${BLOBDEPOT_FIREBIRD_INCLUDE}/ibase.h DESTINATION ${BLOBDEPOT_UDR_INCLUDE})
else()
  set(BLOBDEPOT_UDR_INCLUDE ${BLOBDEPOT_FIREBIRD_INCLUDE})
endif()

# Also linked into the procedure tests, over the platform layer's fault seam.
set(BLOBDEPOT_UDR_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/udr/module.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/udr/functions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/udr/procedures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/udr/blobs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/udr/messages.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/udr/interfaces.cpp)
add_library(blobdepot_udr SHARED ${BLOBDEPOT_UDR_SOURCES})
target_include_directories(blobdepot_udr SYSTEM PRIVATE ${BLOBDEPOT_UDR_INCLUDE})
target_include_directories(blobdepot_udr PRIVATE src)
target_link_libraries(blobdepot_udr PRIVATE blobdepot_core blobdepot_platform)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/version-resource.cmake)
  set(BLOBDEPOT_UDR_DEF ${CMAKE_CURRENT_SOURCE_DIR}/src/udr/blobdepot_udr.def)
  target_sources(blobdepot_udr PRIVATE ${BLOBDEPOT_UDR_DEF})
  # The version resource and the legacy module's manifest.
  blobdepot_version_resource(blobdepot_udr blobdepot_udr.dll "Firebird UDR functions: files as blobs")
  set_target_properties(blobdepot_udr PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME blobdepot_udr)
  target_link_options(blobdepot_udr PRIVATE
    -static -static-libstdc++ -static-libgcc
    -Wl,--no-undefined -Wl,--exclude-all-symbols
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
else()
  # The engine looks for <folder>/libblobdepot_udr.so. One export, linked
  # as the legacy module is (the shared libgcc_s is part of every Firebird
  # installation).
  set_target_properties(blobdepot_udr PROPERTIES OUTPUT_NAME blobdepot_udr)
  blobdepot_server_module(blobdepot_udr ${CMAKE_CURRENT_SOURCE_DIR}/src/udr/udr.map)
endif()
