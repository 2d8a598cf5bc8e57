# vorlek_test(NAME SOURCES ... LIBS ...)
# One GoogleTest executable registered with CTest. In the Windows cross
# build the test runs under Wine through scripts/wine-run.
function(vorlek_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} vorlek::gtest vorlek::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE VORLEK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(WIN32)
    target_link_options(${name} PRIVATE -static)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:${name}>)
    # All Windows tests share one Wine prefix: its registry, application data
    # and named objects (the single-instance mutex) would make parallel tests
    # that start Vorlek.exe or touch the installation race each other.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_prefix)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()
