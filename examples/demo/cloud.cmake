# The cloud section links the cloud client and starts the local test endpoint from the tree.
target_link_libraries(kalvero-demo PRIVATE Skevo)
target_compile_definitions(kalvero-demo PRIVATE
  KV_CLOUD_ENDPOINT_DIR="${PROJECT_SOURCE_DIR}/tests/endpoint")
# The credential that the local endpoint accepts, from its one definition beside the endpoint.
include(${PROJECT_SOURCE_DIR}/tests/endpoint/credential.cmake)
kv_use_endpoint_credential(kalvero-demo)
