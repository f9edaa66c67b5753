/*
 * Binds a non-blocking Unix datagram socket to a path and collects the trimmed, non-empty lines of
 * every datagram read so far.
 */
#include "NotifySocket.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const QString& path)
{
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // qstrncpy cuts the path to fit sun_path and always NUL-terminates it.
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
    // True only if the socket was created and bind succeeded.
    m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

NotifySocket::~NotifySocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList NotifySocket::messages()
{
    char buffer[4096];
    ssize_t n;
    // On the non-blocking socket, recv returns -1 once the queue is empty, which ends the loop;
    // lines from earlier calls are kept.
    while ((n = ::recv(m_fd, buffer, sizeof(buffer), 0)) > 0) {
        // A datagram may carry several newline-separated assignments.
        for (const QString& line : QString::fromUtf8(buffer, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            m_messages << line.trimmed();
    }
    return m_messages;
}
