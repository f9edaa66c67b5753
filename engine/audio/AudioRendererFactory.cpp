/*
 * The name must match "JACK" exactly; any other name, empty included, gives the library renderer.
 */
#include "audio/AudioRendererFactory.h"

#include "audio/AudioRendererBass.h"
#include "audio/AudioRendererJACK.h"

std::shared_ptr<AudioRenderer> CreateAudioRenderer(AudioRendererObserver* observer, const std::string& name,
    const std::vector<std::string>&)
{
    if (name == "JACK")
        return std::make_shared<AudioRendererJACK>(observer);
    return std::make_shared<AudioRendererBass>(observer);
}
