# Tests of the interface: its Vitest suite (when the interface is built) and the asset
# table checks, which run against whichever folder this build embedded.
if(PALVIN_BUILD_UI)
  add_test(NAME ui.vitest COMMAND ${NPM_PROGRAM} test --silent WORKING_DIRECTORY ${PALVIN_UI_SOURCE_DIR})
  # The playbook test asks the dev host for the finding codes the core defines.
  set_tests_properties(ui.vitest PROPERTIES TIMEOUT 300 ENVIRONMENT "PALVIN_DEVHOST=$<TARGET_FILE:devhost>"
    ENVIRONMENT_MODIFICATION "${PALVIN_NODE_PATH}")
endif()

if(TARGET test_assets)
  target_link_libraries(test_assets PRIVATE palvin_assets)
  if(PALVIN_BUILD_UI)
    set(_full 1)
  else()
    set(_full 0)
  endif()
  target_compile_definitions(test_assets PRIVATE
    PALVIN_EMBEDDED_UI_DIR="${PALVIN_UI_DIST}" PALVIN_EMBEDDED_UI_FULL=${_full})
endif()
