tavrix_bench(app_startup LIBS ui_main Qt6::Test)
