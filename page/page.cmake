# Builds the page into dist/ at the repository root whenever its sources change. To embed it,
# a custom command elsewhere lists `DEPENDS nurv_page ${NURV_PAGE_INDEX}` and reads the files of
# NURV_PAGE_DIST_DIR when it runs (their names carry content hashes, so list them at build time).
find_program(NURV_NPM npm REQUIRED)

set(NURV_PAGE_DIR ${CMAKE_SOURCE_DIR}/page)
set(NURV_PAGE_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(NURV_PAGE_INDEX ${NURV_PAGE_DIST_DIR}/index.html)

file(GLOB_RECURSE NURV_PAGE_SOURCES CONFIGURE_DEPENDS ${NURV_PAGE_DIR}/src/*)

# Both steps go through run-if-stale.mjs: node_modules/ and dist/ are shared by every build folder,
# and a fresh build folder skips what another one has already brought up to date.
find_program(NURV_NODE node REQUIRED)
set(run_if_stale ${NURV_NODE} ${NURV_PAGE_DIR}/scripts/run-if-stale.mjs)

# npm ci rewrites node_modules/.package-lock.json, so this reruns only when the lock file changes.
add_custom_command(
  OUTPUT ${NURV_PAGE_DIR}/node_modules/.package-lock.json
  COMMAND ${run_if_stale} node_modules/.package-lock.json package-lock.json
    -- ${NURV_NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${NURV_PAGE_DIR}
  DEPENDS ${NURV_PAGE_DIR}/package-lock.json
  COMMENT "Installing the page's npm packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${NURV_PAGE_INDEX}
  COMMAND ${run_if_stale} ${NURV_PAGE_INDEX} src index.html package.json
    node_modules/.package-lock.json vite.config.ts tsconfig.json scripts/check-dist.mjs
    -- ${NURV_NPM} run --silent build
  WORKING_DIRECTORY ${NURV_PAGE_DIR}
  DEPENDS
    ${NURV_PAGE_SOURCES}
    ${NURV_PAGE_DIR}/index.html
    ${NURV_PAGE_DIR}/package.json
    ${NURV_PAGE_DIR}/node_modules/.package-lock.json
    ${NURV_PAGE_DIR}/vite.config.ts
    ${NURV_PAGE_DIR}/tsconfig.json
    ${NURV_PAGE_DIR}/scripts/check-dist.mjs
  COMMENT "Building the page into dist/"
  VERBATIM)

add_custom_target(nurv_page ALL DEPENDS ${NURV_PAGE_INDEX})
