/*
 * Parses direct-connection URLs, whose host name spells an IPv4 or IPv6 address in dashes under a
 * configurable domain, into host, address, port and a private-network flag. The regexes for the
 * current domain are built lazily behind a ranked mutex and shared through a shared_ptr, so
 * SetDirectDomain only drops them and the next connection rebuilds them. Each connection parses
 * once, in its constructor. URLs that do not match leave host and address empty and the port 0.
 */
#include "model/NetworkConnection.h"

#include "util/Logger.h"
#include "util/RankedMutex.h"

#include <fmt/format.h>

#include <memory>
#include <regex>
#include <stdexcept>

namespace {

std::string EscapeForRegex(const std::string& text)
{
    // Compiled once and never destroyed. "$&" reinserts each special character after a backslash,
    // so "vorn.direct" becomes "vorn\.direct".
    static const auto* special = new std::regex(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, *special, R"(\$&)");
}

// The host-name patterns of one direct-connection domain, compiled once per domain: compiling them
// costs far more than matching, and every connection of every request is matched.
struct DirectPatterns {
    explicit DirectPatterns(const std::string& domain)
    {
        const std::string escaped = EscapeForRegex(domain);
        const auto flags = std::regex::ECMAScript | std::regex::icase;
        ipv4 = std::regex("^https?://((\\d+)-(\\d+)-(\\d+)-(\\d+)\\.[a-z0-9]+\\." + escaped + ")(:(\\d+))?", flags);
        // Eight groups of exactly four hex digits; the host is group 1 and the port digits are
        // group 11.
        ipv6 = std::regex("^https?://(([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{4})-"
                          "([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{4})\\.[a-z0-9]+\\."
                + escaped + ")(:(\\d+))?",
            flags);
    }
    std::regex ipv4;
    std::regex ipv6;
};

// Never destroyed, so that connections built on engine threads during exit still find it.
struct DirectDomainSetting {
    RankedMutex lock {LockRank::DirectDomain, "networkConnection.directDomain"};
    std::string domain = "vorn.direct";
    std::shared_ptr<const DirectPatterns> patterns; // for domain; made on first use
};
DirectDomainSetting& DirectDomainConfig()
{
    static auto* setting = new DirectDomainSetting();
    return *setting;
}

std::shared_ptr<const DirectPatterns> CurrentPatterns()
{
    auto& config = DirectDomainConfig();
    std::lock_guard<RankedMutex> lock(config.lock);
    // Built under the lock. Callers keep their own shared_ptr, so a domain change never frees
    // patterns still being matched.
    if (!config.patterns)
        config.patterns = std::make_shared<const DirectPatterns>(config.domain);
    return config.patterns;
}

int ToPort(const std::string& digits)
{
    const int port = std::stoi(digits);
    // Only digits reach here, so stoi can throw only out_of_range. Values above 65535 throw as
    // well, and parseDirectUrl catches both.
    if (port > 65535)
        throw std::out_of_range("port");
    return port;
}

int ToOctet(const std::string& digits)
{
    const int value = std::stoi(digits);
    if (value > 255)
        throw std::out_of_range("octet");
    return value;
}

bool IsPrivateIPv4(int a, int b)
{
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

} // namespace

NetworkConnection::NetworkConnection(const std::string& url, bool local, bool relay)
    : m_url(url)
    , m_local(local)
    , m_relay(relay)
{
    parseDirectUrl();
}

void NetworkConnection::SetDirectDomain(const std::string& domain)
{
    auto& config = DirectDomainConfig();
    std::lock_guard<RankedMutex> lock(config.lock);
    // Patterns are dropped only on an actual change; connections built earlier keep what they
    // parsed.
    if (config.domain != domain)
        config.patterns.reset();
    config.domain = domain;
}

std::string NetworkConnection::DirectDomain()
{
    auto& config = DirectDomainConfig();
    std::lock_guard<RankedMutex> lock(config.lock);
    return config.domain;
}

void NetworkConnection::parseDirectUrl()
{
    const auto patterns = CurrentPatterns();
    const std::regex& ipv4 = patterns->ipv4;
    const std::regex& ipv6 = patterns->ipv6;

    std::smatch match;
    try {
        // match_continuous and the "^" both anchor the match at the start of the URL.
        if (std::regex_search(m_url, match, ipv4, std::regex_constants::match_continuous)) {
            m_host = match[1];
            m_address = fmt::format("{}.{}.{}.{}", match[2].str(), match[3].str(), match[4].str(), match[5].str());
            m_port = match[7].matched ? ToPort(match[7]) : kDefaultDirectPort;
            // 10.x, 172.16 to 172.31 and 192.168.x count as private; the IPv6 branch never sets
            // this flag.
            m_private = IsPrivateIPv4(ToOctet(match[2]), ToOctet(match[3]));
            // Called only so that octets above 255 throw.
            ToOctet(match[4]);
            ToOctet(match[5]);
        } else if (std::regex_search(m_url, match, ipv6, std::regex_constants::match_continuous)) {
            m_host = match[1];
            m_address = fmt::format("{}:{}:{}:{}:{}:{}:{}:{}", match[2].str(), match[3].str(), match[4].str(),
                match[5].str(), match[6].str(), match[7].str(), match[8].str(), match[9].str());
            m_port = match[11].matched ? ToPort(match[11]) : kDefaultDirectPort;
        }
    } catch (const std::exception&) {
        // Fields assigned before the throw keep their values.
        Logger::Log(LogError, "Network Connection: Invalid URL: %s", m_url);
    }
}
