# blobdepot.dll: exactly the five exports by name (the .def file), a version
# resource and a manifest, and nothing of the compiler's runtime: it loads on
# any server machine with nothing but the system's DLLs.
#
# The module needs no C++ runtime: it never throws, allocates through
# malloc, and keeps no state. So it is built without one. Its own copies of
# the library's objects are compiled without exception tables or RTTI and
# linked without start files or runtime libraries; the image's entry point
# is DllMain itself (return TRUE), it has no TLS directory (no TLS callbacks
# of a thread library or the runtime run in the server's threads), no static
# constructors, and it imports only kernel32.dll and msvcrt.dll.
#
# What that means for exceptions: a structured exception that the server
# raises in a blob callback (an MSVC C++ throw is one) unwinds through the
# module's frames to the server's handler, as it did before, without
# running the module's clean-ups. GCC's exception handler never ran them
# for a foreign exception either.
include(${CMAKE_CURRENT_LIST_DIR}/version-resource.cmake)

set(BLOBDEPOT_DEF ${CMAKE_CURRENT_SOURCE_DIR}/src/host/blobdepot.def)

# The same sources as the libraries that the tests link, compiled once more.
set(BLOBDEPOT_MODULE_SOURCES "")
foreach(library blobdepot_core blobdepot_host blobdepot_platform)
  get_target_property(library_sources ${library} SOURCES)
  foreach(source IN LISTS library_sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    list(APPEND BLOBDEPOT_MODULE_SOURCES ${source})
  endforeach()
endforeach()
add_library(blobdepot_module_objects OBJECT ${BLOBDEPOT_MODULE_SOURCES})
target_include_directories(blobdepot_module_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(blobdepot_module_objects PRIVATE -fno-exceptions -fno-rtti)

# The module takes its objects from the copies above, not the libraries.
set_property(TARGET blobdepot PROPERTY LINK_LIBRARIES "")
target_sources(blobdepot PRIVATE $<TARGET_OBJECTS:blobdepot_module_objects> ${BLOBDEPOT_DEF})
blobdepot_version_resource(blobdepot blobdepot.dll "Firebird external functions: files as blobs")
target_include_directories(blobdepot PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(blobdepot PRIVATE -fno-exceptions -fno-rtti)
# libgcc for the stack probe of large frames; msvcrt for malloc, free and
# memcpy; kernel32 for the rest.
target_link_libraries(blobdepot PRIVATE gcc msvcrt kernel32)

set_target_properties(blobdepot PROPERTIES PREFIX "" SUFFIX ".dll")
target_link_options(blobdepot PRIVATE
  -nostartfiles -nostdlib -Wl,--entry,DllMain
  -Wl,--no-undefined
  # Without start files nothing would apply runtime pseudo-relocations:
  # every import must be a plain one.
  -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc
  # The .def file alone decides what is exported.
  -Wl,--exclude-all-symbols
  -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
