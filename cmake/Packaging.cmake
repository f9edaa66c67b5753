# Debian packages (make package, scripts/package): one per program, made by CPack's DEB generator with
# dependencies worked out by dpkg-shlibdeps. Versions come from git describe; each package carries a
# copyright file and a changelog in /usr/share/doc/<package>.

include(${CMAKE_CURRENT_LIST_DIR}/PackageVersion.cmake)
set(NORVALE_PACKAGE_MAINTAINER "Norvale endpoint team <endpoint@norvale.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(PACKAGING_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/debian)
# Filled by scripts/package: the zone service's npm runtime modules and its copyright file with theirs.
set(ZONE_SERVICE_STAGE ${CMAKE_BINARY_DIR}/zone-service)

# Installs the copyright file (copyright, or the one given) and a gzipped changelog for a package.
function(norvale_package_docs component package)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "COPYRIGHT" "")
  if(NOT arg_COPYRIGHT)
    set(arg_COPYRIGHT ${PACKAGING_DIR}/copyright)
  endif()
  set(changelog ${PACKAGING_OUT}/${package}/changelog)
  file(WRITE ${changelog} "${package} (${NORVALE_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Built from commit ${NORVALE_PACKAGE_COMMIT}.\n\n"
       " -- ${NORVALE_PACKAGE_MAINTAINER}  ${NORVALE_PACKAGE_DATE}\n")
  # -n: no name or time stamp in the gzip header, so the same commit gives the same bytes.
  execute_process(COMMAND gzip -9nf ${changelog})
  install(FILES ${arg_COPYRIGHT} ${changelog}.gz DESTINATION share/doc/${package} COMPONENT ${component})
  # Remaining lintian warnings, each with its reason.
  if(EXISTS ${PACKAGING_DIR}/${package}.lintian-overrides)
    install(FILES ${PACKAGING_DIR}/${package}.lintian-overrides DESTINATION share/lintian/overrides
            RENAME ${package} COMPONENT ${component})
  endif()
endfunction()

# Enabling a unit stays the administrator's choice; the maintainer scripts stop a unit on removal and
# remove its links on purge, and its state folder (StateDirectory=) when one is given (cmake/debian/*.in).
function(norvale_package_unit_scripts component unit)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "STATE_DIRECTORY" "")
  set(UNIT ${unit})
  set(STATE_DIRECTORY ${arg_STATE_DIRECTORY})
  string(TOUPPER ${component} upper)
  set(scripts)
  foreach(script postinst prerm postrm)
    configure_file(${PACKAGING_DIR}/${script}.in ${PACKAGING_OUT}/${component}/${script} @ONLY)
    list(APPEND scripts ${PACKAGING_OUT}/${component}/${script})
  endforeach()
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${scripts} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_STRICT_PERMISSION ON PARENT_SCOPE)
endfunction()

set(NODE_DEPENDS "nodejs (>= 20), nodejs (<< 21)")
set(CPACK_COMPONENTS_ALL)

if(TARGET tolvar)
  list(APPEND CPACK_COMPONENTS_ALL engine)
  # The Node package's own description: the engine's fields of the project's package.json.
  file(READ ${PROJECT_SOURCE_DIR}/package.json project_json)
  set(engine_json "{}")
  foreach(field name version description main types license)
    string(JSON value ERROR_VARIABLE missing GET "${project_json}" ${field})
    if(NOT missing)
      string(JSON engine_json SET "${engine_json}" ${field} "\"${value}\"")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${PACKAGING_OUT}/engine/package.json CONTENT "${engine_json}\n")
  install(FILES ${PACKAGING_OUT}/engine/package.json DESTINATION ${TOLVAR_INSTALL_DIR} COMPONENT engine)
  norvale_package_docs(engine node-tolvar)
  set(CPACK_DEBIAN_ENGINE_PACKAGE_NAME node-tolvar)
  set(CPACK_DEBIAN_ENGINE_PACKAGE_DEPENDS "${NODE_DEPENDS}")
  set(CPACK_DEBIAN_ENGINE_DESCRIPTION "audio engine of the Norvale music endpoint (Node.js addon)
tolvar plays play queues from local files and media servers: gapless joins,
crossfades and loudness ramps, a disk cache, ALSA and JACK output, a local HTTP
server and a visualizer, driven from a Node.js script (require('tolvar')).
This package holds the addon with its Node.js entry point and TypeScript
declarations, and audiolib, the engine's audio library, with its decoder
plug-ins.")

  # The zone service runs on this engine.
  list(APPEND CPACK_COMPONENTS_ALL zone)
  install(FILES ${PROJECT_SOURCE_DIR}/package.json DESTINATION ${ZONE_SERVICE_INSTALL_DIR} COMPONENT zone)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/appliance/zone-service.js
          DESTINATION ${ZONE_SERVICE_INSTALL_DIR}/appliance COMPONENT zone)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/appliance/lib DESTINATION ${ZONE_SERVICE_INSTALL_DIR}/appliance
          COMPONENT zone FILES_MATCHING PATTERN "*.js")
  install(DIRECTORY ${ZONE_SERVICE_STAGE}/node_modules DESTINATION ${ZONE_SERVICE_INSTALL_DIR} COMPONENT zone
          USE_SOURCE_PERMISSIONS)
  # require('..') from appliance/ reaches the engine through its package.json's "main": engine/index.js.
  file(RELATIVE_PATH engine_link /${ZONE_SERVICE_INSTALL_DIR} /${TOLVAR_INSTALL_DIR}/engine)
  file(MAKE_DIRECTORY ${PACKAGING_OUT}/zone)
  file(CREATE_LINK ${engine_link} ${PACKAGING_OUT}/zone/engine SYMBOLIC)
  install(FILES ${PACKAGING_OUT}/zone/engine DESTINATION ${ZONE_SERVICE_INSTALL_DIR} COMPONENT zone)
  install(FILES ${PROJECT_SOURCE_DIR}/appliance/systemd/norvale-zone.service DESTINATION ${SYSTEMD_UNIT_INSTALL_DIR}
          COMPONENT zone)
  norvale_package_docs(zone norvale-zone COPYRIGHT ${ZONE_SERVICE_STAGE}/copyright)
  norvale_package_unit_scripts(zone norvale-zone.service STATE_DIRECTORY norvale-zone)
  set(CPACK_DEBIAN_ZONE_PACKAGE_NAME norvale-zone)
  set(CPACK_DEBIAN_ZONE_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_ZONE_SERVICE_STAGE ${ZONE_SERVICE_STAGE})
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/ZoneServiceDepends.cmake)
  set(CPACK_DEBIAN_ZONE_PACKAGE_DEPENDS "node-tolvar (= ${NORVALE_PACKAGE_VERSION}), ${NODE_DEPENDS}, ffmpeg")
  set(CPACK_DEBIAN_ZONE_PACKAGE_RECOMMENDS mosquitto)
  set(CPACK_DEBIAN_ZONE_DESCRIPTION "zone service of the Norvale music endpoint
The zone service plays a music folder, or a media server's play queue, on the
tolvar engine as one zone of the endpoint, and speaks the MQTT topics that the
touch display and the key remote use. Its systemd unit, norvale-zone.service,
reads its settings from /etc/default/norvale-zone.")
endif()

if(TARGET touchui)
  list(APPEND CPACK_COMPONENTS_ALL touchui)
  norvale_package_docs(touchui touchui)
  norvale_package_unit_scripts(touchui touchui.service)
  set(CPACK_DEBIAN_TOUCHUI_PACKAGE_NAME touchui)
  # QML modules and the font its screens use are loaded at run time, out of dpkg-shlibdeps' sight.
  set(CPACK_DEBIAN_TOUCHUI_PACKAGE_DEPENDS "qml-module-qtquick2, qml-module-qtquick-controls2, \
qml-module-qtquick-templates2, qml-module-qtquick-layouts, qml-module-qtquick-window2, \
qml-module-qtgraphicaleffects, qml-module-qtqml, fonts-noto-core")
  set(CPACK_DEBIAN_TOUCHUI_PACKAGE_RECOMMENDS mosquitto)
  set(CPACK_DEBIAN_TOUCHUI_DESCRIPTION "touchscreen now-playing display of the Norvale music endpoint
touchui is the full-screen Qt Quick display of the endpoint: now playing with
cover art, transport and volume controls, zone choice, screen saver and clock,
driven over MQTT. Its systemd unit is touchui.service.")
endif()

if(TARGET keyremote)
  list(APPEND CPACK_COMPONENTS_ALL keyremote)
  norvale_package_docs(keyremote keyremote)
  norvale_package_unit_scripts(keyremote keyremote.service)
  set(CPACK_DEBIAN_KEYREMOTE_PACKAGE_NAME keyremote)
  # It reads key presses through the libinput tool.
  set(CPACK_DEBIAN_KEYREMOTE_PACKAGE_DEPENDS libinput-tools)
  set(CPACK_DEBIAN_KEYREMOTE_PACKAGE_RECOMMENDS mosquitto)
  set(CPACK_DEBIAN_KEYREMOTE_DESCRIPTION "key and infrared remote bridge of the Norvale music endpoint
keyremote turns key presses of keyboards and infrared receivers, read through
the libinput tool, into remote-control commands over MQTT. Its systemd unit is
keyremote.service.")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvale)
set(CPACK_PACKAGE_VENDOR Norvale)
set(CPACK_PACKAGE_VERSION ${NORVALE_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${NORVALE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-ins link libaudiolib.so, which ships in the engine's package beside the addon.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
include(CPack)
