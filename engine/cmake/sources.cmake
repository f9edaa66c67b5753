# Source streams of the audio pipeline: decoding through audiolib, and the engine's own Ogg Opus
# decoder on libopusfile.
pkg_check_modules(TOLVAR_OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
target_link_libraries(tolvar_core PUBLIC audiolib PkgConfig::TOLVAR_OPUSFILE)
