/*
 * Builds a new effect instance from a type constant.
 */
#include "Effect.h"

#include "CompressorEffect.h"
#include "PeakEqEffect.h"
#include "VolumeEffect.h"
#include "audiolib/audiolib.h"

namespace audiolib {

std::shared_ptr<Effect> Effect::Create(uint32_t type)
{
    switch (type) {
    case BASS_FX_VOLUME:
        return std::make_shared<VolumeEffect>();
    case BASS_FX_BFX_PEAKEQ:
        return std::make_shared<PeakEqEffect>();
    case BASS_FX_BFX_COMPRESSOR2:
        return std::make_shared<CompressorEffect>();
    default:
        // Unknown types give nullptr, so callers must check the result.
        return nullptr;
    }
}

} // namespace audiolib
