# cmake -DNPM=... -DSOURCE=web/ -DDEST=<build>/web -P npm-ci.cmake
# The packages go into the build tree, so that build trees do not share (and
# race on) one node_modules in the sources.
foreach(f package.json package-lock.json)
  configure_file(${SOURCE}/${f} ${DEST}/${f} COPYONLY)
endforeach()
execute_process(COMMAND ${NPM} ci --offline --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${DEST} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(STATUS "npm's cache lacks some of the web page's packages: installing them from the registry")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${DEST} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${DEST}:\n${err}\n"
      "The web page needs the packages of web/package-lock.json: connect to the npm registry "
      "or fill npm's cache (npm ci in web/ on a connected machine), or configure without node and npm.")
  endif()
endif()
