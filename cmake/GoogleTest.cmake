# GoogleTest from the distribution's source, built with our own (32-bit) flags.
set(KV_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${KV_GTEST_SRC}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${KV_GTEST_SRC}; install the googletest package")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${KV_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# kv_add_test(NAME SOURCES ... LIBS ... [PROPERTIES ...]): a GoogleTest program whose cases ctest
# runs one by one.
function(kv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kv_host_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# kv_test_program(<var> <target>): what a test script runs to start a program of the tree: the
# program itself, or, when the tests run on an emulator, a launcher beside it that starts the
# program through the emulator (a script cannot run a program of the emulated machine itself).
function(kv_test_program var target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(launcher ${CMAKE_BINARY_DIR}/launchers/${target})
  get_property(made GLOBAL PROPERTY KV_LAUNCHER_${target})
  if(NOT made)
    set(words "")
    foreach(w IN LISTS CMAKE_CROSSCOMPILING_EMULATOR ITEMS $<TARGET_FILE:${target}>)
      string(APPEND words " '${w}'")
    endforeach()
    file(GENERATE OUTPUT ${launcher} CONTENT "#!/bin/sh\nexec${words} \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set_property(GLOBAL PROPERTY KV_LAUNCHER_${target} TRUE)
  endif()
  set(${var} ${launcher} PARENT_SCOPE)
endfunction()
