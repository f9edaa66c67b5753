#pragma once

#include "audiolib/audiolib.h"

#include <memory>

namespace audiolib {

class Channel;

// Registers a new channel: a decoding one stays off devices, any other goes to the
// current device, which must be initialised. Answers the handle, or 0 with the error set.
DWORD RegisterChannel(const std::shared_ptr<Channel>& channel);

// Unregisters and frees a channel (leaving its mixer first). False when unknown.
bool FreeChannel(DWORD handle);

// The live channel of a handle, or nullptr with BASS_ERROR_HANDLE set.
std::shared_ptr<Channel> LookupChannel(DWORD handle);

} // namespace audiolib
