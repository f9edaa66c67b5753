#pragma once

#include "audiolib/audiolib.h"

#include <functional>
#include <string>
#include <vector>

namespace audiolib_test {

// A file made by make-media.sh.
std::string Media(const std::string& name);
// A fresh path in a temporary directory.
std::string TempPath(const std::string& name);
// FFmpeg's own decode of a file to interleaved float.
std::vector<float> FfmpegDecode(const std::string& path);
// The same as raw bytes of another sample format ("s32le", ...).
std::vector<char> FfmpegDecodeAs(const std::string& path, const std::string& format);
// Points alsa-lib at the test configuration with its capture PCMs.
void UseTestAlsaConfig();
// Loads every built plug-in once.
void LoadPlugins();
// Everything a decoding channel gives until its end.
std::vector<float> DecodeAll(DWORD handle);
// Runs until predicate() holds, checking every millisecond; false after 10 s.
bool WaitFor(const std::function<bool()>& predicate);

} // namespace audiolib_test
