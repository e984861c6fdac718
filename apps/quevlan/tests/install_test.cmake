# Installs into a fresh prefix and runs the installed programs from another
# folder with an empty LD_LIBRARY_PATH: every library and the plug-in must
# come from the prefix, none from the build tree.
# Outside the build tree, so that a path into it is a fault wherever it shows.
set(tmp "$ENV{TMPDIR}")
if(NOT tmp)
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(root ${tmp}/quevlan-install-${tag})
set(prefix ${root}/prefix)
set(elsewhere ${root}/elsewhere)
file(MAKE_DIRECTORY ${elsewhere})
macro(fail text)
  file(REMOVE_RECURSE ${root})
  message(FATAL_ERROR "${text}")
endmacro()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("cmake --install failed: ${rc}: ${err}")
endif()
foreach(f bin/quevlan bin/quevlan-sim lib/quevlan/libquevlan-plugin.so lib/libquevlan-k210.so)
  if(NOT EXISTS ${prefix}/${f})
    fail("not installed: ${f}")
  endif()
endforeach()

set(run ${CMAKE_COMMAND} -E env --unset=QUEVLAN_PLUGIN LD_LIBRARY_PATH=)

# Each installed program and the plug-in resolve every library, all in the prefix.
find_program(LDD ldd)
if(LDD)
  file(GLOB libs ${prefix}/lib/*.so ${prefix}/lib/quevlan/*.so)
  foreach(f ${prefix}/bin/quevlan ${prefix}/bin/quevlan-sim ${libs})
    execute_process(COMMAND ${run} ${LDD} ${f} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(out MATCHES "not found" OR out MATCHES "${BUILD}")
      fail("${f} does not resolve its libraries in the prefix:\n${out}")
    endif()
  endforeach()
else()
  message(STATUS "ldd not found: the libraries' resolution is checked by running only")
endif()

execute_process(COMMAND ${run} ${prefix}/bin/quevlan-sim --file rec.qvl --epochs 5 --quiet
                WORKING_DIRECTORY ${elsewhere} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("installed quevlan-sim failed: ${rc}: ${err}")
endif()
# The loader names every object it maps: none may come from the build tree.
execute_process(COMMAND ${run} LD_DEBUG=files ${prefix}/bin/quevlan replay rec.qvl --rinex out
                WORKING_DIRECTORY ${elsewhere} INPUT_FILE /dev/null
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "quevlan: 5 epochs")
  fail("installed quevlan replay: ${rc}: ${out} ${err}")
endif()
if(err MATCHES "${BUILD}")
  string(REGEX MATCH "[^\n]*${BUILD}[^\n]*" line "${err}")
  fail("the installed replay loaded from the build tree: ${line}")
endif()
if(NOT err MATCHES "lib/quevlan/libquevlan-plugin.so")
  fail("the installed replay did not load the installed plug-in")
endif()
file(GLOB rinex ${elsewhere}/out/*.rnx)
if(NOT rinex)
  fail("the installed replay wrote no RINEX file")
endif()
execute_process(COMMAND ${run} ${prefix}/bin/quevlan demo --duration 3 --rinex demo
                WORKING_DIRECTORY ${elsewhere} INPUT_FILE /dev/null
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 90)
if(NOT rc EQUAL 0 OR NOT out MATCHES "quevlan: [1-9][0-9]* epochs")
  fail("installed quevlan demo: ${rc}: ${out} ${err}")
endif()
file(REMOVE_RECURSE ${root})
