# The program itself: the window shell, the tray, and nurv-worker. The backend is the target's:
# GTK 3 + WebKitGTK 4.1 with an ayatana-appindicator tray on Linux, WebView2 with a
# notification-area icon on Windows.
# On Linux the test build nurv-worker-automation is the same program with WebDriver automation
# switched on; the product binary has no such switch.

# The window icon: the PNG files of icons/, smallest first, embedded as byte strings.
set(icon_data "")
set(icon_list "")
set(icon_count 0)
# Windows takes its icon from the executable's resources (icon group 32512) instead.
set(window_icons)
if(NOT WIN32)
  set(window_icons 32x32.png 128x128.png)
endif()
foreach(icon IN LISTS window_icons)
  set(icon_file ${PROJECT_SOURCE_DIR}/icons/${icon})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/icons)
  if(EXISTS ${icon_file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon_file})
    file(READ ${icon_file} hex HEX)
    file(SIZE ${icon_file} size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(APPEND icon_data "constexpr char icon_${icon_count}[] = \"${escaped}\";\n")
    string(APPEND icon_list "std::string_view(icon_${icon_count}, ${size}), ")
    math(EXPR icon_count "${icon_count} + 1")
  endif()
endforeach()
if(icon_count EQUAL 0)
  if(NOT WIN32)
    message(WARNING "icons/ holds no 32x32.png or 128x128.png: the window and the tray have no icon")
  endif()
  set(icon_list "std::string_view()")
endif()
set(NURV_ICON_DATA "${icon_data}")
set(NURV_ICON_LIST "${icon_list}")
set(NURV_ICON_COUNT ${icon_count})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/shell/window_icons.cpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/window_icons.cpp @ONLY)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/shell_windows.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(SHELL_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1>=2.40 ayatana-appindicator3-0.1)

set(shell_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/shell_linux.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/tray_linux.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/window_icons.cpp)
foreach(variant IN ITEMS nurv_shell nurv_shell_automation)
  add_library(${variant} STATIC ${shell_sources})
  target_include_directories(${variant} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${variant} PUBLIC nurv_assets nurv_shell_common PkgConfig::SHELL_GTK)
endforeach()
target_compile_definitions(nurv_shell_automation PRIVATE NURV_SHELL_AUTOMATION=1)

# The program. main.cpp needs the window-independent half (nurv_app).
if(TARGET nurv_app)
  add_executable(nurv-worker ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(nurv-worker PRIVATE nurv_app nurv_shell)
  if(NURV_BUILD_TESTS)
    add_executable(nurv-worker-automation ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_link_libraries(nurv-worker-automation PRIVATE nurv_app nurv_shell_automation)
  endif()
endif()
