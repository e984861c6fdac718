# quevlan-sim refuses what it cannot simulate, with a message and the exit
# code of the shared table (1 input, 2 usage, 3 output), instead of aborting,
# converting out of range or reading without bound. Each case: a name, the
# exit code, a text of the message, then the arguments separated by ^.
file(REMOVE_RECURSE ${DIR}/refusals)
file(MAKE_DIRECTORY ${DIR}/refusals)
set(out ${DIR}/refusals/out.qvl)
file(WRITE ${DIR}/refusals/notes.txt "station notes\nnot a RINEX file\n")

set(cases
  "week_past_9999|2|runs past GPS week 9999|--file^${out}^--start-week^9999^--start-tow^604799"
  "last_second_ok|0|wrote 1 epochs|--file^${out}^--start-week^9999^--start-tow^604799^--epochs^1"
  "week_range|2|not in range 1 to 9999|--file^${out}^--start-week^10000"
  "position_nan|2|latitude -90 to 90|--file^${out}^--position^nan,nan,nan"
  "position_inf|2|latitude -90 to 90|--file^${out}^--position^55,inf,50"
  "met_interval_tiny|2|from 1 to 86400 s|--file^${out}^--met^--met-interval^1e-300"
  "met_interval_nan|2|from 1 to 86400 s|--file^${out}^--met^--met-interval^nan"
  "interval_nan|2|from 0.02 to 3600 s|--file^${out}^--interval^nan"
  "tow_nan|2|from 0 to 604799 s|--file^${out}^--start-tow^nan"
  "rate_nan|2|from 0 to 1|--file^${out}^--garbage-rate^nan"
  "rinex_device|1|longer than 4096 characters: not a RINEX observation file|--file^${out}^--from-rinex^/dev/zero"
  "rinex_text|1|not a RINEX file|--file^${out}^--from-rinex^${DIR}/refusals/notes.txt"
  "nav_device|1|longer than 4096 characters: not a RINEX navigation file|--file^${out}^--from-rinex^${RINEX_OBS}^/dev/zero"
  "full_disk|3|cannot write /dev/full|--file^/dev/full^--epochs^5"
  "no_folder|3|cannot write|--file^${DIR}/refusals/none/out.qvl^--epochs^5")

set(failed "")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 want)
  list(GET parts 2 pattern)
  list(GET parts 3 args)
  string(REPLACE "^" ";" args "${args}")
  if(name STREQUAL "nav_device" AND NOT EXISTS "${RINEX_OBS}")
    message(STATUS "${name}: skipped, no shared observation file")
    continue()
  endif()
  execute_process(COMMAND ${SIM} ${args} INPUT_FILE /dev/null OUTPUT_VARIABLE o ERROR_VARIABLE e
                  RESULT_VARIABLE rc TIMEOUT 60)
  string(FIND "${o}${e}" "${pattern}" at)
  if(NOT rc STREQUAL want OR at EQUAL -1)
    string(APPEND failed "${name}: exit ${rc} (want ${want}), output:\n${o}${e}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
