# Runs one libFuzzer target for a fixed time over a fresh copy of its seed
# corpus, as CTest does:
#
#   cmake -DFUZZER=PROGRAM -DCORPUS=DIR -DWORK=DIR -DSECONDS=N [-DDICT=FILE]
#         -P run_fuzzer.cmake
#
# The copy and the inputs the fuzzer adds to it are in WORK/corpus; an
# input that fails is saved in WORK/findings/ and its path printed, and the
# run fails.
foreach(variable FUZZER CORPUS WORK SECONDS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_fuzzer.cmake: -D${variable}=... is missing")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK}/corpus)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/findings)
file(GLOB seeds ${CORPUS}/*)
if(NOT seeds)
  message(FATAL_ERROR "${CORPUS} holds no inputs")
endif()
file(COPY ${seeds} DESTINATION ${WORK}/corpus)

set(options -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
            -artifact_prefix=${WORK}/findings/)
if(DICT)
  list(APPEND options -dict=${DICT})
endif()
execute_process(COMMAND ${FUZZER} ${options} ${WORK}/corpus
                RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status EQUAL 0)
  string(REGEX MATCH "Test unit written to ([^\n]*)" written "${output}")
  if(written)
    message(FATAL_ERROR "${FUZZER} found an input that fails (exit "
                        "${status}), saved as ${CMAKE_MATCH_1}")
  endif()
  message(FATAL_ERROR "${FUZZER} failed (exit ${status})")
endif()
