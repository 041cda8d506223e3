# The Windows backend of the window shell (WebView2, notification-area icon) and the program
# nurv-worker.exe, a windowed (GUI-subsystem) executable. WebView2Loader.dll of the WebView2 SDK
# is copied beside it; the shell loads it from there at run time (no import library).
if(NOT TARGET webview2_sdk)
  message(FATAL_ERROR "the Windows program needs the WebView2 SDK (cmake/webview2.cmake)")
endif()

add_library(nurv_shell STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/shell_windows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/webview_windows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/tray_windows.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/window_icons.cpp)
target_include_directories(nurv_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(nurv_shell
  PUBLIC nurv_assets nurv_shell_common nurv_core webview2_sdk
  PRIVATE ole32 shell32 shlwapi user32 uuid)

if(TARGET nurv_app)
  add_executable(nurv-worker WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(nurv-worker PRIVATE nurv_app nurv_shell)
  add_custom_command(TARGET nurv-worker POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NURV_WEBVIEW2_LOADER_DLL}
      $<TARGET_FILE_DIR:nurv-worker>/WebView2Loader.dll
    VERBATIM)
endif()
