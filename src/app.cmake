# The window-independent half of the desktop shell: start-up and shut-down, the application state,
# the command bridge with its errors, and the built-in shell configuration. The window shell and the
# test tools (bridge-server) both build on it.
file(GLOB_RECURSE app_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/app/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bridge/*.cpp)
add_library(nurv_app STATIC ${app_sources})
target_include_directories(nurv_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(nurv_app PUBLIC nurv_core nurv_config)

# The built-in configuration is header-only: config/shell_config.hpp.
add_library(nurv_config INTERFACE)
target_include_directories(nurv_config INTERFACE ${PROJECT_SOURCE_DIR})

# What the window-shell backends share: the page's addresses and the page calls (the invoke
# entry point's script, answers, calls settled once, and the script that the WebView2 window adds),
# the rule for the download folder, and when to show the page again after its process failed.
# Window-independent, so tested everywhere.
add_library(nurv_shell_common STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/download_folder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/page_address.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/page_calls.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/page_recovery.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/webview2_page.cpp)
target_include_directories(nurv_shell_common PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
