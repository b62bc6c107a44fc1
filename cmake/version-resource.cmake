# The version resource and manifest of a Windows module: cmake/version.rc.in
# configured into the build tree with the version of project(VERSION), the
# DLL's file name and its description, and compiled into the target.
#   blobdepot_version_resource(TARGET FILE_NAME DESCRIPTION)
enable_language(RC)

function(blobdepot_version_resource target file_name description)
  set(BLOBDEPOT_RC_FILE_NAME ${file_name})
  set(BLOBDEPOT_RC_DESCRIPTION ${description})
  # Four numbers, those that project(VERSION) leaves out 0.
  set(numbers "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers "," BLOBDEPOT_RC_VERSION_NUMBERS)
  list(JOIN numbers "." BLOBDEPOT_RC_VERSION_TEXT)
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  set(manifest ${PROJECT_SOURCE_DIR}/src/host/blobdepot.manifest)
  target_sources(${target} PRIVATE ${rc})
  # windres finds the manifest through the include path.
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES
    ${PROJECT_SOURCE_DIR}/src/host)
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
endfunction()
