# The scripts of scripts/ read their options before doing anything (tests/scripts/options.sh).
find_program(PALVIN_BASH bash)
if(PALVIN_BASH)
  add_test(NAME scripts.options COMMAND ${PALVIN_BASH} ${CMAKE_SOURCE_DIR}/tests/scripts/options.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(scripts.options PROPERTIES TIMEOUT 120)
endif()
