# Replays a simulator recording twice into RINEX and JSON lines and compares
# the results; then replays random bytes and a truncated recording.
file(REMOVE_RECURSE ${DIR}/r)
file(MAKE_DIRECTORY ${DIR}/r)
execute_process(COMMAND ${SIM} --file ${DIR}/r/rec.qvl --epochs 30 --met RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quevlan-sim failed: ${rc}")
endif()
foreach(run a b)
  execute_process(COMMAND ${QUEVLAN} replay ${DIR}/r/rec.qvl --rinex ${DIR}/r/${run} --jsonl ${DIR}/r/${run}.jsonl
                  INPUT_FILE /dev/null OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "quevlan: 30 epochs")
    message(FATAL_ERROR "replay ${run}: ${rc}: ${out}")
  endif()
endforeach()
file(GLOB files RELATIVE ${DIR}/r/a ${DIR}/r/a/*.rnx)
list(LENGTH files n)
if(n LESS 2)
  message(FATAL_ERROR "expected observation and navigation files, got: ${files}")
endif()
foreach(f ${files})
  file(READ ${DIR}/r/a/${f} a)
  file(READ ${DIR}/r/b/${f} b)
  # The header's creation date is the one line allowed to differ.
  string(REGEX REPLACE "[^\n]*PGM / RUN BY / DATE" "" a "${a}")
  string(REGEX REPLACE "[^\n]*PGM / RUN BY / DATE" "" b "${b}")
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${f} differs between two replays")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIR}/r/a.jsonl ${DIR}/r/b.jsonl RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the JSON lines differ between two replays")
endif()

# Text noise holds no packet: it is refused as what it is (input error).
string(RANDOM LENGTH 20000 SEED 7 junk)
file(WRITE ${DIR}/r/junk.qvl "${junk}")
execute_process(COMMAND ${QUEVLAN} replay ${DIR}/r/junk.qvl --receiver-type 44 --jsonl ${DIR}/r/junk.jsonl
                INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 1 OR NOT err MATCHES "junk.qvl is not a recording of receiver packets: it is a text file")
  message(FATAL_ERROR "replay of text noise: ${rc}: ${out} ${err}")
endif()

# Binary noise (nearly every byte a burst of random bytes, the rest with a
# bit flipped), decoded as the receiver the first recording names, ends
# cleanly with the summary.
execute_process(COMMAND ${SIM} --file ${DIR}/r/noise0.qvl --epochs 2 --no-satellite-data --garbage-rate 1
                        --byte-error-rate 1 --seed 5 --quiet RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quevlan-sim (noise) failed: ${rc}")
endif()
# Nothing whole survives in it: a recording's first packets lead it in.
execute_process(COMMAND head -c 400 ${DIR}/r/rec.qvl OUTPUT_FILE ${DIR}/r/lead.qvl)
execute_process(COMMAND cat ${DIR}/r/lead.qvl ${DIR}/r/noise0.qvl OUTPUT_FILE ${DIR}/r/noise.qvl)
execute_process(COMMAND ${QUEVLAN} replay ${DIR}/r/noise.qvl --receiver-type 44 --jsonl ${DIR}/r/noise.jsonl
                INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
if(NOT out MATCHES "quevlan: [0-9]+ epochs" OR NOT (rc EQUAL 0 OR (rc EQUAL 1 AND err MATCHES "no epoch in")))
  message(FATAL_ERROR "replay of binary noise: ${rc}: ${out} ${err}")
endif()
if(NOT err MATCHES "error \\[level 3, code 4[0-9]\\]")
  message(FATAL_ERROR "binary noise replayed without a report: ${err}")
endif()

# The observation lines of a JSON lines file, in order.
function(obs_lines file var)
  file(STRINGS ${file} lines REGEX "^{\"schema\":1,\"type\":\"obs\"")
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()
obs_lines(${DIR}/r/a.jsonl clean)
list(LENGTH clean n)
if(NOT n EQUAL 30)
  message(FATAL_ERROR "${n} observation lines from the clean recording instead of 30")
endif()

# Cut in the middle of a packet: a shorter recording is the first part of the
# longer one, so cutting 100 bytes after its end keeps exactly its 10 epochs,
# each as the whole recording gives it.
execute_process(COMMAND ${SIM} --file ${DIR}/r/rec10.qvl --epochs 10 --met RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
file(SIZE ${DIR}/r/rec10.qvl size10)
math(EXPR cut "${size10} + 100")
execute_process(COMMAND head -c ${cut} ${DIR}/r/rec.qvl OUTPUT_FILE ${DIR}/r/cut.qvl)
execute_process(COMMAND ${QUEVLAN} replay ${DIR}/r/cut.qvl --jsonl ${DIR}/r/cut.jsonl
                INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT out MATCHES "quevlan: 10 epochs")
  message(FATAL_ERROR "replay of the cut recording: ${rc}: ${out} ${err}")
endif()
obs_lines(${DIR}/r/cut.jsonl got)
list(SUBLIST clean 0 10 want)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the cut recording's epochs differ from the first 10 of the whole one")
endif()

# A garbage end: the whole recording, then a badly damaged stream. Every good
# epoch is written as before, the damage is reported, the summary comes.
execute_process(COMMAND ${SIM} --file ${DIR}/r/tail.qvl --epochs 4 --start-tow 345630 --no-satellite-data --seed 3
                        --garbage-rate 0.02 --byte-error-rate 0.02 --quiet RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quevlan-sim (tail) failed: ${rc}")
endif()
execute_process(COMMAND cat ${DIR}/r/rec.qvl ${DIR}/r/tail.qvl OUTPUT_FILE ${DIR}/r/garbage_end.qvl)
execute_process(COMMAND ${QUEVLAN} replay ${DIR}/r/garbage_end.qvl --jsonl ${DIR}/r/garbage_end.jsonl
                INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT out MATCHES "quevlan: [0-9]+ epochs" OR NOT out MATCHES "wrote [^\n]*garbage_end.jsonl")
  message(FATAL_ERROR "replay with a garbage end: ${rc}: ${out} ${err}")
endif()
if(NOT err MATCHES "error \\[level 3, code 4[0-9]\\]")
  message(FATAL_ERROR "a garbage end replayed without a report: ${err}")
endif()
obs_lines(${DIR}/r/garbage_end.jsonl got)
list(LENGTH got n)
if(n LESS 30)
  message(FATAL_ERROR "${n} epochs from a recording with a garbage end, its 30 good ones expected")
endif()
list(SUBLIST got 0 30 got)
if(NOT got STREQUAL clean)
  message(FATAL_ERROR "the good epochs before a garbage end differ from the clean replay's")
endif()
