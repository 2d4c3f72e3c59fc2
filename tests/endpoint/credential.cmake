# The credential that the local test endpoint accepts, read from credential.txt beside it (first
# line the access key ID, second the secret): a test-only credential, the one definition that the
# tests, the Python peer, the benchmarks and the demo share.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/credential.txt KV_ENDPOINT_CREDENTIAL LIMIT_COUNT 2)
list(GET KV_ENDPOINT_CREDENTIAL 0 KV_ENDPOINT_KEY_ID)
list(GET KV_ENDPOINT_CREDENTIAL 1 KV_ENDPOINT_SECRET)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/credential.txt)

# Gives a target the credential as KV_ENDPOINT_KEY_ID and KV_ENDPOINT_SECRET.
function(kv_use_endpoint_credential target)
  target_compile_definitions(${target} PRIVATE KV_ENDPOINT_KEY_ID="${KV_ENDPOINT_KEY_ID}"
                                               KV_ENDPOINT_SECRET="${KV_ENDPOINT_SECRET}")
endfunction()
