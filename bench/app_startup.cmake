tavrix_bench(app_startup LIBS ui_main)
