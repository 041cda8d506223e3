# The Brotli decoder for the Windows build, compiled from Debian's source package (Debian ships
# Brotli only for Linux). scripts/deps.sh fetches the sources with `apt-get source` into
# build-deps/brotli. Provides the static library brotli_decoder.
set(NURV_BROTLI_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build-deps/brotli/brotli-1.0.9
  CACHE PATH "Brotli sources for the Windows build (fetched by scripts/deps.sh)")
if(NOT EXISTS ${NURV_BROTLI_SOURCE_DIR}/c/dec/decode.c)
  message(FATAL_ERROR "Brotli sources missing in ${NURV_BROTLI_SOURCE_DIR}: run scripts/deps.sh")
endif()

file(GLOB brotli_decoder_sources CONFIGURE_DEPENDS
  ${NURV_BROTLI_SOURCE_DIR}/c/common/*.c ${NURV_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(brotli_decoder STATIC ${brotli_decoder_sources})
target_include_directories(brotli_decoder SYSTEM PUBLIC ${NURV_BROTLI_SOURCE_DIR}/c/include)
# The project's warning flags are not meant for third-party code.
set_property(TARGET brotli_decoder PROPERTY COMPILE_OPTIONS "")
