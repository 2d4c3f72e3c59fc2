# cmake -DREADELF=<readelf> -DOBJECT_LIST=<file> -DDELIVERABLE=<name> -P StaticConstructorCheck.cmake
# Fails when an object or archive named in OBJECT_LIST (one a line) has a non-empty .init_array
# or .ctors section: a static constructor in the system's own code. See DeliverableChecks.cmake.
file(STRINGS ${OBJECT_LIST} files)
set(found "")
foreach(f IN LISTS files)
  if(f STREQUAL "")
    continue()
  endif()
  execute_process(COMMAND ${READELF} -S -W ${f} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} could not read ${f}: ${err}")
  endif()
  string(REPLACE "\n" ";" out "${out}")
  set(member ${f})
  foreach(line IN LISTS out)
    if(line MATCHES "^File: (.*)$")
      set(member ${CMAKE_MATCH_1})  # an archive member
    elseif(line MATCHES "\\] +(\\.init_array[.0-9]*|\\.ctors[.0-9]*) +[A-Z_]+ +[0-9a-fA-F]+ +[0-9a-fA-F]+ +([0-9a-fA-F]+)")
      set(section ${CMAKE_MATCH_1})
      set(size ${CMAKE_MATCH_2})
      if(NOT size MATCHES "^0+$")
        list(APPEND found "${member} (${section}, 0x${size} bytes)")
      endif()
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "${DELIVERABLE}: the system's code has static constructors, which it must "
                      "not have:\n  ${found}")
endif()
