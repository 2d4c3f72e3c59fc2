target_link_libraries(kalvero-demo PRIVATE Lumeno)
