# A long recording replayed into hourly RINEX files: every epoch reaches the
# observation files across the hour's change, and no data block is left alive
# at the end. bench/soak runs the same for a whole day.
if(NOT EPOCHS)
  set(EPOCHS 3600)
endif()
file(REMOVE_RECURSE ${DIR}/soak)
file(MAKE_DIRECTORY ${DIR}/soak)
# Half past the hour, so the hourly split falls in the middle.
execute_process(COMMAND ${SIM} --file ${DIR}/soak/rec.qvl --epochs ${EPOCHS} --start-tow 347400 --quiet
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quevlan-sim failed: ${rc}")
endif()
execute_process(COMMAND ${QUEVLAN} replay ${DIR}/soak/rec.qvl --rinex ${DIR}/soak/rinex --split hourly
                        --jsonl ${DIR}/soak/out.jsonl
                INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 300)
if(NOT rc EQUAL 0 OR NOT out MATCHES "quevlan: ${EPOCHS} epochs")
  message(FATAL_ERROR "replay: ${rc}: ${out} ${err}")
endif()
if(NOT out MATCHES "quevlan: no live blocks")
  message(FATAL_ERROR "blocks left alive after the replay: ${out}")
endif()
file(GLOB obs ${DIR}/soak/rinex/*O.rnx)
list(LENGTH obs files)
set(total 0)
foreach(f ${obs})
  file(STRINGS ${f} epochs REGEX "^> ")
  list(LENGTH epochs n)
  math(EXPR total "${total} + ${n}")
endforeach()
if(files LESS 2 OR NOT total EQUAL EPOCHS)
  message(FATAL_ERROR "${total} epochs in ${files} observation files instead of ${EPOCHS} in two or more: ${obs}")
endif()
file(REMOVE_RECURSE ${DIR}/soak)
