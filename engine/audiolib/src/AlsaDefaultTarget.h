#pragma once

#include <string>
#include <vector>

namespace audiolib {

// Works out which of the listed ALSA PCMs the "default" PCM plays to, from the ALSA
// configuration: an alias or the slave of a plug-like PCM (followed a few steps), or the
// card's own default when "default" is the system one.
class AlsaDefaultTarget {
public:
    // The name among `listed` that "default" ends up on, or "" when it cannot be told.
    static std::string Find(const std::vector<std::string>& listed);
};

} // namespace audiolib
