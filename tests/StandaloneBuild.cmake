# The README's first command on a machine with nothing but a compiler and
# CMake: configures a fresh build directory with GoogleTest and Google
# Benchmark hidden, builds the tool alone and stretches the bundled example.
# Run with -DSOURCE_DIR, -DWORK_DIR, -DGENERATOR and -DCXX_COMPILER.

function(fail what output)
  message(FATAL_ERROR "${what}\n${output}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(build ${WORK_DIR}/build)

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("The configure failed without the test libraries:" "${output}")
endif()
string(REGEX MATCHALL "[^\n]*building without[^\n]*" skipped "${output}")
list(LENGTH skipped lines)
if(NOT lines EQUAL 1 OR NOT skipped MATCHES
   "GoogleTest and Google Benchmark not found: building without the tests and the stage benchmark$")
  fail("The configure should say in one line what it skips:" "${output}")
endif()
if(EXISTS ${build}/tests)
  fail("The tests were configured without GoogleTest." "")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${build} --target Quillbeat --parallel 2
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("The tool did not build:" "${output}")
endif()

file(COPY ${SOURCE_DIR}/examples/song.mid DESTINATION ${WORK_DIR})
execute_process(
  COMMAND ${build}/Quillbeat song.mid 2:2
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE printed)
set(size 0)
if(EXISTS ${WORK_DIR}/song_.mid)
  file(SIZE ${WORK_DIR}/song_.mid size)
endif()
if(NOT status EQUAL 0 OR NOT printed MATCHES "\ndone\\.\n$" OR NOT size EQUAL 89)
  fail("The tool did not stretch the example (status ${status}, output ${size} bytes):" "${printed}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
