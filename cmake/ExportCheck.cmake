# cmake -DLIBRARY=<lib> -DDEF=<file.def> [-DNM=<nm>] [-DREADELF=<readelf>] [-DCOUNT=<n>]
#       -P ExportCheck.cmake
# Fails unless the library's defined dynamic symbols are exactly the names the .def file lists
# (and, with COUNT, it lists n names). See kv_add_export_test in DeliverableChecks.cmake.

# The .def names, read by the rules of kv_add_deliverable. An alias (Name=Target) is refused: the
# build exports Name only when the sources define it, so the target part would be ignored.
file(STRINGS ${DEF} lines)
set(in_exports FALSE)
set(listed "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^;")
    continue()
  endif()
  if(line MATCHES "^EXPORTS")
    set(in_exports TRUE)
    continue()
  endif()
  if(in_exports)
    if(line MATCHES "=")
      message(FATAL_ERROR "${DEF}: '${line}' is an alias, which the build does not make; "
                          "define the name in the sources and list it plainly")
    endif()
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND listed ${CMAKE_MATCH_1})
    endif()
  endif()
endforeach()
list(LENGTH listed n)
if(COUNT AND NOT n EQUAL COUNT)
  message(FATAL_ERROR "${DEF} lists ${n} exports, not ${COUNT}")
endif()

# The library's defined dynamic symbols.
set(exported "")
if(NM)
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${LIBRARY}: ${err}")
  endif()
  string(REPLACE "\n" ";" out "${out}")
  foreach(line IN LISTS out)
    if(line MATCHES "^[0-9A-Fa-f]* *[A-Za-z] ([^ @]+)")
      list(APPEND exported ${CMAKE_MATCH_1})
    endif()
  endforeach()
else()
  execute_process(COMMAND ${READELF} --dyn-syms -W ${LIBRARY}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} could not read ${LIBRARY}: ${err}")
  endif()
  string(REPLACE "\n" ";" out "${out}")
  foreach(line IN LISTS out)
    # Num: Value Size Type Bind Vis Ndx Name; defined means a section index, not UND.
    if(line MATCHES "^ *[0-9]+: [0-9a-fA-F]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK|GNU_UNIQUE) +[A-Z_]+ +([0-9]+|ABS) +([^ @]+)")
      list(APPEND exported ${CMAKE_MATCH_3})
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES exported)

set(missing ${listed})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${listed})
if(missing OR extra)
  message(FATAL_ERROR "${LIBRARY} does not export exactly its list ${DEF}:\n"
                      "  listed but not exported: ${missing}\n"
                      "  exported but not listed: ${extra}")
endif()
message(STATUS "${LIBRARY}: exactly the ${n} exports of ${DEF}")
