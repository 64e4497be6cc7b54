tavrix_bench(backup LIBS platform OpenSSL::Crypto)
