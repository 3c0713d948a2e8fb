# The IPC tests drive `devhost serve` over HTTP and compare against the embedded table.
if(TARGET test_ipc)
  if(NOT TARGET PkgConfig::HTTPLIB)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  target_link_libraries(test_ipc PRIVATE palvin_assets PkgConfig::HTTPLIB)
endif()
