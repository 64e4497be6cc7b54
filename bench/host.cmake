# The round trip runs against the simulated dongle and node of the tests.
if(NOT TARGET sim)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/sim ${CMAKE_BINARY_DIR}/bench-sim)
endif()
tavrix_bench(host LIBS host sim)
