# Window smoke test: the real application under Xvfb (see tests/smoke/run_smoke.py), in
# builds with the window self test (PALVIN_WINDOW_SELF_TEST). Its screenshot and log go to
# build/artifacts/.
if(TARGET palvin_audit AND NOT PALVIN_WINDOW_SELF_TEST)
  message(STATUS "The window smoke test needs -DPALVIN_WINDOW_SELF_TEST=ON: not registered")
elseif(TARGET palvin_audit)
  find_program(XVFB_RUN xvfb-run)
  find_package(Python3 COMPONENTS Interpreter)
  if(XVFB_RUN AND Python3_Interpreter_FOUND)
    add_test(NAME smoke.window
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1080x24"
              ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/smoke/run_smoke.py
              $<TARGET_FILE:palvin_audit> ${CMAKE_BINARY_DIR}/artifacts $<TARGET_FILE:devhost>)
    set_tests_properties(smoke.window PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  else()
    message(WARNING "xvfb-run or python3 missing: the window smoke test is not registered")
  endif()
endif()
