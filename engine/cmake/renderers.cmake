# Output renderers and device manager (engine/audio): the audio library's device output, and the
# JACK client library for the JACK renderer.
pkg_check_modules(TOLVAR_JACK REQUIRED IMPORTED_TARGET jack)
target_link_libraries(tolvar_core PUBLIC audiolib PkgConfig::TOLVAR_JACK)
