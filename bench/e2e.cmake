if(TARGET sim AND TARGET host)
  tavrix_bench(e2e LIBS host sim)
  # The end-to-end tests' harness: the host on the simulated dongle and nodes.
  target_sources(bench_e2e PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/support/E2eMesh.cpp)
  target_include_directories(bench_e2e PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
endif()
