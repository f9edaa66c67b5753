/*
 * Sends one file region through the socket. send stores the region and the done callback, then
 * calls sendStep. sendStep calls sendfile on at most 512 KiB and then does one of three things: it
 * posts itself again, it waits until the socket is writable, or it switches for good to copyStep,
 * which reads with pread and writes with async_write. Each handler holds the locked owner, so the
 * object the sender lives in stays alive, and it checks m_stopped before doing anything. finish
 * hands done over once and resets m_fd.
 */
#include "net/HttpFileSender.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using boost::asio::ip::tcp;

namespace {

// One sendfile call at most: then other connections get their turn on the loop.
constexpr uint64_t kSendfileBytes = 512 * 1024;
// Where the file cannot be sent with sendfile, it is copied through a buffer this big.
constexpr uint64_t kFileCopyBytes = 64 * 1024;

} // namespace

HttpFileSender::HttpFileSender(tcp::socket& socket)
    : m_socket(socket)
{
}

void HttpFileSender::send(int fd, uint64_t offset, uint64_t length, std::weak_ptr<void> owner, Done done)
{
    m_fd = fd;
    m_offset = offset;
    m_length = length;
    m_owner = std::move(owner);
    m_done = std::move(done);
    sendStep();
}

void HttpFileSender::sendStep()
{
    if (m_stopped)
        return;
    if (m_sendfileFailed) {
        copyStep();
        return;
    }
    // sendfile moves this local copy forward, not the file position; m_offset is updated below
    // from the returned count.
    off_t offset = static_cast<off_t>(m_offset);
    // Example: with 2 MiB left, wanted is 512 KiB; with 100 bytes left, it is 100.
    std::size_t wanted = static_cast<std::size_t>(std::min(m_length, kSendfileBytes));
    ssize_t sent;
    do {
        sent = ::sendfile(m_socket.native_handle(), m_fd, &offset, wanted);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // The socket's send buffer is full, so this waits for room instead of calling sendfile
        // again at once.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitWritable();
        } else if (errno == EINVAL || errno == ENOSYS) {
            m_sendfileFailed = true; // a file system without sendfile: copy instead
            copyStep();
        } else {
            finish(false);
        }
        return;
    }
    if (sent == 0) {
        // The file ended before the length promised to the client.
        finish(false);
        return;
    }
    m_offset += static_cast<uint64_t>(sent);
    m_length -= static_cast<uint64_t>(sent);
    // Example: wanted 512 KiB, sent 200 KiB: 312 KiB stay; the short count means the socket
    // filled, so the next step waits.
    if (m_length == 0)
        finish(true);
    else if (static_cast<std::size_t>(sent) < wanted)
        waitWritable(); // the socket is full
    else
        boost::asio::post(m_socket.get_executor(), [this, owner = m_owner.lock()]() { sendStep(); }); // others first
}

void HttpFileSender::copyStep()
{
    std::size_t wanted = static_cast<std::size_t>(std::min(m_length, kFileCopyBytes));
    m_copy.resize(wanted);
    ssize_t got;
    do {
        got = ::pread(m_fd, m_copy.data(), wanted, static_cast<off_t>(m_offset));
    } while (got < 0 && errno == EINTR);
    // A zero read means the file ended before the promised length, the same case as sendfile
    // returning zero.
    if (got <= 0) {
        finish(false);
        return;
    }
    m_copy.resize(static_cast<std::size_t>(got));
    auto owner = m_owner.lock();
    // m_copy must not change while this write is in flight; copyStep runs again only from its
    // handler.
    boost::asio::async_write(m_socket, boost::asio::buffer(m_copy),
        [this, owner](const boost::system::error_code& ec, std::size_t bytes) {
            if (m_stopped)
                return;
            if (ec) {
                finish(false);
                return;
            }
            m_offset += bytes;
            m_length -= bytes;
            if (m_length == 0)
                finish(true);
            else
                copyStep();
        });
}

void HttpFileSender::waitWritable()
{
    auto owner = m_owner.lock();
    m_socket.async_wait(tcp::socket::wait_write, [this, owner](const boost::system::error_code& ec) {
        if (m_stopped)
            return;
        if (ec)
            finish(false);
        else
            sendStep();
    });
}

void HttpFileSender::finish(bool ok)
{
    // done is moved out before it runs, so a new send started from inside done stores its own
    // callback without being cleared.
    auto done = std::move(m_done);
    m_done = nullptr;
    m_fd = -1;
    if (done)
        done(ok);
}
