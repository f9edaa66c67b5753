// A connection URL from the script or a server list: the direct-connection host decoding.
#include "model/NetworkConnection.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    NetworkConnection connection(url, false, false);
    // A decoded address always has its host name in the URL and a port that exists.
    if (!connection.address().empty()) {
        if (connection.host().empty() || url.find(connection.host()) == std::string::npos)
            __builtin_trap();
        if (connection.port() < 0 || connection.port() > 65535)
            __builtin_trap();
    }
    return 0;
}
