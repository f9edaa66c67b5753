// Bytes from a local client to the engine's HTTP server, on loopback: the server parses them,
// hands every request to a handler that answers at once, and ends the connection when the client
// has sent everything and stopped. The server keeps serving the next client.
#include "net/AsyncHttpRequest.h"
#include "net/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HttpServer* g_server = nullptr;
int g_port = -1;

// poll() that goes on through libFuzzer's alarm signal; 0 on a timeout.
int Poll(pollfd& p, int timeoutMs)
{
    int result;
    do {
        result = ::poll(&p, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t ReadSome(int fd, char* buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int Connect()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        std::abort();
    // The server closes first, so each connection leaves a TIME_WAIT behind on its side: every
    // connection comes from another loopback address, or a thousand a second would use up the
    // ports towards the server's one address.
    static uint32_t s_next = 0;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (s_next++ % 65534 + 1));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        std::perror("bind");
        std::abort();
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(g_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // libFuzzer's timeout alarm may interrupt the call; the connection then completes on its own.
        int error = errno;
        if (error == EINTR) {
            pollfd p {fd, POLLOUT, 0};
            while (Poll(p, 10000) <= 0) { }
            socklen_t length = sizeof(error);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error != 0) {
            errno = error;
            std::perror("connect");
            std::abort();
        }
    }
    return fd;
}

// Closes with a reset: thousands of connections a second would use up the ports in TIME_WAIT.
void CloseAtOnce(int fd)
{
    linger option {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    ::close(fd);
}

// Reads until the server closes, for at most timeoutMs of silence; false on a timeout.
bool ReadToEnd(int fd, int timeoutMs)
{
    char buffer[16384];
    for (;;) {
        pollfd p {fd, POLLIN, 0};
        if (Poll(p, timeoutMs) <= 0)
            return false;
        const ssize_t n = ReadSome(fd, buffer, sizeof(buffer));
        if (n <= 0)
            return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Lives for the whole process: libFuzzer ends it with exit().
    g_server = new HttpServer();
    g_server->setRequestHandler([](const std::shared_ptr<AsyncHttpRequest>& request) {
        std::string body = request->method() + " " + request->path() + "?" + request->query();
        for (const auto& header : request->headers())
            body += "\n" + header.first + ": " + header.second;
        request->complete(200, {{"Content-Type", "text/plain"}}, body, false);
    });
    g_port = g_server->start(0);
    if (g_port <= 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = Connect();
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the server answered an error and hung up
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    const bool ended = ReadToEnd(fd, 10000);
    CloseAtOnce(fd);

    // A well-formed request on a fresh connection is still served.
    const int check = Connect();
    const char request[] = "GET /alive HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    ssize_t sentCheck;
    do {
        sentCheck = ::send(check, request, sizeof(request) - 1, MSG_NOSIGNAL);
    } while (sentCheck < 0 && errno == EINTR);
    if (sentCheck != static_cast<ssize_t>(sizeof(request) - 1))
        __builtin_trap();
    char head[12] = {};
    size_t got = 0;
    while (got < sizeof(head)) {
        pollfd p {check, POLLIN, 0};
        if (Poll(p, 10000) <= 0) {
            std::fprintf(stderr, "no answer in 10 s on a fresh connection (the last one %s)\n",
                ended ? "was closed by the server" : "was still open after 10 s of silence");
            __builtin_trap(); // the server stopped answering
        }
        const ssize_t n = ReadSome(check, head + got, sizeof(head) - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof(head) || std::memcmp(head, "HTTP/1.1 200", 12) != 0)
        __builtin_trap();
    CloseAtOnce(check);
    return 0;
}
