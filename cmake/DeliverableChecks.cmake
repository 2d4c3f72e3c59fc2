# Checks over each deliverable, as built:
#
# kv_deliverable_checks(<name> <def> <libs>...) is called by kv_add_deliverable: it records the
# deliverable's export list for the checks below.
#
# kv_add_export_test(<deliverable> [COUNT <n>]) adds the test exports.<deliverable>: the
# library's defined dynamic symbols are exactly the names of its .def list (and, with COUNT, the
# list has n names). It reads the library with CMAKE_NM, or CMAKE_READELF when there is no nm, so
# that a cross build checks with the cross tools.
set(KV_DELIVERABLE_CHECKS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kv_deliverable_checks name def)
  set_property(TARGET ${name} PROPERTY KV_DEF_FILE ${def})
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
  add_test(NAME exports.${deliverable}
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${deliverable}> -DDEF=${def}
                   -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF} -DCOUNT=${E_COUNT}
                   -P ${KV_DELIVERABLE_CHECKS_DIR}/ExportCheck.cmake)
endfunction()
