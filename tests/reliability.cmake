# Reliability: fault-injection walks over every export, a many-thread stress
# of the real module, the client that loads a real Firebird server, and the
# libFuzzer targets. Included from tests/CMakeLists.txt. The runs that need
# their own builds (sanitizers, fuzzing, valgrind, the server) are driven by
# scripts/test-*.sh.

if(NOT WIN32)
  find_package(Threads REQUIRED)

  # The exports, compiled from the module's own source over the platform
  # layer with its fault seam, walked through every injectable failure.
  file(GLOB BLOBDEPOT_FAULT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fault/*.cpp)
  add_executable(fault_tests ${BLOBDEPOT_FAULT_SOURCES} ${CMAKE_SOURCE_DIR}/src/host/exports.cpp)
  target_link_libraries(fault_tests PRIVATE blobdepot_test_support blobdepot_host blobdepot_core blobdepot_platform_faults
    GTest::gtest_main)
  add_test(NAME fault COMMAND fault_tests)
  # With glibc's per-thread cache off the heap's figures count every block
  # still held, so each faulted call can be checked for leaks in this build.
  set_tests_properties(fault PROPERTIES ENVIRONMENT GLIBC_TUNABLES=glibc.malloc.tcache_count=0)

  # Threads calling the built module at once.
  file(GLOB BLOBDEPOT_STRESS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/stress/*.cpp)
  add_executable(stress_tests ${BLOBDEPOT_STRESS_SOURCES})
  target_link_libraries(stress_tests PRIVATE blobdepot_test_module Threads::Threads)
  add_dependencies(stress_tests blobdepot)
  add_test(NAME stress COMMAND stress_tests $<TARGET_FILE:blobdepot>)

  # The clients for a running server (scripts/test-server-load.sh,
  # tests/server/cancel.sh); built only where the Firebird client library
  # and its header are installed.
  find_path(BLOBDEPOT_IBASE_DIR ibase.h)
  find_library(BLOBDEPOT_FBCLIENT fbclient)
  if(BLOBDEPOT_IBASE_DIR AND BLOBDEPOT_FBCLIENT)
    add_executable(server_load ${CMAKE_CURRENT_SOURCE_DIR}/server/load.cpp)
    target_include_directories(server_load PRIVATE ${BLOBDEPOT_IBASE_DIR})
    target_link_libraries(server_load PRIVATE ${BLOBDEPOT_FBCLIENT} Threads::Threads)
    # Cancelled UDR calls on a running server (tests/server/cancel.sh).
    add_executable(server_cancel ${CMAKE_CURRENT_SOURCE_DIR}/server/cancel.cpp)
    target_include_directories(server_cancel PRIVATE ${BLOBDEPOT_IBASE_DIR})
    target_link_libraries(server_cancel PRIVATE ${BLOBDEPOT_FBCLIENT} Threads::Threads)
    # A server stopped while a UDR write streams (tests/server/sigterm.sh).
    add_executable(server_sigterm ${CMAKE_CURRENT_SOURCE_DIR}/server/sigterm.cpp)
    target_include_directories(server_sigterm PRIVATE ${BLOBDEPOT_IBASE_DIR})
    target_link_libraries(server_sigterm PRIVATE ${BLOBDEPOT_FBCLIENT} Threads::Threads)
  endif()

  option(BLOBDEPOT_FUZZ "Build the libFuzzer targets (clang only)" OFF)
  if(BLOBDEPOT_FUZZ)
    add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endif()
