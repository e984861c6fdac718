# The host program holds no code of the decoder module: it reaches the
# receiver decoder only through the plug-in's interfaces, so a second copy of
# the decoder's classes (its statics and virtual tables) cannot arise.
# -DQUEVLAN=<program> [-DNM=<nm>]; skipped (SKIP printed) without nm.
set(nm_program "${NM}")
if(NOT nm_program OR NOT EXISTS "${nm_program}")
  find_program(nm_on_path NAMES nm)
  set(nm_program "${nm_on_path}")
endif()
if(NOT nm_program)
  message("SKIP: nm is not installed (binutils), the host's symbols are not checked")
  return()
endif()
execute_process(COMMAND ${nm_program} -C ${QUEVLAN} OUTPUT_VARIABLE symbols ERROR_VARIABLE error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${nm_program} could not read ${QUEVLAN} (${rc}): ${error}build quevlan first")
endif()
string(REGEX MATCHALL "[^\n]*Quevlan::[^\n]*" found "${symbols}")
list(LENGTH found count)
if(count GREATER 0)
  list(SUBLIST found 0 5 first)
  list(JOIN first "\n  " first)
  message(FATAL_ERROR "${QUEVLAN} holds ${count} symbols of the decoder module (Quevlan::), e.g.\n  ${first}\n"
                      "link the host without quevlan_module and call the decoder through the plug-in's interfaces")
endif()
