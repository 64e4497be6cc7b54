tavrix_bench(ui LIBS ui_map Qt6::Widgets)
