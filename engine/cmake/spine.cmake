# Libraries of the engine's utilities, logging and model: fmt (printf-style log formatting),
# OpenSSL (SHA-256 of item identifiers), RapidJSON (header only).
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(RapidJSON QUIET)
target_link_libraries(tolvar_core PUBLIC fmt::fmt OpenSSL::Crypto)
if(RapidJSON_INCLUDE_DIRS)
  target_include_directories(tolvar_core PUBLIC ${RapidJSON_INCLUDE_DIRS})
endif()
