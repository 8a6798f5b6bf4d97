# Helpers shared by every folder of the project.

function(tz83_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# One static library per source folder: every .cpp and .h directly in the folder of the
# calling CMakeLists.txt (sub-folders are libraries of their own), and in the FOLDERS given
# beside it (paths from the source dir). A main.cpp is a program's entry and never part of a library. Includes are
# rooted at the source dir ("links/esl/ESL2.h").
# Usage: tz83_folder_library(target [FOLDERS dir...] [LINK lib...])
# A sub-folder library is its folder's CMakeLists.txt with one such line, and one
# add_subdirectory() in the parent.
function(tz83_folder_library target)
  cmake_parse_arguments(ARG "" "" "FOLDERS;LINK" ${ARGN})
  set(sources)
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder IN LISTS ARG_FOLDERS)
    list(APPEND folders ${CMAKE_SOURCE_DIR}/${folder})
  endforeach()
  foreach(folder IN LISTS folders)
    file(GLOB folder_sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
    list(REMOVE_ITEM folder_sources ${folder}/main.cpp)
    list(APPEND sources ${folder_sources})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
  tz83_warnings(${target})
endfunction()

# A test program, run by CTest. By default it links every library and the resources; with
# LIBRARIES it links only those (and QtTest), for a test of the lower layers alone.
# Usage: tz83_add_test(NAME name SOURCES a.cpp ... [LINK extra...] [LIBRARIES lib...]
#                      [LABELS ...] [TIMEOUT s] [LOCKS peer...] [ENVIRONMENT VAR=value...]
#                      [SANITIZE] [TSAN] [OWN_NETWORK])
# LOCKS names the fixed ports or peers a test takes (esl-8021, mysql-3306, ...), so CTest
# never runs two tests holding the same one at once. SANITIZE puts the test into the
# sanitizer run of scripts/test.sh (label "sanitize", target tz83_sanitized_tests); TSAN puts a
# threaded test into its ThreadSanitizer run (label "tsan", target tz83_tsan_tests).
# OWN_NETWORK runs the test in network and IPC namespaces of its own.
function(tz83_add_test)
  cmake_parse_arguments(ARG "SANITIZE;TSAN;OWN_NETWORK" "NAME;TIMEOUT" "SOURCES;LINK;LIBRARIES;LABELS;ENVIRONMENT;LOCKS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  if(ARG_LIBRARIES)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} Qt5::Test ${ARG_LINK})
  else()
    # The test runs under the event dispatcher the console chooses.
    target_link_libraries(${ARG_NAME} PRIVATE tz83_everything Qt5::Test ${ARG_LINK} tz83_console_dispatcher)
  endif()
  tz83_warnings(${ARG_NAME})
  if(ARG_OWN_NETWORK)
    # A network namespace of its own (needs root): the test may add addresses to its loopback.
    add_test(NAME ${ARG_NAME} COMMAND unshare --net --ipc sh -c "ip link set lo up && exec \"$0\""
             $<TARGET_FILE:${ARG_NAME}>)
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(TZ83_SANITIZE STREQUAL "address")
    # Memory errors end the run; leaks of the framework's singletons are not this run's concern.
    list(APPEND ARG_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  elseif(TZ83_SANITIZE STREQUAL "thread")
    # Everything runs several times slower under ThreadSanitizer.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
    # A reported race fails the test (exit code 66); the suppressions cover third-party code.
    list(APPEND ARG_ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1:report_signal_unsafe=0")
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}")
  if(ARG_LOCKS)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  if(ARG_SANITIZE)
    list(APPEND ARG_LABELS sanitize)
    set_property(GLOBAL APPEND PROPERTY TZ83_SANITIZED_TESTS ${ARG_NAME})
  endif()
  if(ARG_TSAN)
    list(APPEND ARG_LABELS tsan)
    set_property(GLOBAL APPEND PROPERTY TZ83_TSAN_TESTS ${ARG_NAME})
  endif()
  if(ARG_LABELS)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# A benchmark: built with the tests, run by hand, never by CTest.
function(tz83_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINK" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE tz83_everything ${ARG_LINK})
  tz83_warnings(${ARG_NAME})
endfunction()
