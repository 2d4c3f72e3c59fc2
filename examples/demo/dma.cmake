target_link_libraries(kalvero-demo PRIVATE Ferrox)
