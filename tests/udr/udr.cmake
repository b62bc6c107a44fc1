# The UDR module at its three levels: a fake engine that drives the built
# module through its interfaces (natively, and under Wine for the DLL), the
# shared SQL case files in the real embedded engine, the in-place switch
# from the legacy declarations, and the mixed load on a loopback server.
if(NOT TARGET blobdepot_udr)
  return()
endif()

# The UDR module allows nothing without a blobdepot.conf beside it: the
# suites that drive the built module where it was built say Full there
# (those that confine it copy it elsewhere, beside a file of their own).
file(WRITE ${CMAKE_BINARY_DIR}/blobdepot.conf "# the tests' own: the built modules unconfined\nFileAccess = Full\n")

add_executable(udr_tests
  ${CMAKE_CURRENT_LIST_DIR}/fake_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udr_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/move_append_part_replace_test.cpp)
target_include_directories(udr_tests SYSTEM PRIVATE ${BLOBDEPOT_UDR_INCLUDE})
target_link_libraries(udr_tests PRIVATE blobdepot_test_support GTest::gtest ${CMAKE_DL_LIBS})
add_dependencies(udr_tests blobdepot_udr)

if(CMAKE_CROSSCOMPILING)
  add_test(NAME udr_fake_engine COMMAND udr_tests $<TARGET_FILE_NAME:blobdepot_udr>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:blobdepot_udr>)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(udr_fake_engine PROPERTIES FIXTURES_REQUIRED wine)
  endif()
else()
  add_test(NAME udr_fake_engine COMMAND udr_tests $<TARGET_FILE:blobdepot_udr>)
endif()

if(WIN32)
  # The DLL's export table (the names of src/udr/udr.map), version resource,
  # manifest and imports.
  find_program(BLOBDEPOT_PYTHON NAMES python3 HINTS /usr/bin)
  add_test(NAME pe_image_udr COMMAND ${BLOBDEPOT_PYTHON} ${CMAKE_SOURCE_DIR}/tests/check_pe.py
    $<TARGET_FILE:blobdepot_udr> ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR}/src/udr/udr.map)
else()
  # Exactly the names of its version script, also in its module definition
  # file, and no library but libc and libgcc_s.
  add_test(NAME udr_exports COMMAND ${CMAKE_SOURCE_DIR}/tests/check_exports.sh $<TARGET_FILE:blobdepot_udr>
    ${CMAKE_SOURCE_DIR}/src/udr/udr.map ${CMAKE_SOURCE_DIR}/src/udr/blobdepot_udr.def)
  find_program(BLOBDEPOT_ISQL isql-fb)
  if(BLOBDEPOT_ISQL)
    add_test(NAME sql_udr COMMAND ${CMAKE_SOURCE_DIR}/tests/sql/run.sh --udr $<TARGET_FILE:blobdepot_udr>)
    add_test(NAME sql_helpers_udr COMMAND ${CMAKE_SOURCE_DIR}/tests/sql/helpers.sh --udr $<TARGET_FILE:blobdepot_udr>)
    # The examples with the UDR module run twice on a server run as firebird in
    # the install test (root, the firebird account, dpkg-deb); elsewhere here,
    # in the embedded engine.
    execute_process(COMMAND id -u OUTPUT_VARIABLE blobdepot_uid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND id firebird RESULT_VARIABLE blobdepot_no_firebird OUTPUT_QUIET ERROR_QUIET)
    find_program(BLOBDEPOT_DPKG_DEB dpkg-deb)
    if(NOT (blobdepot_uid STREQUAL "0" AND blobdepot_no_firebird EQUAL 0 AND BLOBDEPOT_DPKG_DEB))
      add_test(NAME sql_examples_udr COMMAND ${CMAKE_SOURCE_DIR}/tests/sql/examples.sh --udr $<TARGET_FILE:blobdepot_udr>)
    endif()
    # Every example block of README.md, SECURITY.md and docs/: run by a test, or output.
    add_test(NAME docs_blocks COMMAND ${CMAKE_SOURCE_DIR}/tests/docs/blocks.sh
      $<TARGET_FILE:blobdepot> $<TARGET_FILE:blobdepot_udr>)
    # The messages of the reference's Troubleshooting table, as an administrator meets them.
    add_test(NAME troubleshooting COMMAND ${CMAKE_SOURCE_DIR}/tests/sql/troubleshooting.sh
      $<TARGET_FILE:blobdepot> $<TARGET_FILE:blobdepot_udr>)
    add_test(NAME sql_confine_udr COMMAND ${CMAKE_SOURCE_DIR}/tests/sql/run.sh --udr $<TARGET_FILE:blobdepot_udr> confine)
    add_test(NAME udr_switch COMMAND ${CMAKE_CURRENT_LIST_DIR}/switch.sh
      $<TARGET_FILE:blobdepot> $<TARGET_FILE:blobdepot_udr>)
    # Cancelled calls on a private loopback server.
    if(TARGET server_cancel)
      add_test(NAME udr_server_cancel COMMAND ${CMAKE_SOURCE_DIR}/tests/server/cancel.sh
        $<TARGET_FILE:server_cancel> $<TARGET_FILE:blobdepot_udr>)
      # Kills of the server while file_replace writes: nothing left that a listing shows.
      add_test(NAME udr_server_kill_replace COMMAND ${CMAKE_SOURCE_DIR}/tests/server/kill_replace.sh
        $<TARGET_FILE:blobdepot_udr>)
      # blobdepot.conf's Database sections and read-only folders, three
      # databases of three owners, on a private loopback server run as
      # firebird (root only: skipped otherwise).
      add_test(NAME udr_server_sections COMMAND ${CMAKE_SOURCE_DIR}/tests/server/sections.sh
        $<TARGET_FILE:blobdepot_udr>)
      set_tests_properties(udr_server_sections PROPERTIES SKIP_RETURN_CODE 77)
    endif()
  endif()
endif()

# The procedures, in a fake engine of their own.
include(${CMAKE_CURRENT_LIST_DIR}/procedures.cmake)
