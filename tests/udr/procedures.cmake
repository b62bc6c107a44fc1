# The UDR module's procedures in a fake engine inside the test process: the
# module's sources linked in over the platform layer with its fault seam, so
# that a listing can be made to break off and memory to run out.
# The module's code is the test program's here: the blobdepot.conf it
# reads is beside the program (Full: these tests do not confine it).
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/blobdepot.conf "# the tests' own: unconfined\nFileAccess = Full\n")
add_executable(udr_procedure_tests
  ${CMAKE_CURRENT_LIST_DIR}/fake_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/procedures_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/walk_test.cpp
  ${BLOBDEPOT_UDR_SOURCES})
target_include_directories(udr_procedure_tests SYSTEM PRIVATE ${BLOBDEPOT_UDR_INCLUDE})
# The fault walk is the legacy fault suite's (tests/fault/walk.h).
target_include_directories(udr_procedure_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/fault)
target_link_libraries(udr_procedure_tests PRIVATE
  blobdepot_test_support blobdepot_core blobdepot_platform_faults GTest::gtest_main)
if(CMAKE_CROSSCOMPILING)
  add_test(NAME udr_procedures COMMAND udr_procedure_tests)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(udr_procedures PROPERTIES FIXTURES_REQUIRED wine)
  endif()
else()
  add_test(NAME udr_procedures COMMAND udr_procedure_tests)
  # Heap figures are exact only with glibc's per-thread cache off.
  set_tests_properties(udr_procedures PROPERTIES ENVIRONMENT GLIBC_TUNABLES=glibc.malloc.tcache_count=0)
endif()
