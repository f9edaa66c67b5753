# Lock order checks (util/RankedMutex.h): every build but a release one records the locks each thread
# holds and aborts on one taken out of rank order, so every test run checks the order. PUBLIC: the
# wrappers change size with it, so the addon, the tests and the fuzz targets must agree with the core.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(TOLVAR_LOCK_ORDER_CHECKS_DEFAULT OFF)
else()
  set(TOLVAR_LOCK_ORDER_CHECKS_DEFAULT ON)
endif()
option(TOLVAR_LOCK_ORDER_CHECKS "Check at run time that engine locks are taken in rank order"
  ${TOLVAR_LOCK_ORDER_CHECKS_DEFAULT})
if(TOLVAR_LOCK_ORDER_CHECKS)
  target_compile_definitions(tolvar_core PUBLIC TOLVAR_LOCK_ORDER_CHECKS)
endif()
