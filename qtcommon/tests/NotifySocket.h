#pragma once

#include <QString>
#include <QStringList>

// The end of a notify socket that systemd would hold: a datagram socket bound to a
// path, read without blocking.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool isBound() const { return m_bound; }
    // Every message received so far, oldest first.
    QStringList messages();

private:
    int m_fd = -1;
    bool m_bound = false;
    QStringList m_messages;
};
