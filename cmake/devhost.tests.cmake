# The dev host's HTTP server tests (tests/devhost) run the server in their own process.
if(TARGET test_devhost AND TARGET palvin_devhost_http)
  target_link_libraries(test_devhost PRIVATE palvin_devhost_http)
endif()
