# The panel picture is composed once per frame by tests, the demo and tools: its pixel loops
# are built for speed (vectorised, with SSE2 on x86).
set(KV_PANEL_PICTURE_OPTIONS -O3)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$")
  list(APPEND KV_PANEL_PICTURE_OPTIONS -msse2)
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/display/panel_picture.cpp
                            PROPERTIES COMPILE_OPTIONS "${KV_PANEL_PICTURE_OPTIONS}")
