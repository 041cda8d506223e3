# System libraries behind the platform layer, per OS.
if(WIN32)
  # bcrypt and winhttp are not among the libraries that Windows loads only from its own folder:
  # delay-loaded, so that they are looked up after the program restricted the search.
  include(${PROJECT_SOURCE_DIR}/cmake/delay_load.cmake)
  nurv_delay_load(bcrypt)
  nurv_delay_load(winhttp)
  target_link_libraries(nurv_core PUBLIC nurv_delay_bcrypt ws2_32 nurv_delay_winhttp)
else()
  find_package(PkgConfig REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(XSS IMPORTED_TARGET xscrnsaver x11)
  target_link_libraries(nurv_core PUBLIC CURL::libcurl OpenSSL::Crypto ${CMAKE_DL_LIBS})
  if(XSS_FOUND)
    target_link_libraries(nurv_core PUBLIC PkgConfig::XSS)
    target_compile_definitions(nurv_core PRIVATE NURV_HAVE_XSS=1)
  endif()
endif()
