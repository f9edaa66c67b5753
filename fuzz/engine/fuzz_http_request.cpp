// Bytes from a local client, read by the HTTP server's request parser the way a session reads
// them: in pieces, into a bounded input buffer, one request after another until the client stops
// or the parser fails. What the parser hands on must be within its limits and free of line breaks.
#include "net/HttpRequestParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The session keeps at most this much unparsed input.
constexpr size_t kMaxInputBytes = 64 * 1024;

bool HasLineBreak(boost::beast::string_view text)
{
    return text.find_first_of("\r\n") != boost::beast::string_view::npos;
}

void Check(const HttpIncomingRequest& request)
{
    const auto method = request.method_string();
    const auto target = request.target();
    if (method.empty() || target.empty() || HasLineBreak(method) || HasLineBreak(target))
        __builtin_trap();
    uint64_t held = method.size() + target.size();
    for (const auto& field : request) {
        if (field.name_string().empty() || HasLineBreak(field.name_string()) || HasLineBreak(field.value()))
            __builtin_trap();
        held += field.name_string().size() + field.value().size();
    }
    if (held > HttpRequestParser::kMaxHeaderBytes)
        __builtin_trap(); // the header cap is what bounds a request's memory
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the piece sizes, the rest is what the client sends.
    const unsigned seed = data[0];
    HttpRequestParser parser;
    std::string input;
    size_t at = 1;
    for (size_t step = 0;; ++step) {
        for (;;) {
            const size_t used = parser.put(input.data(), input.size());
            if (used > input.size())
                __builtin_trap();
            input.erase(0, used);
            parser.takeContinueRequest();
            if (parser.failed())
                return 0; // answered with an error; the session stops reading
            if (parser.complete()) {
                Check(parser.release());
                continue;
            }
            if (used == 0)
                break;
        }
        if (input.size() >= kMaxInputBytes || at == size)
            return 0;
        const size_t piece = 1 + ((seed >> (step % 8)) & 3) * 97 + (step % 5) * 4096;
        const size_t take = std::min({piece, size - at, kMaxInputBytes - input.size()});
        input.append(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }
}
