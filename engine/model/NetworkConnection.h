#pragma once

#include <string>

// One way of reaching a media server: a base URL, flagged local or relay by the script. For a
// direct-connection URL (an IP address encoded in the host name under the direct-connection domain)
// it also knows the host, the address and the port, so the name never needs a DNS lookup.
class NetworkConnection {
public:
    static constexpr int kDefaultDirectPort = 32400;

    NetworkConnection(const std::string& url, bool local, bool relay);

    const std::string& url() const { return m_url; }
    bool isLocal() const { return m_local; }
    bool isRelay() const { return m_relay; }
    const std::string& host() const { return m_host; }
    const std::string& address() const { return m_address; }
    int port() const { return m_port; }
    bool isPrivate() const { return m_private; }

    // The domain under which host names encode addresses. Configuration, shared by the whole process.
    static void SetDirectDomain(const std::string& domain);
    static std::string DirectDomain();

private:
    void parseDirectUrl();

    std::string m_url;
    bool m_local = false;
    bool m_relay = false;
    std::string m_host;
    std::string m_address;
    int m_port = 0;
    bool m_private = false;
};
