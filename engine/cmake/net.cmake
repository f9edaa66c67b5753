# Outgoing HTTP(S) transfers of the engine: libcurl (easy and multi) with OpenSSL for TLS.
pkg_check_modules(TOLVAR_CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL REQUIRED)
target_link_libraries(tolvar_core PUBLIC PkgConfig::TOLVAR_CURL OpenSSL::SSL OpenSSL::Crypto)
