# blobdepot.dll: exactly the five exports by name (the .def file), a version
# resource and a manifest, and no runtime DLL of the compiler's own, so that
# it loads on any server machine with nothing but the system's DLLs.
enable_language(RC)

set(BLOBDEPOT_DEF ${CMAKE_CURRENT_SOURCE_DIR}/src/host/blobdepot.def)
set(BLOBDEPOT_RC ${CMAKE_CURRENT_SOURCE_DIR}/src/host/blobdepot.rc)
set(BLOBDEPOT_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/src/host/blobdepot.manifest)

target_sources(blobdepot PRIVATE ${BLOBDEPOT_DEF} ${BLOBDEPOT_RC})
# windres finds the manifest through the include path.
set_property(SOURCE ${BLOBDEPOT_RC} APPEND PROPERTY INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR}/src/host)
set_property(SOURCE ${BLOBDEPOT_RC} APPEND PROPERTY OBJECT_DEPENDS ${BLOBDEPOT_MANIFEST})

set_target_properties(blobdepot PROPERTIES PREFIX "" SUFFIX ".dll")
target_link_options(blobdepot PRIVATE
  # libstdc++, libgcc and winpthread inside; imports from system DLLs only.
  -static -static-libstdc++ -static-libgcc
  -Wl,--no-undefined
  # The .def file alone decides what is exported; nothing comes in from the
  # static runtime libraries.
  -Wl,--exclude-all-symbols
  -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
