# The IPC tests drive `devhost serve` over HTTP and compare against the embedded table.
if(TARGET test_ipc)
  target_link_libraries(test_ipc PRIVATE palvin_assets PkgConfig::HTTPLIB)
endif()
