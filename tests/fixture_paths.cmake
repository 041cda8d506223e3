# Paths of the fixture programs, handed to the tests as compile definitions.
# Each fixture adds its line here, e.g.:
#   target_compile_definitions(unit_tests PRIVATE NURV_TEST_WORKER="$<TARGET_FILE:test-worker>")
target_compile_definitions(unit_tests PRIVATE NURV_TEST_WORKER="$<TARGET_FILE:test-worker>")
add_dependencies(unit_tests test-worker)
