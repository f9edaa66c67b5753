/*
 * Holds the client identity strings in an array indexed by Field, under one ranked mutex. The
 * script fills them by the names from FieldNames, and setHeaders copies them into callers' request
 * argument maps.
 */
#include "model/PlayerInfo.h"

const std::array<const char*, PlayerInfo::FieldCount>& PlayerInfo::FieldNames()
{
    static const std::array<const char*, FieldCount> names = {
        "clientIdentifier",
        "platform",
        "platformVersion",
        "product",
        "version",
        "device",
        "deviceName",
        "username",
    };
    return names;
}

void PlayerInfo::set(Field field, const std::string& value)
{
    std::lock_guard<RankedMutex> lock(m_lock);
    m_fields[field] = value;
}

std::string PlayerInfo::get(Field field) const
{
    std::lock_guard<RankedMutex> lock(m_lock);
    // Returns a copy, so no caller holds a reference past the lock.
    return m_fields[field];
}

void PlayerInfo::setHeaders(std::map<std::string, std::string>& map) const
{
    static const std::pair<const char*, Field> headers[] = {
        {"X-Vorn-Client-Identifier", ClientIdentifier},
        {"X-Vorn-Platform", Platform},
        {"X-Vorn-Platform-Version", PlatformVersion},
        {"X-Vorn-Product", Product},
        {"X-Vorn-Version", Version},
        {"X-Vorn-Device", Device},
        {"X-Vorn-Device-Name", DeviceName},
    };
    std::lock_guard<RankedMutex> lock(m_lock);
    // One lock covers all seven entries, so they form a consistent set even while set runs on
    // another thread.
    for (const auto& [name, field] : headers)
        map[name] = m_fields[field];
}
