# Copies one header folder of the host (/usr/include/<name>) into the build folder, where the
# header-only packages for the Windows build take it from.
set(NURV_HOST_HEADERS_DIR ${CMAKE_BINARY_DIR}/host-headers)
function(nurv_copy_host_headers name)
  if(NOT EXISTS /usr/include/${name})
    message(FATAL_ERROR "/usr/include/${name} is missing: run scripts/deps.sh")
  endif()
  file(COPY /usr/include/${name} DESTINATION ${NURV_HOST_HEADERS_DIR})
endfunction()
