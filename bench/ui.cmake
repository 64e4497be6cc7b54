tavrix_bench(ui LIBS ui_main ui_map Qt6::Widgets Qt6::Test)
