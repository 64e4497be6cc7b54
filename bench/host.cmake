tavrix_bench(host LIBS host)
