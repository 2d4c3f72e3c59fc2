# The panel picture is composed once per frame by tests, the demo and tools: its pixel loops
# are built for speed.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/display/panel_picture.cpp
                            PROPERTIES COMPILE_OPTIONS "-O3")
