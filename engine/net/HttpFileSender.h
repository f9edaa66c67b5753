#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Sends a region of an open file on a connection's non-blocking socket: with sendfile, a
// bounded piece per turn of the loop and only as fast as the client takes it; where the
// file cannot be sent that way, through a bounded copy. Runs on the server thread.
class HttpFileSender {
public:
    using Done = std::function<void(bool ok)>;

    explicit HttpFileSender(boost::asio::ip::tcp::socket& socket);

    // Sends length bytes of fd from offset; done runs once the region is out (true) or failed
    // (false: the file ended early, the socket failed). The handlers in flight hold owner, the
    // object this sender lives in. Nothing runs done after stop().
    void send(int fd, uint64_t offset, uint64_t length, std::weak_ptr<void> owner, Done done);
    void stop() { m_stopped = true; }

private:
    void sendStep();
    void copyStep();
    void waitWritable();
    void finish(bool ok);

    boost::asio::ip::tcp::socket& m_socket;
    std::weak_ptr<void> m_owner;
    Done m_done;
    int m_fd = -1;
    uint64_t m_offset = 0;
    uint64_t m_length = 0;
    std::string m_copy; // bounded copy of file bytes where sendfile cannot be used
    bool m_sendfileFailed = false; // the file system has no sendfile: copy from now on
    bool m_stopped = false;
};
