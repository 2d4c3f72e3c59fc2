# The skevo section runs the command-line client (examples/skevo) against the local endpoint.
add_dependencies(kalvero-demo skevo)
target_compile_definitions(kalvero-demo PRIVATE KV_SKEVO_PATH="$<TARGET_FILE:skevo>")
