tavrix_bench(app LIBS app)
