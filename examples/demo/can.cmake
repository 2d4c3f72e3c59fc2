target_link_libraries(kalvero-demo PRIVATE kv_can_driver)
target_compile_definitions(kalvero-demo PRIVATE
  KV_DEMO_CAN_SAMPLE_LOG="${CMAKE_CURRENT_SOURCE_DIR}/can_sample.log")
