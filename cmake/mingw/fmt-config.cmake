# {fmt} for the Windows build: header-only, from the Debian headers (libfmt-dev), which include
# the implementation (fmt/format-inl.h). The headers are copied into the build folder so that the
# cross compiler does not see the rest of the host's /usr/include.
include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
nurv_copy_host_headers(fmt)
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${NURV_HOST_HEADERS_DIR}
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
set(fmt_FOUND TRUE)
