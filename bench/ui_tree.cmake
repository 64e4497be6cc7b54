if(TARGET ui_tree AND TARGET sim)
  find_package(GTest REQUIRED)
  tavrix_bench(ui_tree LIBS ui_tree host sim Qt6::Widgets GTest::gtest GTest::gmock)
  # The wrapper on a model in a temporary folder, as the widget tests build it.
  file(GLOB bench_ui_tree_host_support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/host/support/*.cpp)
  target_sources(bench_ui_tree PRIVATE ${bench_ui_tree_host_support}
                 ${PROJECT_SOURCE_DIR}/tests/mesh/support/TestTransportDb.cpp)
  target_include_directories(bench_ui_tree PRIVATE ${PROJECT_SOURCE_DIR}/tests/host ${PROJECT_SOURCE_DIR}/tests/mesh)
endif()
