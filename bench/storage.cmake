tavrix_bench(storage LIBS storage)
