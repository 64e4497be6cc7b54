tavrix_bench(app_autosave LIBS app)
# The temporary executable folder of the storage tests holds the project.
target_sources(bench_app_autosave PRIVATE ${PROJECT_SOURCE_DIR}/tests/storage/support/TempExecutableDir.cpp)
target_include_directories(bench_app_autosave PRIVATE ${PROJECT_SOURCE_DIR}/tests/storage)
