tavrix_bench(dongle LIBS bearers platform)
