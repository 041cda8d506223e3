# The page's files built into the executable.
#
# The host tool embed_assets compresses every file of the page build (dist/, made by
# page/page.cmake) with Brotli and generates the asset table; it runs again whenever the page is
# rebuilt. The build fails when dist/ does not hold exactly the thirteen files the page consists
# of. The program only decompresses: it links the Brotli decoder alone.
if(CMAKE_CROSSCOMPILING)
  # The tool must run here, so it is built for this machine as a project of its own.
  include(ExternalProject)
  set(embed_assets_dir ${CMAKE_BINARY_DIR}/embed-assets-host)
  set(embed_assets ${embed_assets_dir}/embed_assets)
  ExternalProject_Add(embed_assets_host
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/embed_assets
    BINARY_DIR ${embed_assets_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${embed_assets}
    INSTALL_COMMAND "")
  set(embed_assets_deps embed_assets_host ${embed_assets})
  # cmake/mingw/brotli.cmake builds brotli_decoder from source.
  set(brotli_decoder brotli_decoder)
else()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/embed_assets ${CMAKE_BINARY_DIR}/tools/embed_assets)
  set(embed_assets $<TARGET_FILE:embed_assets>)
  set(embed_assets_deps embed_assets)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLI_DECODER REQUIRED IMPORTED_TARGET libbrotlidec)
  set(brotli_decoder PkgConfig::BROTLI_DECODER)
endif()

set(asset_table_source ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp)
add_custom_command(OUTPUT ${asset_table_source}
  COMMAND ${embed_assets} ${NURV_PAGE_DIST_DIR} ${asset_table_source}
  DEPENDS ${embed_assets_deps} nurv_page ${NURV_PAGE_INDEX}
  COMMENT "Embedding the page build"
  VERBATIM)

add_library(nurv_assets STATIC ${CMAKE_CURRENT_SOURCE_DIR}/assets/assets.cpp ${asset_table_source})
target_include_directories(nurv_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(nurv_assets PRIVATE ${brotli_decoder})
