// An EventSource stream from a script's server, fed to the parser the way the transfer delivers
// it. The same bytes cut into other pieces must give the same messages: pings (comment lines
// seen before their message is complete) are the only thing the cuts may change.
#include "net/NetworkRequestContext.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;

// As the transfer's data callback does: append a piece, then take every complete message.
Messages Feed(const std::string& stream, const std::vector<size_t>& cuts)
{
    NetworkRequestContext context(1, "GET", "http://127.0.0.1:9/events", {}, 0, "", 1000, "");
    Messages messages;
    size_t begin = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : stream.size();
        context.appendEventSourceText(stream.substr(begin, end - begin));
        begin = end;
        for (;;) {
            // Fresh names per message: the transfer lets them carry over within one piece, which
            // depends on the cuts by design; the framing of the messages must not.
            std::string event;
            std::string data;
            if (!context.parseEventSourceMessage(event, data))
                break;
            // A comment-only message is a ping when its comment arrives before its blank line.
            if (event != "ping" && !(event.empty() && data.empty()))
                messages.emplace_back(event, data);
        }
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the piece sizes, the rest is the stream.
    const unsigned seed = data[0];
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<size_t> cuts;
    for (size_t at = 0, step = 0; at < stream.size(); ++step) {
        at += 1 + ((seed >> (step % 8)) & 3) + (step % 3);
        if (at < stream.size())
            cuts.push_back(at);
    }
    if (Feed(stream, {}) != Feed(stream, cuts))
        __builtin_trap();
    return 0;
}
