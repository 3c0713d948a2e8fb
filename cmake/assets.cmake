# The embedded interface. With PALVIN_BUILD_UI the Vite project in ui/ is built (its
# node_modules come from `npm ci` in scripts/setup); without it a one-page fallback is
# embedded so that builds without npm still link. palvin_assetgen compresses the folder
# into a generated table; layer library palvin_assets (src/assets) holds it with the lookup.

add_executable(palvin_assetgen ${CMAKE_SOURCE_DIR}/tools/assetgen/main.cpp)
target_link_libraries(palvin_assetgen PRIVATE PkgConfig::BROTLI)

set(PALVIN_UI_SOURCE_DIR ${CMAKE_SOURCE_DIR}/ui)
if(PALVIN_BUILD_UI)
  # scripts/setup unpacks a registry Node into .tools/node when the system's is too old; npm
  # then runs from there, with that folder first on PATH (PALVIN_NODE_PATH, for the tests too).
  set(PALVIN_NODE_BIN_DIR ${CMAKE_SOURCE_DIR}/.tools/node/bin)
  set(PALVIN_NODE_PATH "PATH=path_list_prepend:${PALVIN_NODE_BIN_DIR}")
  if(EXISTS ${PALVIN_NODE_BIN_DIR}/npm)
    set(NPM_PROGRAM ${PALVIN_NODE_BIN_DIR}/npm CACHE FILEPATH "npm" FORCE)
  else()
    if(NPM_PROGRAM AND NOT EXISTS "${NPM_PROGRAM}")
      unset(NPM_PROGRAM CACHE)  # .tools/node was removed
    endif()
    find_program(NPM_PROGRAM npm REQUIRED)
  endif()
  if(NOT EXISTS ${PALVIN_UI_SOURCE_DIR}/node_modules)
    message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup (npm ci in ui/) or configure with -DPALVIN_BUILD_UI=OFF")
  endif()
  set(PALVIN_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
  file(GLOB_RECURSE PALVIN_UI_INPUTS CONFIGURE_DEPENDS
    ${PALVIN_UI_SOURCE_DIR}/src/*
    ${PALVIN_UI_SOURCE_DIR}/scripts/*)
  list(APPEND PALVIN_UI_INPUTS
    ${PALVIN_UI_SOURCE_DIR}/index.html
    ${PALVIN_UI_SOURCE_DIR}/package.json
    ${PALVIN_UI_SOURCE_DIR}/package-lock.json
    ${PALVIN_UI_SOURCE_DIR}/vite.config.ts
    ${PALVIN_UI_SOURCE_DIR}/tailwind.config.ts
    ${PALVIN_UI_SOURCE_DIR}/postcss.config.js
    ${PALVIN_UI_SOURCE_DIR}/tsconfig.json)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
    COMMAND ${CMAKE_COMMAND} -E env --modify ${PALVIN_NODE_PATH} PALVIN_UI_OUT_DIR=${PALVIN_UI_DIST}
            ${NPM_PROGRAM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
    WORKING_DIRECTORY ${PALVIN_UI_SOURCE_DIR}
    DEPENDS ${PALVIN_UI_INPUTS}
    COMMENT "Building the interface (npm run build)"
    VERBATIM)
  set(PALVIN_UI_DIST_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
else()
  set(PALVIN_UI_DIST ${CMAKE_SOURCE_DIR}/cmake/fallback-ui)
  set(PALVIN_UI_DIST_STAMP ${PALVIN_UI_DIST}/index.html)
endif()

set(PALVIN_ASSETS_TABLE ${CMAKE_BINARY_DIR}/generated/assets_table.cpp)
add_custom_command(
  OUTPUT ${PALVIN_ASSETS_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND palvin_assetgen ${PALVIN_UI_DIST} ${PALVIN_ASSETS_TABLE}
  DEPENDS palvin_assetgen ${PALVIN_UI_DIST_STAMP}
  COMMENT "Compressing the interface into the asset table"
  VERBATIM)

# Generated code is not held to -Werror.
set_source_files_properties(${PALVIN_ASSETS_TABLE} PROPERTIES COMPILE_OPTIONS -Wno-error)
palvin_layer(assets SOURCES ${PALVIN_ASSETS_TABLE} LIBS PkgConfig::BROTLI)
