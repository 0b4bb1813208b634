# Run after a test executable is built (cmake -P): asks it for its tests and writes one CTest
# test per test suite into CTEST_FILE, each running that suite alone (--gtest_filter=Suite.*).
# One process per suite instead of one per case: the sanitizers' start-up and a private X server
# are paid once for the cases that share them, and a suite's cases still run in their own order.
#
# Inputs: TEST_EXECUTABLE, CTEST_FILE, TARGET (the executable's target name), PREFIX (put before
# each suite's name so that suites of the same name in two executables stay apart),
# WORKING_DIRECTORY, SPLIT (suites, joined with ",", whose cases are long and independent: each
# case gets a test of its own, so that CTest can run them side by side), EMULATOR (the
# cross-compiling emulator's command, its words joined with "|"; empty for a native build),
# LEAVE_OUT (cases "Suite.Case", joined with ",", that this build does not run: their suite's test
# filters them out). The labels and limits are given by the configure step (tests/CMakeLists.txt),
# so changing them rebuilds nothing.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" emulator "${EMULATOR}")
set(run "")
foreach(word IN LISTS emulator)
  string(APPEND run "[==[${word}]==] ")
endforeach()
# Under Wine a program's start can take long on a busy machine (the Wine server's own start).
set(limit 60)
if(emulator)
  set(limit 300)
endif()
execute_process(COMMAND ${emulator} "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT ${limit})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE "," ";" split "${SPLIT}")
string(REPLACE "," ";" leave_out "${LEAVE_OUT}")
set(unmatched ${leave_out})
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(names "")
macro(add_one name filter)
  string(APPEND script
    "add_test([==[${name}]==] ${run}[==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
  list(APPEND names "${name}")
endmacro()
set(suite "")
set(split_suite FALSE)
foreach(line IN LISTS lines)
  # A suite's line starts in the first column ("Suite.", "Prefix/Suite.", "Suite/0.  # TypeParam");
  # its cases follow indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
      continue()
    endif()
    list(FIND split "${suite}" at)
    if(at EQUAL -1)
      set(split_suite FALSE)
      set(left_out "")
      foreach(case IN LISTS leave_out)
        string(FIND "${case}" "${suite}." at)
        if(at EQUAL 0)
          list(APPEND left_out "${case}")
        endif()
      endforeach()
      if(left_out)
        string(REPLACE ";" ":" left_out "${left_out}")
        add_one("${PREFIX}${suite}" "${suite}.*-${left_out}")
      else()
        add_one("${PREFIX}${suite}" "${suite}.*")
      endif()
    else()
      set(split_suite TRUE)
      list(REMOVE_AT split ${at})
    endif()
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    list(FIND leave_out "${suite}.${case}" left_out)
    list(REMOVE_ITEM unmatched "${suite}.${case}")
    if(split_suite AND NOT case MATCHES "^DISABLED_" AND left_out EQUAL -1)
      add_one("${PREFIX}${suite}.${case}" "${suite}.${case}")
    endif()
  endif()
endforeach()
if(split)
  message(FATAL_ERROR "${TEST_EXECUTABLE} has no suite named ${split}")
endif()
if(unmatched)
  message(FATAL_ERROR "${TEST_EXECUTABLE} has no case named ${unmatched} (to leave out)")
endif()
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite:\n${listing}")
endif()
string(APPEND script "set(${TARGET}_TESTS")
foreach(name IN LISTS names)
  string(APPEND script " [==[${name}]==]")
endforeach()
string(APPEND script ")\n")
file(WRITE "${CTEST_FILE}" "${script}")
