# The page (ui/) is built with Vite, and every file of its output folder becomes an entry of the
# asset table compiled into sarovel_core. A change under ui/ rebuilds the page, the table and the
# programs, in that order, so a fresh clone builds with one `cmake --build`.

set(SAROVEL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(SAROVEL_UI_DIST ${SAROVEL_UI_DIR}/dist)
set(SAROVEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(SAROVEL_ASSETS_CPP ${SAROVEL_GENERATED_DIR}/sarovel_assets.cpp)

find_program(SAROVEL_NPM npm REQUIRED)

file(GLOB_RECURSE SAROVEL_UI_SOURCES CONFIGURE_DEPENDS
  ${SAROVEL_UI_DIR}/src/* ${SAROVEL_UI_DIR}/public/*)
list(APPEND SAROVEL_UI_SOURCES
  ${SAROVEL_UI_DIR}/index.html ${SAROVEL_UI_DIR}/vite.config.ts ${SAROVEL_UI_DIR}/tsconfig.json
  ${SAROVEL_UI_DIR}/package.json)

add_custom_command(
  OUTPUT ${SAROVEL_UI_DIR}/node_modules/.package-lock.json
  COMMAND ${SAROVEL_NPM} ci --no-audit --no-fund --loglevel=error
  DEPENDS ${SAROVEL_UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${SAROVEL_UI_DIR}
  COMMENT "Installing the page's npm packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${SAROVEL_GENERATED_DIR}/ui-build.stamp
  COMMAND ${SAROVEL_NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${SAROVEL_GENERATED_DIR}/ui-build.stamp
  DEPENDS ${SAROVEL_UI_SOURCES} ${SAROVEL_UI_DIR}/node_modules/.package-lock.json
  WORKING_DIRECTORY ${SAROVEL_UI_DIR}
  COMMENT "Building the page"
  VERBATIM)

add_executable(sarovel_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_include_directories(sarovel_embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(sarovel_embed_assets PRIVATE ${SAROVEL_WARNINGS})
target_link_libraries(sarovel_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::OPENSSL)

add_custom_command(
  OUTPUT ${SAROVEL_ASSETS_CPP}
  COMMAND sarovel_embed_assets ${SAROVEL_UI_DIST} ${SAROVEL_ASSETS_CPP}
  DEPENDS sarovel_embed_assets ${SAROVEL_GENERATED_DIR}/ui-build.stamp
  COMMENT "Embedding the page's assets"
  VERBATIM)

target_sources(sarovel_core PRIVATE ${SAROVEL_ASSETS_CPP})

# The loopback server.
if(NOT TARGET PkgConfig::SAROVEL_HTTPLIB)
  pkg_check_modules(SAROVEL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
target_link_libraries(sarovel_core PUBLIC PkgConfig::SAROVEL_HTTPLIB)
