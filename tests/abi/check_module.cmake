# Checks one module file with readelf: its ELF class, exactly one defined
# dynamic symbol (the export, a function), NEEDED entries only from the
# allowed list, and a RUNPATH that names no folder of the build machine.
# cmake -DREADELF= -DMODULE= -DEXPORT= -DNEEDED=a,b -DCLASS=ELF32|ELF64 -P check_module.cmake
cmake_policy(SET CMP0057 NEW)  # IN_LIST
string(REPLACE "," ";" allowed "${NEEDED}")

execute_process(COMMAND ${READELF} -h -d --dyn-syms -W ${MODULE}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${out}")

set(problems "")
set(exports "")
set(class "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *Class: +(ELF[0-9]+)")
    set(class ${CMAKE_MATCH_1})
  elseif(line MATCHES "\\(NEEDED\\) +Shared library: \\[([^]]+)\\]")
    if(NOT CMAKE_MATCH_1 IN_LIST allowed)
      string(APPEND problems "  needs ${CMAKE_MATCH_1}\n")
    endif()
  elseif(line MATCHES "\\((RUNPATH|RPATH)\\) +Library r(un)?path: \\[([^]]*)\\]")
    string(REPLACE ":" ";" dirs "${CMAKE_MATCH_3}")
    foreach(dir IN LISTS dirs)
      if(NOT dir MATCHES "^\\$ORIGIN")
        string(APPEND problems "  searches ${dir}\n")
      endif()
    endforeach()
  # symbol rows: Num: Value Size Type Bind Vis Ndx Name
  elseif(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +([A-Z_]+) +(GLOBAL|WEAK|GNU_UNIQUE) +[A-Z]+ +([A-Z0-9]+) +([^ @]+)")
    if(NOT CMAKE_MATCH_3 STREQUAL "UND")
      list(APPEND exports "${CMAKE_MATCH_4}:${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()

if(NOT class STREQUAL CLASS)
  string(APPEND problems "  is ${class}, the build is ${CLASS}\n")
endif()
if(NOT exports STREQUAL "${EXPORT}:FUNC")
  string(APPEND problems "  exports [${exports}], not only the function ${EXPORT}\n")
endif()
if(problems)
  message(FATAL_ERROR "${MODULE}:\n${problems}")
endif()
