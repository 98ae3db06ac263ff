# Compiles every .cs file below DIRS (a list) into OUT with Mono's mcs.
# Arguments: MCS, OUT, TARGET (library|exe), DIRS, optional REFS (list of assemblies),
# optional STRICT (warnings are errors; off for generated proxies), optional DEFINES (list of
# conditional compilation symbols).
# Lists arrive joined with "|": a ";" would split the -D argument on the command line.
string(REPLACE "|" ";" DIRS "${DIRS}")
string(REPLACE "|" ";" REFS "${REFS}")
set(sources)
foreach(dir ${DIRS})
  file(GLOB_RECURSE found ${dir}/*.cs)
  list(SORT found)
  list(APPEND sources ${found})
endforeach()
set(flags -nologo)
if(STRICT)
  list(APPEND flags -warnaserror+)
endif()
string(REPLACE "|" ";" DEFINES "${DEFINES}")
foreach(symbol ${DEFINES})
  list(APPEND flags -define:${symbol})
endforeach()
set(references)
foreach(ref ${REFS})
  list(APPEND references -r:${ref})
endforeach()
execute_process(
  COMMAND ${MCS} ${flags} -target:${TARGET} -out:${OUT}
          ${references} ${sources}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "mcs failed for ${OUT}")
endif()
