tavrix_bench(transport LIBS mesh OpenSSL::Crypto)
# The benchmark runs the Transport on the same small store as its tests.
target_sources(bench_transport PRIVATE ${PROJECT_SOURCE_DIR}/tests/mesh/support/TestTransportDb.cpp)
target_include_directories(bench_transport PRIVATE ${PROJECT_SOURCE_DIR}/tests/mesh)
