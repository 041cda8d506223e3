# Paths of the fixture programs, handed to the tests as compile definitions.
# Each fixture adds its line here, e.g.:
#   target_compile_definitions(unit_tests PRIVATE NURV_TEST_WORKER="$<TARGET_FILE:test-worker>")
target_compile_definitions(unit_tests PRIVATE NURV_TEST_WORKER="$<TARGET_FILE:test-worker>")
add_dependencies(unit_tests test-worker)
# Test runtime (model runtime stand-in): server library, `ollama` executable, installer.
target_link_libraries(unit_tests PRIVATE test_runtime)
target_compile_definitions(unit_tests PRIVATE
  NURV_TEST_OLLAMA="$<TARGET_FILE:test_ollama>"
  NURV_TEST_OLLAMA_DIR="$<TARGET_FILE_DIR:test_ollama>"
  NURV_TEST_INSTALLER="$<TARGET_FILE:test_installer>")
add_dependencies(unit_tests test_ollama test_installer)
if(TARGET bridge-server)
  target_compile_definitions(unit_tests PRIVATE NURV_BRIDGE_SERVER="$<TARGET_FILE:bridge-server>")
  add_dependencies(unit_tests bridge-server)
endif()
# Start-up's data folder resolution, cut off at a chosen point of the legacy copy.
target_compile_definitions(unit_tests PRIVATE NURV_LEGACY_COPY="$<TARGET_FILE:legacy-copy>")
add_dependencies(unit_tests legacy-copy)
