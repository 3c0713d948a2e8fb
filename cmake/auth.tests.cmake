# The desktop keyring test: a private session bus and a throw-away keyring folder (never the
# user's), gnome-keyring unlocked with an empty line as password (an empty input makes it
# prompt instead), then the keyring case of test_auth. A second entry runs without a session bus,
# where the store must fail with an error rather than crash.
if(TARGET test_auth)
  find_program(DBUS_RUN_SESSION dbus-run-session)
  find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon)
  if(DBUS_RUN_SESSION AND GNOME_KEYRING_DAEMON)
    add_test(NAME auth_keyring
      COMMAND sh -c
        "home=$(mktemp -d) && mkdir -m 700 \"$home/run\" && trap 'rm -rf \"$home\"' EXIT && HOME=\"$home\" XDG_DATA_HOME=\"$home/data\" XDG_RUNTIME_DIR=\"$home/run\" '${DBUS_RUN_SESSION}' -- sh -c 'echo | \"$1\" --unlock --components=secrets >/dev/null && PALVIN_KEYRING_TEST=1 \"$0\" --gtest_filter=Keyring.StoresReadsReplacesAndDeletesTheSession' \"$0\" \"$1\""
        $<TARGET_FILE:test_auth> ${GNOME_KEYRING_DAEMON})
    add_test(NAME auth_keyring_absent
      COMMAND env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/palvin-no-bus PALVIN_KEYRING_TEST=0
        $<TARGET_FILE:test_auth> --gtest_filter=Keyring.MissingSecretServiceIsAStoreError)
    set_tests_properties(auth_keyring auth_keyring_absent PROPERTIES TIMEOUT 120)
  endif()
endif()
