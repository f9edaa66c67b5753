# Local HTTP server (Boost.Beast over Boost.Asio, header-only) and the script's HTTP client (libcurl).
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
target_link_libraries(tolvar_core PUBLIC Boost::headers CURL::libcurl)
# Asio's own system error category is header-only too.
target_compile_definitions(tolvar_core PUBLIC BOOST_ERROR_CODE_HEADER_ONLY BOOST_ASIO_NO_DEPRECATED)
