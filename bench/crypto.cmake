tavrix_bench(crypto LIBS mesh OpenSSL::Crypto)
