# Replays the committed simulator recording and compares its JSON lines with
# the committed expectation. The reports' source file and line are left out:
# they change with the build tree and every edit of the decoder.
# QUEVLAN_REGENERATE=1 records anew and rewrites both files instead.
set(rec ${DATA}/replay_golden.qvl)
set(expected ${DATA}/replay_golden.jsonl)
file(REMOVE_RECURSE ${DIR}/golden)
file(MAKE_DIRECTORY ${DIR}/golden)

if("$ENV{QUEVLAN_REGENERATE}" STREQUAL "1")
  # RT27 with GPS (L2C among them) and GLONASS, met sentences and WAAS.
  execute_process(COMMAND ${SIM} --file ${rec} --epochs 20 --receiver-id 44 --seed 7 --start-week 2111
                          --start-tow 345600 --met --met-interval 5 --waas --quiet
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "quevlan-sim failed: ${rc}")
  endif()
endif()

execute_process(COMMAND ${QUEVLAN} replay ${rec} --receiver-type 44 --jsonl ${DIR}/golden/out.jsonl --quiet
                INPUT_FILE /dev/null RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "replay of ${rec}: ${rc}: ${err}")
endif()
file(READ ${DIR}/golden/out.jsonl actual)
string(REGEX REPLACE ",\"file\":\"[^\"]*\",\"line\":[0-9]+" "" actual "${actual}")

if("$ENV{QUEVLAN_REGENERATE}" STREQUAL "1")
  file(WRITE ${expected} "${actual}")
  file(SIZE ${rec} size)
  message(STATUS "wrote ${rec} (${size} bytes) and ${expected}")
  return()
endif()

file(WRITE ${DIR}/golden/actual.jsonl "${actual}")
file(STRINGS ${expected} want_lines)
file(STRINGS ${DIR}/golden/actual.jsonl got_lines)
list(LENGTH want_lines nw)
list(LENGTH got_lines ng)
if(nw EQUAL 0)
  message(FATAL_ERROR "${expected} is empty: regenerate it with QUEVLAN_REGENERATE=1")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected} ${DIR}/golden/actual.jsonl RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  # Name the first line that differs.
  set(i 0)
  while(i LESS nw AND i LESS ng)
    list(GET want_lines ${i} w)
    list(GET got_lines ${i} g)
    if(NOT w STREQUAL g)
      math(EXPR n "${i} + 1")
      message(FATAL_ERROR "line ${n} differs from ${expected}:\n  expected: ${w}\n  got:      ${g}\n"
                          "(QUEVLAN_REGENERATE=1 rewrites the expectation after an intended change)")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  message(FATAL_ERROR "${ng} lines instead of the expected ${nw} in ${expected}")
endif()
