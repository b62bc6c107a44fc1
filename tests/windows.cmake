# The Windows suites' own fixtures (included by tests/CMakeLists.txt).
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND BLOBDEPOT_WINEPREFIX))
  return()
endif()

# A 1 MiB drive X: in the build's own Wine prefix, for the store onto a
# full drive; the module suite finds it through BLOBDEPOT_FULL_DRIVE.
set(BLOBDEPOT_FULL_DRIVE_DIR ${CMAKE_BINARY_DIR}/full-drive)
add_test(NAME full_drive_setup COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/full_drive.sh
  setup ${BLOBDEPOT_WINEPREFIX} ${BLOBDEPOT_FULL_DRIVE_DIR})
add_test(NAME full_drive_cleanup COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/full_drive.sh
  cleanup ${BLOBDEPOT_WINEPREFIX} ${BLOBDEPOT_FULL_DRIVE_DIR})
set_tests_properties(full_drive_setup PROPERTIES FIXTURES_SETUP full_drive FIXTURES_REQUIRED wine)
set_tests_properties(full_drive_cleanup PROPERTIES FIXTURES_CLEANUP full_drive)

# A volume device and a Unix socket for the module suite, which finds them
# in BLOBDEPOT_SPECIAL_DIR (spelled through Wine's drive Z:, the root).
set(BLOBDEPOT_SPECIAL_DIR ${CMAKE_BINARY_DIR}/special-files)
string(REPLACE "/" "\\" BLOBDEPOT_SPECIAL_DIR_WINDOWS "Z:${BLOBDEPOT_SPECIAL_DIR}")
add_test(NAME special_files_setup COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/special_files.sh
  setup ${BLOBDEPOT_WINEPREFIX} ${BLOBDEPOT_SPECIAL_DIR})
add_test(NAME special_files_cleanup COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/special_files.sh
  cleanup ${BLOBDEPOT_WINEPREFIX} ${BLOBDEPOT_SPECIAL_DIR})
set_tests_properties(special_files_setup PROPERTIES FIXTURES_SETUP special_files FIXTURES_REQUIRED wine)
set_tests_properties(special_files_cleanup PROPERTIES FIXTURES_CLEANUP special_files)
# A folder and its case twin, linked from inside it (BLOBDEPOT_TWIN_DIR).
set(BLOBDEPOT_TWIN_DIR ${CMAKE_BINARY_DIR}/twin-folders)
string(REPLACE "/" "\\" BLOBDEPOT_TWIN_DIR_WINDOWS "Z:${BLOBDEPOT_TWIN_DIR}")
add_test(NAME twins_setup COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/twins.sh setup ${BLOBDEPOT_TWIN_DIR})
add_test(NAME twins_cleanup COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/twins.sh cleanup ${BLOBDEPOT_TWIN_DIR})
set_tests_properties(twins_setup PROPERTIES FIXTURES_SETUP twins)
set_tests_properties(twins_cleanup PROPERTIES FIXTURES_CLEANUP twins)
set_tests_properties(module PROPERTIES FIXTURES_REQUIRED "wine;full_drive;special_files;twins"
  ENVIRONMENT "BLOBDEPOT_FULL_DRIVE=X:;BLOBDEPOT_SPECIAL_DIR=${BLOBDEPOT_SPECIAL_DIR_WINDOWS};BLOBDEPOT_TWIN_DIR=${BLOBDEPOT_TWIN_DIR_WINDOWS}")

# The UDR DLL in the fake engine, with the paths it hands to the system
# recorded.
if(TARGET blobdepot_udr)
  add_executable(udr_system_paths_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/udr/fake_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/windows/udr_paths_test.cpp)
  target_include_directories(udr_system_paths_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/udr)
  target_include_directories(udr_system_paths_tests SYSTEM PRIVATE ${BLOBDEPOT_UDR_INCLUDE})
  target_link_libraries(udr_system_paths_tests PRIVATE blobdepot_test_support GTest::gtest)
  add_dependencies(udr_system_paths_tests blobdepot_udr)
  add_test(NAME udr_system_paths COMMAND udr_system_paths_tests $<TARGET_FILE_NAME:blobdepot_udr>
    --gtest_filter=-udr_confined*
    WORKING_DIRECTORY $<TARGET_FILE_DIR:blobdepot_udr>)
  set_tests_properties(udr_system_paths PROPERTIES FIXTURES_REQUIRED "wine;special_files"
    ENVIRONMENT BLOBDEPOT_SPECIAL_DIR=${BLOBDEPOT_SPECIAL_DIR_WINDOWS})
  # A copy of the UDR DLL with a blobdepot.conf beside it: a process of its
  # own, since the fake engine keeps the first module it loads.
  add_test(NAME udr_confined COMMAND udr_system_paths_tests $<TARGET_FILE_NAME:blobdepot_udr>
    --gtest_filter=udr_confined.*
    WORKING_DIRECTORY $<TARGET_FILE_DIR:blobdepot_udr>)
  set_tests_properties(udr_confined PROPERTIES FIXTURES_REQUIRED wine)
  add_test(NAME udr_confined_move_append_part_replace COMMAND udr_system_paths_tests $<TARGET_FILE_NAME:blobdepot_udr>
    --gtest_filter=udr_confined_move_append_part_replace.*
    WORKING_DIRECTORY $<TARGET_FILE_DIR:blobdepot_udr>)
  set_tests_properties(udr_confined_move_append_part_replace PROPERTIES FIXTURES_REQUIRED wine)
  add_test(NAME udr_confined_held COMMAND udr_system_paths_tests $<TARGET_FILE_NAME:blobdepot_udr>
    --gtest_filter=udr_confined_held.*
    WORKING_DIRECTORY $<TARGET_FILE_DIR:blobdepot_udr>)
  set_tests_properties(udr_confined_held PROPERTIES FIXTURES_REQUIRED "wine;twins"
    ENVIRONMENT BLOBDEPOT_TWIN_DIR=${BLOBDEPOT_TWIN_DIR_WINDOWS})
endif()

# The suites that compare the process's handle counts around calls
# (fake::open_descriptors) run one at a time: Wine's own handles for a
# neighbour's work must not pass for a leak or a close of ours.
set_tests_properties(unit module PROPERTIES RESOURCE_LOCK handle_counts)
# The UDR suites are added after this file: set once the folder is read.
function(blobdepot_lock_udr_handle_counts)
  if(TEST udr_fake_engine)
    set_tests_properties(udr_fake_engine PROPERTIES RESOURCE_LOCK handle_counts)
  endif()
endfunction()
cmake_language(DEFER CALL blobdepot_lock_udr_handle_counts)
