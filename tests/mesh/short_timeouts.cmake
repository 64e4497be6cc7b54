# Read by ctest after the discovered mesh tests: a suite whose fault shows as a
# hang fails after 30 seconds instead of the run's overall limit.
foreach(test IN LISTS mesh_tests_TESTS)
  if(test MATCHES "^TimerCaptureReentry\\.")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 30)
  endif()
endforeach()
