# Output renderers and device manager (engine/audio): the audio library's device output, and the
# JACK client library for the JACK renderer.
pkg_check_modules(TOLVAR_JACK REQUIRED IMPORTED_TARGET jack)
target_link_libraries(tolvar_core PUBLIC audiolib PkgConfig::TOLVAR_JACK)
# alsa-lib's and libjack's own messages go to the engine's logger (audio/LibraryMessages).
pkg_check_modules(TOLVAR_ALSA REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(tolvar_core PUBLIC PkgConfig::TOLVAR_ALSA)
