# cmake -DLIBRARY=<lib> -DDEF=<file.def> -DLISTED=<name,name,...> [-DNM=<nm>]
#       [-DREADELF=<readelf>] [-DCOUNT=<n>] -P ExportCheck.cmake
# Fails unless the library's defined dynamic symbols are exactly LISTED, the names the build read
# from the .def file (and, with COUNT, there are n of them). See kv_add_export_test in
# DeliverableChecks.cmake.

string(REPLACE "," ";" listed "${LISTED}")
list(LENGTH listed n)
if(COUNT AND NOT n EQUAL COUNT)
  message(FATAL_ERROR "${DEF} lists ${n} exports, not ${COUNT}")
endif()

# The lines a tool prints about the library.
function(read_library_lines out)
  execute_process(COMMAND ${ARGN} ${LIBRARY} OUTPUT_VARIABLE text ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGV1} could not read ${LIBRARY}: ${err}")
  endif()
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The library's defined dynamic symbols.
set(exported "")
if(NM)
  read_library_lines(lines ${NM} -D --defined-only)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9A-Fa-f]* *[A-Za-z] ([^ @]+)")
      list(APPEND exported ${CMAKE_MATCH_1})
    endif()
  endforeach()
else()
  read_library_lines(lines ${READELF} --dyn-syms -W)
  foreach(line IN LISTS lines)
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
