#pragma once

#include <cstdint>
#include <memory>

namespace audiolib {

// A processing step on a channel's float audio, run in priority order (highest first).
class Effect {
public:
    virtual ~Effect() = default;
    virtual bool setParameters(const void* params) = 0;
    virtual bool getParameters(void* params) const = 0;
    virtual void process(float* samples, int64_t frames, int channels, int rate) = 0;
    virtual void reset() { }

    static std::shared_ptr<Effect> Create(uint32_t type);

    uint32_t handle = 0;
    uint32_t type = 0;
    int priority = 0;
};

} // namespace audiolib
