# The upload runs against the simulated dongle and device of the tests.
if(TARGET ota)
  if(NOT TARGET sim)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/sim ${CMAKE_BINARY_DIR}/bench-sim)
  endif()
  tavrix_bench(ota LIBS ota sim)
endif()
