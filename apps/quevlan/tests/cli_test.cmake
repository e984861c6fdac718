# quevlan's front door as a user meets it: each case runs the program and
# checks its exit code, what reaches standard output and standard error.
#   check(NAME RC code ARGS ... [OUT regex] [ERR regex] [NOT_OUT regex] [NOT_ERR regex]
#         [JSON_ONLY: every line of standard output a JSON object])
set(d ${DIR}/cli)
file(REMOVE_RECURSE ${d})
file(MAKE_DIRECTORY ${d}/folder)
set(failures "")

function(check name)
  cmake_parse_arguments(C "JSON_ONLY" "RC;OUT;ERR;NOT_OUT;NOT_ERR;TIMEOUT" "ARGS" ${ARGN})
  if(NOT C_TIMEOUT)
    set(C_TIMEOUT 60)
  endif()
  execute_process(COMMAND ${QUEVLAN} ${C_ARGS} WORKING_DIRECTORY ${d} INPUT_FILE /dev/null
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT ${C_TIMEOUT})
  set(why "")
  if(NOT rc STREQUAL "${C_RC}")
    string(APPEND why " exit ${rc}, not ${C_RC};")
  endif()
  if(DEFINED C_OUT AND NOT out MATCHES "${C_OUT}")
    string(APPEND why " standard output lacks /${C_OUT}/;")
  endif()
  if(DEFINED C_ERR AND NOT err MATCHES "${C_ERR}")
    string(APPEND why " standard error lacks /${C_ERR}/;")
  endif()
  if(DEFINED C_NOT_OUT AND out MATCHES "${C_NOT_OUT}")
    string(APPEND why " standard output has /${C_NOT_OUT}/;")
  endif()
  if(DEFINED C_NOT_ERR AND err MATCHES "${C_NOT_ERR}")
    string(APPEND why " standard error has /${C_NOT_ERR}/;")
  endif()
  if(C_JSON_ONLY AND ("\n${out}" MATCHES "\n[^{]" OR NOT out MATCHES "^{"))
    string(APPEND why " standard output has lines that are not JSON;")
  endif()
  if(why)
    string(SUBSTRING "${out}" 0 800 o)
    string(SUBSTRING "${err}" 0 800 e)
    set(failures "${failures}\n${name}:${why}\n  out: ${o}\n  err: ${e}" PARENT_SCOPE)
  endif()
  set(last_out "${out}" PARENT_SCOPE)
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${SIM} --file ${d}/rec.qvl --epochs 10 --quiet RESULT_VARIABLE rc)
execute_process(COMMAND ${SIM} --file ${d}/rt17.qvl --epochs 5 --receiver-id 31 --no-satellite-data --quiet)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quevlan-sim failed: ${rc}")
endif()

# Help, version and usage errors (2), each message naming the allowed range.
check(help RC 0 ARGS --help OUT "Exit codes:\n  0  success\n  1  input error")
check(replay_help RC 0 ARGS replay --help OUT "multiples of SECONDS.*Exit codes:" NOT_OUT "--rtcm-port|--line-speed")
check(connect_help RC 0 ARGS connect --help OUT "--rtcm-port.*5  interrupted")
check(version RC 0 ARGS --version OUT "quevlan [0-9]")
check(no_command RC 2 ARGS ERR "subcommand")
check(unknown_value RC 2 ARGS replay rec.qvl --split weekly)
check(unknown_option RC 2 ARGS demo --no-such-option)
set(list "17 Quevlan K210 \\(L1/L2\\), 19 Quevlan K212 .* 68 Quevlan K400")
check(receiver_type_999 RC 2 ARGS replay rec.qvl --receiver-type 999 ERR "999 is not a receiver type offered; the types are ${list}")
check(receiver_type_0 RC 2 ARGS connect tcp:localhost:1 --receiver-type 0 ERR "the types are ${list}")
foreach(v nan 1e-300 1e308 -1 0 inf 0.01 70000)
  check(interval_${v} RC 2 ARGS replay rec.qvl --interval ${v} ERR "--interval: ${v} is not a number from 0.02 to 65535 seconds")
endforeach()
foreach(v 1e30,1,1,1,1 nan -1e30,0,0,0,0 1,1,1,1 1,1,1,1,1,1 3,0,0,0,0 1.5,0,0,0,0)
  check(tracking_${v} RC 2 ARGS connect tcp:localhost:1 --tracking-modes ${v} ERR "is not five whole numbers 0-2")
endforeach()
check(mask_91 RC 2 ARGS connect tcp:localhost:1 --elevation-mask 91 ERR "from 0 to 90 degrees")
check(mask_huge RC 2 ARGS demo --elevation-mask 1e30 ERR "from 0 to 90 degrees")
check(height_nan RC 2 ARGS connect tcp:localhost:1 --antenna-height nan ERR "from 0 to 8 metres")
check(duration_nan RC 2 ARGS demo --duration nan ERR "from 0.1 to 86400 seconds")
check(sat_65 RC 2 ARGS connect tcp:localhost:1 --enable-sat 65 ERR "1 to 64")
check(met_bits RC 2 ARGS connect tcp:localhost:1 --met 1,a,b,9600,9 ERR "--met: the data bits 9 is not a whole number from 7 to 8")
check(met_speed RC 2 ARGS connect tcp:localhost:1 --met 1,a,b,1e30 ERR "--met: the speed 1e30 is not one of 300")
check(met_port RC 2 ARGS connect tcp:localhost:1 --met -5,a,b ERR "--met: the port -5 is not a whole number from 0 to 255")
foreach(v nan,0,0 1e308,0,0 0,0,0 1,2)
  check(position_${v} RC 2 ARGS connect tcp:localhost:1 --reference-position ${v} ERR "6300 to 6400 km")
endforeach()

# Settings of a live receiver are refused by a replay, whatever their value.
foreach(o "--rtcm-port;2" "--waas" "--line-speed;9600" "--tracking-modes;1e30,1,1,1,1" "--record;x.qvl"
          "--met;1,a,b" "--elevation-mask;10" "--antenna-code;3" "--reference-position;1,2,3" "--rtcm-message;1:1;--rtcm-message;3:10")
  list(GET o 0 name)
  check(live_only${name} RC 2 ARGS replay rec.qvl ${o} ERR "${name} acts only on a live receiver and its line \\(connect, demo\\)")
endforeach()

# Input errors (1): what the file is instead of a recording.
file(WRITE ${d}/notes.txt "a few words\nof text\n")
file(WRITE ${d}/obs.rnx "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n")
file(WRITE ${d}/empty.qvl "")
check(missing RC 1 ARGS replay none.qvl ERR "cannot read none.qvl")
check(directory RC 1 ARGS replay folder ERR "folder is not a recording of receiver packets: it is a directory")
check(text RC 1 ARGS replay notes.txt ERR "it is a text file")
check(rinex RC 1 ARGS replay obs.rnx ERR "it is a RINEX file")
check(empty RC 1 ARGS replay empty.qvl ERR "it is empty" NOT_OUT "epochs")
check(sync_text RC 1 ARGS replay --sync rec.qvl notes.txt ERR "it is a text file")
# Packets but no epoch: the first packets only; epochs without the packets
# that carry the week (from the first observation packet on).
execute_process(COMMAND head -c 200 ${d}/rec.qvl OUTPUT_FILE ${d}/lead.qvl)
check(no_observations RC 1 ARGS replay lead.qvl ERR "no epoch in lead.qvl: none of its packets is an observation record")
file(READ ${d}/rt17.qvl hex HEX)
string(FIND "${hex}" "020057" at)
math(EXPR from "${at} / 2 + 1")
execute_process(COMMAND tail -c +${from} ${d}/rt17.qvl OUTPUT_FILE ${d}/noweek.qvl)
check(no_week RC 1 ARGS replay noweek.qvl --receiver-type 31
      ERR "no epoch in noweek.qvl: its epochs wait for the GPS week, which it does not carry; give --week N")

# A replay thinned to 5 s keeps the epochs on multiples of 5 s and every other block.
check(thinned RC 0 ARGS replay rec.qvl --interval 5 --jsonl thin.jsonl
      OUT "quevlan: 2 epochs .* 10 positions.*quevlan: 8 epochs between the --interval marks left out")
file(STRINGS ${d}/thin.jsonl obs REGEX "\"type\":\"obs\"")
string(REGEX MATCHALL "\"sow\":[0-9.]+" sows "${obs}")
if(NOT sows STREQUAL "\"sow\":345600.0;\"sow\":345605.0")
  set(failures "${failures}\nthinned: epochs ${sows}, not those of 345600 and 345605")
endif()
check(not_thinned RC 0 ARGS replay rec.qvl OUT "quevlan: 10 epochs" NOT_OUT "left out")
# An id plus 255 is the model on L1 only, as the selection offers 281 and 292.
check(l1_only RC 0 ARGS replay rec.qvl --receiver-type 299 OUT "quevlan: 10 epochs")

# With --jsonl - standard output carries JSON lines and nothing else.
check(jsonl_stdout RC 0 ARGS replay rec.qvl --jsonl - ERR "quevlan: 10 epochs" JSON_ONLY)
check(jsonl_sync RC 0 ARGS replay --sync rec.qvl rec.qvl --jsonl - ERR "rec.qvl:\nquevlan: 10 epochs" JSON_ONLY)
check(jsonl_demo RC 0 ARGS demo --duration 2 --rinex demo --jsonl - TIMEOUT 90
      ERR "quevlan demo: simulated receiver.*connected.*epochs" JSON_ONLY)

# Link errors (4): no device, nobody at the port.
check(no_device RC 4 ARGS connect serial:/dev/ttyNoSuchPort0 ERR "ttyNoSuchPort0")
check(refused RC 4 ARGS connect tcp:127.0.0.1:1 ERR "127.0.0.1:1")

# A live receiver on a pseudo-terminal, ended by Ctrl-C: with epochs 5, a
# receiver at another line speed (it never answers) 4 with the reason and
# without "connected".
find_program(TIMEOUT_PROGRAM timeout)
if(TIMEOUT_PROGRAM)
  foreach(c "answers;9600;5;connected; Ctrl-C ends.*quevlan: [1-9][0-9]* epochs"
            "silent;115200;4;waiting for the receiver on .* to answer.*no epoch: the receiver on .* never answered")
    list(GET c 0 name)
    list(GET c 1 speed)
    list(GET c 2 code)
    list(GET c 3 want)
    set(link ${d}/rx-${name})
    execute_process(
      COMMAND sh -c "'${SIM}' --pty --pty-link '${link}' --speed ${speed} --quiet & sim=$!
                     for i in 1 2 3 4 5 6 7 8 9 10; do [ -e '${link}' ] && break; sleep 0.2; done
                     '${TIMEOUT_PROGRAM}' --preserve-status -s INT 6 '${QUEVLAN}' connect serial:${link}:9600; rc=$?
                     kill $sim; wait $sim 2>/dev/null; exit $rc"
      WORKING_DIRECTORY ${d} INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 90)
    set(all "${out}${err}")
    if(NOT rc EQUAL ${code} OR NOT all MATCHES "${want}" OR (name STREQUAL "silent" AND all MATCHES "connected;"))
      set(failures "${failures}\nlive ${name}: exit ${rc}, not ${code}, or the messages differ:\n${out}\n${err}")
    endif()
  endforeach()
else()
  message(STATUS "timeout(1) not found: the live Ctrl-C cases are skipped")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
