# The page's files built into the executable.
#
# The host tool embed_assets compresses every file of the page build (dist/) with Brotli and
# generates the asset table; it runs again whenever the page is rebuilt.
# The build fails when dist/ does not hold exactly the thirteen files the page consists of.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_executable(embed_assets
  ${PROJECT_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp
  ${PROJECT_SOURCE_DIR}/tools/embed_assets/page_files.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(NURV_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
if(TARGET nurv_page)
  # page/page.cmake rebuilds dist/ whenever the page's sources change.
  set(dist_inputs nurv_page ${NURV_PAGE_INDEX})
else()
  # No page build in this configuration: embed the dist/ that another build made.
  file(GLOB_RECURSE dist_inputs CONFIGURE_DEPENDS ${NURV_DIST_DIR}/*)
endif()

set(asset_table_source ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp)
add_custom_command(OUTPUT ${asset_table_source}
  COMMAND embed_assets ${NURV_DIST_DIR} ${asset_table_source}
  DEPENDS embed_assets ${dist_inputs}
  COMMENT "Embedding the page build"
  VERBATIM)

add_library(nurv_assets STATIC ${CMAKE_CURRENT_SOURCE_DIR}/assets/assets.cpp ${asset_table_source})
target_include_directories(nurv_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(nurv_assets PRIVATE PkgConfig::BROTLI)
