# The desktop file that `cmake --install` installs, checked by desktop-file-validate (Debian's
# desktop-file-utils) in builds with the window; skipped where the validator is not installed.
if(DEFINED PALVIN_DESKTOP_FILE)
  add_test(NAME packaging.desktop_file
    COMMAND sh -c "command -v desktop-file-validate >/dev/null || { echo 'desktop-file-validate is not installed: skipped'; exit 77; }; desktop-file-validate \"$1\"" sh ${PALVIN_DESKTOP_FILE})
  set_tests_properties(packaging.desktop_file PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
