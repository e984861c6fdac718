# Two recordings that start two seconds apart, replayed in step: their epochs
# come out in time order on the shared standard output, and each recording
# gets its own numbered JSON lines file.
file(REMOVE_RECURSE ${DIR}/sync)
file(MAKE_DIRECTORY ${DIR}/sync)
foreach(n 1 2)
  math(EXPR tow "345600 + 2 * (${n} - 1)")
  execute_process(COMMAND ${SIM} --file ${DIR}/sync/r${n}.qvl --epochs 5 --seed ${n} --start-tow ${tow} --quiet
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "quevlan-sim failed: ${rc}")
  endif()
endforeach()
execute_process(COMMAND ${QUEVLAN} replay ${DIR}/sync/r1.qvl ${DIR}/sync/r2.qvl --sync --receiver-type 44
                        --jsonl - --quiet
                INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "replay --sync: ${rc}: ${err}")
endif()
string(REGEX MATCHALL "\"type\":\"obs\"[^\n]*\"sow\":[0-9.]+" epochs "${out}")
set(times "")
foreach(e ${epochs})
  string(REGEX MATCH "[0-9.]+$" t "${e}")
  list(APPEND times ${t})
endforeach()
if(NOT times STREQUAL "345600.0;345601.0;345602.0;345602.0;345603.0;345603.0;345604.0;345604.0;345605.0;345606.0")
  message(FATAL_ERROR "epochs out of step: ${times}")
endif()

execute_process(COMMAND ${QUEVLAN} replay ${DIR}/sync/r1.qvl ${DIR}/sync/r2.qvl --sync --receiver-type 44
                        --jsonl ${DIR}/sync/out.jsonl --quiet
                INPUT_FILE /dev/null ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
foreach(n 1 2)
  if(NOT EXISTS ${DIR}/sync/out.${n}.jsonl)
    message(FATAL_ERROR "replay --sync wrote no out.${n}.jsonl: ${rc}: ${err}")
  endif()
  file(STRINGS ${DIR}/sync/out.${n}.jsonl obs REGEX "\"type\":\"obs\"")
  list(LENGTH obs count)
  if(NOT count EQUAL 5)
    message(FATAL_ERROR "out.${n}.jsonl holds ${count} epochs instead of 5")
  endif()
endforeach()

# Reports go with the recording whose bytes made them: only the damaged one
# reports checksum errors.
execute_process(COMMAND ${SIM} --file ${DIR}/sync/noisy.qvl --epochs 5 --seed 2 --start-tow 345602
                        --byte-error-rate 0.002 --quiet RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quevlan-sim failed: ${rc}")
endif()
execute_process(COMMAND ${QUEVLAN} replay ${DIR}/sync/r1.qvl ${DIR}/sync/noisy.qvl --sync --receiver-type 44
                        --jsonl ${DIR}/sync/att.jsonl --quiet --log-level 9
                INPUT_FILE /dev/null ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "replay --sync of a noisy recording: ${rc}: ${err}")
endif()
file(STRINGS ${DIR}/sync/att.1.jsonl clean REGEX "\"type\":\"report\",\"level\":3,\"code\":43")
file(STRINGS ${DIR}/sync/att.2.jsonl noisy REGEX "\"type\":\"report\",\"level\":3,\"code\":43")
list(LENGTH clean n_clean)
list(LENGTH noisy n_noisy)
if(NOT n_clean EQUAL 0 OR n_noisy EQUAL 0)
  message(FATAL_ERROR "checksum reports: ${n_clean} with the clean recording, ${n_noisy} with the noisy one")
endif()
