# nlohmann/json for the Windows build: header-only, from the Debian headers (nlohmann-json3-dev).
include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
nurv_copy_host_headers(nlohmann)
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${NURV_HOST_HEADERS_DIR})
endif()
set(nlohmann_json_VERSION 3)
set(nlohmann_json_FOUND TRUE)
