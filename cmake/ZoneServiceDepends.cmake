# Read by cpack (CPACK_PROJECT_CONFIG_FILE). The zone service's package holds over a thousand npm files, and
# CPack's own dependency scan runs a process per file: dpkg-shlibdeps is run here on its native modules
# alone, and what it finds joins the package's Depends.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_ZONE_SERVICE_STAGE)
  file(GLOB_RECURSE native_modules ${CPACK_ZONE_SERVICE_STAGE}/node_modules/*.node)
  if(native_modules)
    # dpkg-shlibdeps wants to run beside a debian/control, empty will do.
    set(work ${CPACK_ZONE_SERVICE_STAGE}/shlibdeps)
    file(WRITE ${work}/debian/control "")
    execute_process(COMMAND dpkg-shlibdeps -O ${native_modules} WORKING_DIRECTORY ${work}
                    OUTPUT_VARIABLE found RESULT_VARIABLE failed ERROR_VARIABLE errors)
    if(failed)
      message(FATAL_ERROR "dpkg-shlibdeps on the zone service's native modules failed: ${errors}")
    endif()
    if(found MATCHES "shlibs:Depends=([^\n]*)")
      string(APPEND CPACK_DEBIAN_ZONE_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
    endif()
  endif()
endif()
