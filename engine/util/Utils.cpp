/*
 * Implements the string, URL, time and thread helpers. UrlEncode percent-encodes byte by byte,
 * AddArgsToUrl builds a query from encoded values, and CleanUtf8String runs every byte through a
 * table-driven UTF-8 automaton whose columns come from Utf8Class.
 */
#include "util/Utils.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>

namespace {

// Printable bytes that must not appear raw in a query value.
const char* ReservedReplacement(unsigned char byte)
{
    switch (byte) {
    case ' ':
        return "%20";
    case '#':
        return "%23";
    case '%':
        return "%25";
    case '&':
        return "%26";
    case '+':
        return "%2B";
    case ',':
        return "%2C";
    case '.':
        return "%2E";
    case '/':
        return "%2F";
    case ':':
        return "%3A";
    case '<':
        return "%3C";
    case '=':
        return "%3D";
    case '>':
        return "%3E";
    case '?':
        return "%3F";
    case '\\':
        return "%5C";
    default:
        return nullptr;
    }
}

const std::string kVornPrefix = "X-Vorn-";

// UTF-8 validation as a small automaton: byte -> class, (state, class) -> state.
enum Utf8State : unsigned char {
    Accept = 0,
    Reject,
    Cont1, // one continuation byte due
    Cont2, // two due
    Cont3, // three due
    AfterE0, // A0-BF, then one more
    AfterED, // 80-9F, then one more
    AfterF0, // 90-BF, then two more
    AfterF4, // 80-8F, then two more
    StateCount
};

constexpr int kClassCount = 12;

// Class numbers index the columns of kUtf8Transitions; 0xED is tested before the E1-EF range so it
// gets its own class, and C0, C1 and F5-FF fall into class 4.
unsigned char Utf8Class(unsigned char b)
{
    if (b < 0x80)
        return 0;
    if (b < 0x90)
        return 1;
    if (b < 0xA0)
        return 2;
    if (b < 0xC0)
        return 3;
    if (b < 0xC2)
        return 4;
    if (b < 0xE0)
        return 5;
    if (b == 0xE0)
        return 6;
    if (b == 0xED)
        return 8;
    if (b < 0xF0)
        return 7;
    if (b == 0xF0)
        return 9;
    if (b < 0xF4)
        return 10;
    if (b == 0xF4)
        return 11;
    return 4;
}

// Columns: ascii, 80-8F, 90-9F, A0-BF, invalid, C2-DF, E0, E1-EC/EE-EF, ED, F0, F1-F3, F4.
const unsigned char kUtf8Transitions[StateCount][kClassCount] = {
    /* Accept  */ {Accept, Reject, Reject, Reject, Reject, Cont1, AfterE0, Cont2, AfterED, AfterF0, Cont3, AfterF4},
    /* Reject  */ {Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject},
    /* Cont1   */ {Reject, Accept, Accept, Accept, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject},
    /* Cont2   */ {Reject, Cont1, Cont1, Cont1, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject},
    /* Cont3   */ {Reject, Cont2, Cont2, Cont2, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject},
    /* AfterE0 */ {Reject, Reject, Reject, Cont1, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject},
    /* AfterED */ {Reject, Cont1, Cont1, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject},
    /* AfterF0 */ {Reject, Reject, Cont2, Cont2, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject},
    /* AfterF4 */ {Reject, Cont2, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject, Reject},
};

} // namespace

// Control bytes and bytes above 0x7E become %XX in upper-case hex, reserved printable bytes take
// their fixed replacement, and the rest pass through, so "a b.c" gives "a%20b%2Ec". The reserve
// covers the worst case of three output bytes per input byte.
std::string Utils::UrlEncode(const std::string& text)
{
    std::string result;
    result.reserve(text.size() * 3);
    for (unsigned char byte : text) {
        if (byte < 0x20 || byte > 0x7E) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02hhX", byte);
            result += hex;
        } else if (const char* replacement = ReservedReplacement(byte)) {
            result += replacement;
        } else {
            result += static_cast<char>(byte);
        }
    }
    return result;
}

// Keys are written as given and only values are encoded. With {"X-Vorn-a":"2", "a":"x y",
// "b":"1"}, map order puts "X-Vorn-a" first, but the grouping yields "a=x%20y&b=1&X-Vorn-a=2".
// Empty args still append the separator.
std::string Utils::AddArgsToUrl(const std::string& url, const std::map<std::string, std::string>& args)
{
    std::string plain;
    std::string vorn;
    for (const auto& [key, value] : args) {
        std::string& group = StartsWith(key, kVornPrefix) ? vorn : plain;
        if (!group.empty())
            group += '&';
        group += key;
        group += '=';
        group += UrlEncode(value);
    }
    std::string query = plain;
    if (!vorn.empty()) {
        if (!query.empty())
            query += '&';
        query += vorn;
    }
    const char separator = url.find('?') == std::string::npos ? '?' : '&';
    return url + separator + query;
}

void Utils::CleanUtf8String(std::string& text)
{
    unsigned char state = Accept;
    size_t pending = 0; // bytes of the sequence in progress before the current one
    for (size_t i = 0; i < text.size(); ++i) {
        // A NUL is replaced before classification, so it then counts as ASCII and ends any
        // sequence in progress.
        if (text[i] == '\0')
            text[i] = '?';
        const unsigned char next = kUtf8Transitions[state][Utf8Class(static_cast<unsigned char>(text[i]))];
        if (next == Reject) {
            for (size_t j = i - pending; j <= i; ++j)
                text[j] = '?';
            state = Accept;
            pending = 0;
        } else if (next == Accept) {
            state = Accept;
            pending = 0;
        } else {
            state = next;
            ++pending;
        }
    }
    // A sequence still open at the end, such as a lone trailing 0xE2 with pending 1, is
    // overwritten too.
    for (size_t j = text.size() - pending; j < text.size(); ++j)
        text[j] = '?';
}

void Utils::GetMilliTime(int64_t& seconds, int& milliseconds)
{
    timeval now {};
    gettimeofday(&now, nullptr);
    seconds = now.tv_sec;
    // tv_usec stays below one million, so milliseconds stay within 0 to 999.
    milliseconds = static_cast<int>(now.tv_usec / 1000);
}

uint64_t Utils::GetThreadID()
{
    return static_cast<uint64_t>(pthread_self());
}

void Utils::SetThreadName(const std::string& name)
{
    // Linux keeps 16 bytes including the terminator, so "Player FFT Thread" is set as "Player FFT
    // Thre".
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

bool Utils::StartsWith(const std::string& text, const std::string& prefix)
{
    // The size check comes first, so compare never starts past the end; an empty prefix always
    // matches.
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool Utils::EndsWith(const std::string& text, const std::string& suffix)
{
    // Checking sizes first keeps text.size() - suffix.size() from wrapping below zero.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
