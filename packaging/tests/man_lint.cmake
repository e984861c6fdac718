# The man pages as man formats them: any warning fails.
find_program(MAN_PROGRAM man)
if(NOT MAN_PROGRAM)
  message("SKIP: man is not installed")
  return()
endif()
foreach(page ${PAGES})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                          ${MAN_PROGRAM} --warnings=w -E UTF-8 -l ${DIR}/${page}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR err)
    message(FATAL_ERROR "man --warnings -l ${page}: exit ${rc}:\n${err}")
  endif()
  if(NOT out MATCHES "NAME")
    message(FATAL_ERROR "man -l ${page} formatted nothing: ${out}")
  endif()
endforeach()
