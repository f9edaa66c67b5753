# The chaos driver (engine/tests/chaos_driver.cpp): random calls on the player from several threads
# against failing servers, aborting with every stack when one does not return. A plain program, built
# with the tests; ctest runs it in the ThreadSanitizer tree (scripts/sanitize), whose runtime cannot be
# loaded into node for `make chaos`.
if(BUILD_TESTING)
  add_executable(chaos_driver ${CMAKE_CURRENT_SOURCE_DIR}/tests/chaos_driver.cpp)
  target_link_libraries(chaos_driver PRIVATE tolvar_core)
  # It plays FLAC and AAC too: the plug-ins come with it.
  if(TARGET audiolib_plugins)
    add_dependencies(chaos_driver audiolib_plugins)
  endif()
  target_compile_definitions(chaos_driver PRIVATE TOLVAR_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/test/fixtures")
  if(SANITIZE STREQUAL "thread")
    add_test(NAME ChaosDriver.RandomCallsFromThreads COMMAND chaos_driver)
    # The sanitizer slows the engine several times: its time limits double (a hang stays a hang).
    set_tests_properties(ChaosDriver.RandomCallsFromThreads PROPERTIES TIMEOUT 300
      ENVIRONMENT "CHAOS_SECONDS=20;TOLVAR_TEST_SLOWDOWN=2")
  endif()
endif()
