# Browser end-to-end tests: each tests/e2e/*.test.ts file is one ctest entry that starts the
# dev host (with the interface this build embedded), a fixture site and headless Chromium.
# They need the real interface, so they exist only in builds with PALVIN_BUILD_UI.
if(PALVIN_BUILD_UI)
  set(PALVIN_E2E_DIR ${CMAKE_SOURCE_DIR}/tests/e2e)
  # scripts/run installs no browser-test packages: then these tests are left out.
  if(NOT EXISTS ${PALVIN_E2E_DIR}/node_modules)
    message(STATUS "tests/e2e/node_modules is missing: the browser tests are left out (scripts/setup installs them)")
    return()
  endif()
  find_program(PALVIN_CHROMIUM chromium PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT PALVIN_CHROMIUM)
    message(FATAL_ERROR "chromium is missing: run scripts/setup (Debian package chromium)")
  endif()
  file(GLOB PALVIN_E2E_FILES CONFIGURE_DEPENDS ${PALVIN_E2E_DIR}/*.test.ts)
  foreach(file ${PALVIN_E2E_FILES})
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "\\.test\\.ts$" "" name ${name})
    add_test(NAME e2e.${name} COMMAND ${NPM_PROGRAM} test --silent -- ${file} WORKING_DIRECTORY ${PALVIN_E2E_DIR})
    set_tests_properties(e2e.${name} PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "PALVIN_DEVHOST=$<TARGET_FILE:devhost>;PALVIN_CHROMIUM=${PALVIN_CHROMIUM}"
      ENVIRONMENT_MODIFICATION "${PALVIN_NODE_PATH}")
  endforeach()
endif()
