# kv_add_deliverable(NAME DEF <file.def> SOURCES ... LIBS ...)
#
# A deliverable is a shared library named after it that exports exactly the names its export
# definition lists. The .def file is the module's own export list:
#     LIBRARY Name
#     EXPORTS
#         ExportName            @1
#         Alias=ExportName      @2
# On the host a version script made from it keeps every other symbol local.
function(kv_add_deliverable name)
  cmake_parse_arguments(D "" "DEF" "SOURCES;LIBS" ${ARGN})
  get_filename_component(def ${D_DEF} ABSOLUTE)
  file(STRINGS ${def} lines)
  set(in_exports FALSE)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^;")
      continue()
    endif()
    if(line MATCHES "^EXPORTS")
      set(in_exports TRUE)
      continue()
    endif()
    if(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(script "{\n  global:\n")
  foreach(n IN LISTS names)
    string(APPEND script "    ${n};\n")
  endforeach()
  string(APPEND script "  local:\n    *;\n};\n")
  set(vs ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${vs} "${script}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})

  add_library(${name} SHARED ${D_SOURCES})
  kv_system_code(${name})
  target_link_libraries(${name} PRIVATE ${D_LIBS} kvhost)
  target_link_options(${name} PRIVATE -Wl,--version-script=${vs} -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${vs} PREFIX "lib")
  set_property(TARGET ${name} PROPERTY KV_EXPORTS "${names}")
  kv_deliverable_checks(${name} ${def} ${D_LIBS})
endfunction()
