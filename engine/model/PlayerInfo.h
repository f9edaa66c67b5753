#pragma once

#include "util/RankedMutex.h"

#include <array>
#include <map>
#include <string>

// The client identity sent to media servers. Every field access takes the lock.
class PlayerInfo {
public:
    enum Field {
        ClientIdentifier,
        Platform,
        PlatformVersion,
        Product,
        Version,
        Device,
        DeviceName,
        Username,
        FieldCount
    };

    // Script-side key of each field, in field order.
    static const std::array<const char*, FieldCount>& FieldNames();

    void set(Field field, const std::string& value);
    std::string get(Field field) const;
    std::string clientIdentifier() const { return get(ClientIdentifier); }

    // Adds the "X-Vorn-" identity entries (never the username), overwriting existing keys.
    void setHeaders(std::map<std::string, std::string>& map) const;

private:
    mutable RankedMutex m_lock {LockRank::PlayerInfo, "playerInfo"};
    std::array<std::string, FieldCount> m_fields;
};
