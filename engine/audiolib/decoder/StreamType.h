#pragma once

#include <cstdint>
#include <string>

namespace audiolib {

// The library's stream type for a codec in a container (0 when it has none).
uint32_t StreamTypeFor(int codecId, const std::string& formatName);

} // namespace audiolib
