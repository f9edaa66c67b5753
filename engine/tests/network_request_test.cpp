/*
 * Drives NetworkRequest and MetadataFetch against the media server that MediaServerSuite runs,
 * reaching it through a NetworkConnection built for a chosen listener. RunToEnd calls process
 * until it returns false and empties the response ring after each step and once more at the end.
 * Tests then check the status, lengths, ring offset and the server's request log. The cases cover
 * ranged starts against servers that cannot seek, error statuses and a closed port, the headers
 * sent, direct-domain host names, a full ring pausing the transfer, growable buffers, redirects,
 * fallback between connections with identity parameters, and the certificate path.
 */
#include "MediaServerSuite.h"

#include "model/MediaSource.h"
#include "model/PlayerInfo.h"
#include "net/MetadataFetch.h"
#include "net/NetworkRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class NetworkRequestTest : public MediaServerSuite {
protected:
    static std::shared_ptr<NetworkConnection> Connection(size_t listener = 0)
    {
        return std::make_shared<NetworkConnection>(s_server->url(listener), true, false);
    }

    // Steps the request to its end, moving every byte out of its ring as it arrives.
    static std::vector<uint8_t> RunToEnd(NetworkRequest& request)
    {
        std::vector<uint8_t> received;
        auto drain = [&] {
            const auto& ring = request.response();
            // The size is read before growing the vector, and data() is taken after resize because
            // resizing may move the storage; the read then fills exactly the new tail.
            const uint64_t size = ring->dataSize();
            received.resize(received.size() + size);
            ring->read(received.data() + received.size() - size, size);
        };
        while (request.process())
            drain();
        // This last drain picks up bytes delivered by the final process call, the one that
        // returned false.
        drain();
        return received;
    }
};

TEST_F(NetworkRequestTest, ServersThatCannotSeekHaveTheirLeadingBytesDropped)
{
    struct Case {
        const char* query;
        int status;
        bool noLength;
    };
    const Case cases[] = {
        {"", 206, false}, // a real range answer keeps everything
        {"?nolength=1", 206, true},
        {"?noranges=1&nolength=1", 200, true}, // whole file without a length: toss the first 1000
        {"?noranges=1", 200, false}, // whole file with its length: the same, and the length is adjusted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Start at byte 1000 of a 50000-byte body. Every case expects 49000 bytes that follow the
        // server's pattern from position 1000, and a ring offset of 50000; for the 200 answers,
        // the first 1000 bytes of the whole file are therefore not handed on.
        NetworkRequest request(Connection(), s_server->url() + "/data/50000" + c.query, 1000, 1048576);
        const auto bytes = RunToEnd(request);
        EXPECT_EQ(request.status(), c.status);
        EXPECT_EQ(request.noLength(), c.noLength);
        // When no length was sent, contentLength is 0; otherwise it is the remaining 49000 bytes
        // rather than the full 50000.
        EXPECT_EQ(request.contentLength(), c.noLength ? 0u : 49000u);
        ASSERT_EQ(bytes.size(), 49000u);
        EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 1000), -1);
        EXPECT_EQ(request.response()->offset(), 50000u);
    }
}

TEST_F(NetworkRequestTest, FailuresEndTheTransferWithTheirStatus)
{
    struct Case {
        std::string url;
        int status;
    };
    const Case cases[] = {
        {s_server->url() + "/data/10?status=404", 404},
        {s_server->url() + "/data/10?status=503", 503},
        {s_server->url() + "/nothing-here", 404},
        {"http://127.0.0.1:" + std::to_string(MediaServerProcess::ClosedPort()) + "/data/10", -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        NetworkRequest request(Connection(), c.url, 0, 65536);
        RunToEnd(request);
        EXPECT_EQ(request.status(), c.status);
    }
}

TEST_F(NetworkRequestTest, SendsUserAgentRangeAndExtraHeaders)
{
    s_server->requestLog(true);
    NetworkRequest request(Connection(), s_server->url() + "/data/5000", 100, 65536, {{"X-Test", "yes"}});
    RunToEnd(request);
    const std::string log = s_server->requestLog();
    EXPECT_NE(log.find("\"user-agent\":\"TOLVAR/2.1\""), std::string::npos) << log;
    // A non-zero start (100) sends both an open-ended range and the indeterminate-ranges header;
    // the start-0 request below is checked for having neither.
    EXPECT_NE(log.find("\"range\":\"bytes=100-\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"x-vorn-indeterminate-ranges\":\"1\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"x-test\":\"yes\""), std::string::npos) << log;

    s_server->requestLog(true);
    NetworkRequest fromStart(Connection(), s_server->url() + "/data/5000", 0, 65536);
    RunToEnd(fromStart);
    const std::string plain = s_server->requestLog();
    EXPECT_EQ(plain.find("\"range\":\"bytes"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("indeterminate"), std::string::npos) << plain;
}

TEST_F(NetworkRequestTest, DirectConnectionHostNamesNeedNoDns)
{
    NetworkConnection::SetDirectDomain("direct.invalid");
    const std::string url = "http://127-0-0-1.f00d.direct.invalid:" + std::to_string(s_server->port());
    auto connection = std::make_shared<NetworkConnection>(url, true, false);
    ASSERT_EQ(connection->address(), "127.0.0.1");
    NetworkRequest request(connection, url + "/data/3000", 0, 65536);
    const auto bytes = RunToEnd(request);
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(bytes.size(), 3000u);

    // The same name without the resolve entry cannot be looked up.
    NetworkRequest unresolved(nullptr, url + "/data/3000", 0, 65536);
    RunToEnd(unresolved);
    EXPECT_EQ(unresolved.status(), -static_cast<int>(CURLE_COULDNT_RESOLVE_HOST));
}

TEST_F(NetworkRequestTest, AFullRingPausesTheTransferUntilSpaceIsFreed)
{
    const uint64_t capacity = 262144;
    NetworkRequest request(Connection(), s_server->url() + "/data/1500000", 0, capacity);
    // Without a reader the ring fills and the transfer waits instead of buffering more.
    for (int i = 0; i < 50 && request.response()->freeSize() > 16384; ++i)
        ASSERT_TRUE(request.process());
    EXPECT_LE(request.response()->freeSize(), 16384u);
    // Another step with the ring nearly full still returns true, and the ring holds no more than
    // its capacity.
    EXPECT_TRUE(request.process());
    EXPECT_LE(request.response()->dataSize(), capacity);

    const auto rest = RunToEnd(request);
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.response()->offset(), 1500000u);
    // Nothing was read before RunToEnd, so the drained bytes start at position 0 and the final
    // offset of 1500000 means the whole file passed through the ring.
    EXPECT_EQ(MediaServerProcess::PatternMismatch(rest.data(), rest.size(), 0), -1);
}

TEST_F(NetworkRequestTest, GrowableBuffersTakeAWholeAnswer)
{
    // The trailing true asks for a growable buffer, so fetchData returns all 300000 bytes even
    // though the capacity given is 65536.
    NetworkRequest request(Connection(), s_server->url() + "/data/300000", 0, 65536, {}, true);
    std::string body;
    ASSERT_TRUE(request.fetchData(body));
    ASSERT_EQ(body.size(), 300000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 0), -1);

    NetworkRequest failing(Connection(), s_server->url() + "/data/10?status=500", 0, 65536, {}, true);
    // A 500 answer makes fetchData return false.
    EXPECT_FALSE(failing.fetchData(body));
}

TEST_F(NetworkRequestTest, RedirectsAreReportedNotFollowed)
{
    NetworkRequest request(Connection(), s_server->url() + "/data/100?redirect=1", 0, 65536);
    RunToEnd(request);
    EXPECT_TRUE(request.redirected());
    EXPECT_EQ(request.redirectUrl(), s_server->url() + "/data/100");
}

TEST_F(NetworkRequestTest, FetchSendsIdentityAndFallsBackToAWorkingConnection)
{
    const std::string document = R"({"MediaContainer":{"size":0}})";
    MediaServerProcess::Put(s_server->url() + "/_control/doc?path=/playQueues/7", document);
    auto info = std::make_shared<PlayerInfo>();
    info->set(PlayerInfo::Product, "Tolvar Test");

    auto dead =
        std::make_shared<NetworkConnection>("http://127.0.0.1:" + std::to_string(MediaServerProcess::ClosedPort()),
            false, false);
    // The dead connection is listed first and listener 1 second; getting the document back
    // therefore shows that Get moved on to the working one.
    MediaSource source("server://abc/provider", "secret", "1.0", {dead, Connection(1)});

    s_server->requestLog(true);
    // tooLarge starts as true so that the check below shows Get cleared it.
    bool tooLarge = true;
    EXPECT_EQ(MetadataFetch::Get(info, source, "/playQueues/7?window=3", true, 1024, tooLarge), document);
    EXPECT_FALSE(tooLarge);
    const std::string log = s_server->requestLog();
    EXPECT_NE(log.find("\"accept\":\"application/json\""), std::string::npos) << log;
    // The identity goes in the query string, the client identifier left empty and the token taken
    // from the source.
    EXPECT_NE(log.find("window=3&X-Vorn-Client-Identifier=&"), std::string::npos) << log;
    EXPECT_NE(log.find("X-Vorn-Product=Tolvar%20Test&X-Vorn-Token=secret"), std::string::npos) << log;
    EXPECT_NE(log.find("\"method\":\"HEAD\""), std::string::npos) << "the connection test probes" << log;

    MediaSource empty("server://abc/provider", "", "", {});
    // A source with no connections gives an empty string and leaves tooLarge false.
    EXPECT_EQ(MetadataFetch::Get(info, empty, "/playQueues/7", true, 1024, tooLarge), "");
    EXPECT_FALSE(tooLarge);
}

} // namespace

namespace {

TEST_F(NetworkRequestTest, TheCertificatePathReachesEveryTransfer)
{
    // The fixture speaks plain HTTP, so TLS fails either way; a CA file that does not exist
    // fails earlier, while the library loads it.
    const std::string url = "https://127.0.0.1:" + std::to_string(s_server->port()) + "/data/10";
    // setCertPath is static and applies to requests made after it, which is why the test sets it
    // back to an empty string before the second request.
    NetworkRequest::setCertPath("/nonexistent/ca-bundle.pem");
    NetworkRequest badBundle(Connection(), url, 0, 65536);
    RunToEnd(badBundle);
    EXPECT_EQ(badBundle.status(), -static_cast<int>(CURLE_SSL_CACERT_BADFILE));

    NetworkRequest::setCertPath("");
    NetworkRequest defaultBundle(Connection(), url, 0, 65536);
    RunToEnd(defaultBundle);
    // With the default bundle the failure moves on to the handshake against the plain-HTTP server.
    EXPECT_EQ(defaultBundle.status(), -static_cast<int>(CURLE_SSL_CONNECT_ERROR));
}

} // namespace
