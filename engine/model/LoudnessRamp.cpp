/*
 * Turns ramp text into points and reads from them the time at which a given loudness is reached,
 * interpolating linearly between neighbouring points. TimeAtLevel expects the points in ascending
 * level order, and Parse keeps them in text order.
 */
#include "model/LoudnessRamp.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

bool ParseFloat(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // strtof skips leading whitespace, but the end check rejects any trailing character, so "1.5x"
    // and "1.5 " both fail.
    value = std::strtof(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size();
}

} // namespace

std::vector<RampElement> LoudnessRamp::Parse(const std::string& text)
{
    std::vector<RampElement> ramp;
    std::istringstream tokens(text);
    std::string token;
    while (std::getline(tokens, token, ';')) {
        // Level and time are split at the first space, so "-20 3.5" gives level -20 and time 3.5.
        const size_t space = token.find(' ');
        if (space == std::string::npos)
            continue;
        RampElement element;
        if (ParseFloat(token.substr(0, space), element.level) && ParseFloat(token.substr(space + 1), element.time))
            ramp.push_back(element);
    }
    return ramp;
}

float LoudnessRamp::TimeAtLevel(const std::vector<RampElement>& ramp, float level)
{
    for (size_t i = 0; i < ramp.size(); ++i) {
        const RampElement& point = ramp[i];
        if (point.level == level)
            return point.time;
        if (point.level > level) {
            // A level below the first point takes the first point's time rather than
            // extrapolating.
            if (i == 0)
                return point.time;
            const RampElement& previous = ramp[i - 1];
            // Example: points (-30, 2) and (-10, 4) at level -20 give fraction 0.5 and time 3.
            const float fraction = (level - previous.level) / (point.level - previous.level);
            return previous.time + fraction * (point.time - previous.time);
        }
    }
    return 0.0f;
}
