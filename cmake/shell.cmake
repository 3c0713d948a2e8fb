# The application executable palvin_audit: a GTK 3 window with a WebKitGTK view showing
# the embedded interface, over the core.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# The window self test that tests/smoke drives (src/shell/smoke_hook.cpp) exists only in test
# builds (scripts/test turns it on); a build with it installs nothing.
option(PALVIN_WINDOW_SELF_TEST "Compile the window self test driven by the smoke test (never for installing)" OFF)
set(PALVIN_SHELL_EXCLUDE "")
if(NOT PALVIN_WINDOW_SELF_TEST)
  set(PALVIN_SHELL_EXCLUDE smoke_hook.cpp)
endif()
palvin_layer(shell DEPS startup ipc assets app core LIBS PkgConfig::GTK3 PkgConfig::WEBKITGTK
             EXCLUDE ${PALVIN_SHELL_EXCLUDE})
if(PALVIN_WINDOW_SELF_TEST)
  target_compile_definitions(palvin_shell PRIVATE PALVIN_WINDOW_SELF_TEST=1)
endif()

add_executable(palvin_audit ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(palvin_audit PRIVATE palvin_shell)

# Installation: the executable, a desktop entry named after the application identifier,
# and its icons in the hicolor theme.
include(GNUInstallDirs)
set(PALVIN_APP_ID zor.azuvaraveru.vadorav)
# Made in every build with the window, so that the tests check it (cmake/packaging.tests.cmake).
set(PALVIN_DESKTOP_FILE ${CMAKE_BINARY_DIR}/packaging/${PALVIN_APP_ID}.desktop)
configure_file(${CMAKE_SOURCE_DIR}/packaging/palvin-audit.desktop.in ${PALVIN_DESKTOP_FILE} @ONLY)
if(PALVIN_WINDOW_SELF_TEST)
  return()  # a test build: nothing of it is installed
endif()
install(TARGETS palvin_audit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The sign-in configuration, found as <bin>/../share/<application id>/resources/auth.json.
install(FILES ${CMAKE_SOURCE_DIR}/resources/auth.json DESTINATION ${CMAKE_INSTALL_DATADIR}/${PALVIN_APP_ID}/resources)
install(FILES ${PALVIN_DESKTOP_FILE}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon IN ITEMS "32x32;32x32.png" "128x128;128x128.png" "256x256;128x128@2x.png")
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME ${PALVIN_APP_ID}.png)
endforeach()
