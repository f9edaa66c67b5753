#pragma once

#include <cstdint>

namespace audiolib {

// Numeric library options. Unknown options are refused.
class Config {
public:
    static bool Set(uint32_t option, uint32_t value);
    static bool Known(uint32_t option);
    static uint32_t Get(uint32_t option);
};

} // namespace audiolib
