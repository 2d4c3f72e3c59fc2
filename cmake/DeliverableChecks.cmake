# Checks over each deliverable, as built:
#
# kv_deliverable_checks(<name> <def> <libs>...) is called by kv_add_deliverable. It records the
# deliverable's export list, refuses an alias in it (which the build would not make), and adds a
# step after the link that fails the build when an object of the system's own code (the
# deliverable's sources and the static libraries of the system it compiles in) has a static
# constructor: an .init_array or .ctors entry. Sanitizer builds skip that step: the sanitizers
# add a constructor of their own to every object.
#
# kv_add_export_test(<deliverable> [COUNT <n>]) adds the test exports.<deliverable>: the
# library's defined dynamic symbols are exactly the names the build read from its .def list (and,
# with COUNT, the list has n names). It reads the library with CMAKE_NM, or CMAKE_READELF when
# there is no nm, so that a cross build checks with the cross tools.
set(KV_DELIVERABLE_CHECKS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kv_deliverable_checks name def)
  set_property(TARGET ${name} PROPERTY KV_DEF_FILE ${def})
  # kv_add_deliverable exports Name of a "Name=Target" line only when the sources define Name:
  # the alias itself is never made, so such a line is refused.
  file(STRINGS ${def} aliases REGEX "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*=")
  if(aliases)
    message(FATAL_ERROR "${def}: ${aliases}: an alias, which the build does not make; define "
                        "the name in the sources and list it plainly")
  endif()
  if(KV_SANITIZE)
    return()
  endif()
  if(NOT CMAKE_READELF)
    message(FATAL_ERROR "The static-constructor check of ${name} needs readelf (CMAKE_READELF)")
  endif()
  set(archives "")
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND archives "$<TARGET_FILE:${lib}>")
      endif()
    endif()
  endforeach()
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}.system-objects)
  file(GENERATE OUTPUT ${list}
       CONTENT "$<JOIN:$<TARGET_OBJECTS:${name}>,\n>\n$<JOIN:${archives},\n>\n")
  add_custom_command(TARGET ${name} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DOBJECT_LIST=${list}
                             -DDELIVERABLE=${name}
                             -P ${KV_DELIVERABLE_CHECKS_DIR}/StaticConstructorCheck.cmake
                     VERBATIM)
endfunction()

function(kv_add_export_test deliverable)
  cmake_parse_arguments(E "" "COUNT" "" ${ARGN})
  get_property(def TARGET ${deliverable} PROPERTY KV_DEF_FILE)
  if(NOT def)
    message(FATAL_ERROR "kv_add_export_test: ${deliverable} is not a deliverable")
  endif()
  if(NOT CMAKE_NM AND NOT CMAKE_READELF)
    message(FATAL_ERROR "kv_add_export_test: neither nm nor readelf was found")
  endif()
  get_property(names TARGET ${deliverable} PROPERTY KV_EXPORTS)
  string(REPLACE ";" "," names "${names}")
  add_test(NAME exports.${deliverable}
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${deliverable}> -DDEF=${def}
                   -DLISTED=${names}
                   -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF} -DCOUNT=${E_COUNT}
                   -P ${KV_DELIVERABLE_CHECKS_DIR}/ExportCheck.cmake)
endfunction()
