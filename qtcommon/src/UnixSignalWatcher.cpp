#include "UnixSignalWatcher.h"

#include "ProcessLog.h"

#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// "sigwatch" names this unit in keyremote's own prefix.
#define SIGWATCH_DEBUG PROCESS_LOG(QtDebugMsg, "sigwatch")
#define SIGWATCH_TROUBLE PROCESS_TROUBLE("sigwatch")

class UnixSignalWatcherPrivate {
public:
    explicit UnixSignalWatcherPrivate(UnixSignalWatcher* owner)
        : q(owner)
    {
    }

    UnixSignalWatcher* const q;
    QVector<int> watchedSignals;
};

namespace {

// The end of the pair that the handler writes to; -1 while no watcher lives. An atomic int
// is lock-free, so the handler may read it.
std::atomic<int> g_signalWriteSocket {-1};

void OnUnixSignal(int sig)
{
    const int fd = g_signalWriteSocket.load(std::memory_order_acquire);
    if (fd < 0)
        return;
    const int savedErrno = errno;
    const ssize_t written = ::write(fd, &sig, sizeof sig);
    (void)written; // nothing can be done about a failure inside a handler
    errno = savedErrno;
}

QString SystemErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What the watchers of the process share (main thread only): one socket pair and its
// reader, the live watchers, and for each signal taken the action it had before.
class SignalHub {
public:
    static SignalHub& Shared()
    {
        static SignalHub hub;
        return hub;
    }

    void attach(UnixSignalWatcherPrivate* watcher)
    {
        m_watchers.append(watcher);
        if (m_sockets[0] < 0)
            openPair();
    }

    void detach(UnixSignalWatcherPrivate* watcher)
    {
        m_watchers.removeAll(watcher);
        for (int sig : watcher->watchedSignals) {
            if (!isWatched(sig))
                restoreAction(sig);
        }
        if (m_watchers.isEmpty())
            closePair();
    }

    bool isWatched(int sig) const
    {
        for (const UnixSignalWatcherPrivate* watcher : m_watchers) {
            if (watcher->watchedSignals.contains(sig))
                return true;
        }
        return false;
    }

    // Installs the handler for sig unless a live watcher already did; false (with errno) on failure.
    bool takeSignal(int sig)
    {
        if (m_previousActions.contains(sig))
            return true;
        struct sigaction action = {};
        action.sa_handler = OnUnixSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous = {};
        if (::sigaction(sig, &action, &previous) != 0)
            return false;
        m_previousActions.insert(sig, previous);
        return true;
    }

private:
    void openPair()
    {
        // Non-blocking: a handler never waits on a full pair.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_sockets) != 0) {
            SIGWATCH_TROUBLE << "UnixSignalWatcher: socketpair: " << SystemErrorText();
            m_sockets[0] = m_sockets[1] = -1;
            return;
        }
        m_notifier = new QSocketNotifier(m_sockets[1], QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier,
            [this](QSocketDescriptor socket) { readSignals(socket); });
        m_notifier->setEnabled(true);
        g_signalWriteSocket.store(m_sockets[0], std::memory_order_release);
    }

    void closePair()
    {
        if (m_sockets[0] < 0)
            return;
        g_signalWriteSocket.store(-1, std::memory_order_release);
        // A notifier is not deleted inside its own signal, where a slot may have got us here.
        m_notifier->setEnabled(false);
        if (m_reading)
            m_notifier->deleteLater();
        else
            delete m_notifier;
        m_notifier = nullptr;
        ::close(m_sockets[0]);
        ::close(m_sockets[1]);
        m_sockets[0] = m_sockets[1] = -1;
    }

    void restoreAction(int sig)
    {
        const auto previous = m_previousActions.find(sig);
        if (previous == m_previousActions.end())
            return;
        ::sigaction(sig, &previous.value(), nullptr);
        m_previousActions.erase(previous);
    }

    void readSignals(int fd)
    {
        int sig = 0;
        m_reading = true;
        while (::read(fd, &sig, sizeof sig) == static_cast<ssize_t>(sizeof sig)) {
            SIGWATCH_DEBUG << "Caught signal:" << ProcessLog::Gap() << QString::fromLocal8Bit(::strsignal(sig));
            deliver(sig);
            if (m_sockets[1] != fd)
                break; // the last watcher went away in a slot
        }
        m_reading = false;
    }

    void deliver(int sig)
    {
        // A slot may destroy watchers: each is checked again before it hears the signal.
        QVector<QPointer<UnixSignalWatcher>> listeners;
        for (const UnixSignalWatcherPrivate* watcher : m_watchers) {
            if (watcher->watchedSignals.contains(sig))
                listeners.append(watcher->q);
        }
        for (const QPointer<UnixSignalWatcher>& listener : listeners) {
            if (listener && isLive(listener.data()))
                emit listener->unixSignal(sig);
        }
    }

    bool isLive(const UnixSignalWatcher* watcher) const
    {
        for (const UnixSignalWatcherPrivate* live : m_watchers) {
            if (live->q == watcher)
                return true;
        }
        return false;
    }

    int m_sockets[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    bool m_reading = false;
    QVector<UnixSignalWatcherPrivate*> m_watchers;
    QHash<int, struct sigaction> m_previousActions;
};

} // namespace

UnixSignalWatcher::UnixSignalWatcher(QObject* parent)
    : QObject(parent)
    , d(new UnixSignalWatcherPrivate(this))
{
    SignalHub::Shared().attach(d);
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    SignalHub::Shared().detach(d);
    delete d;
}

void UnixSignalWatcher::watchForSignal(int signal)
{
    if (d->watchedSignals.contains(signal)) {
        SIGWATCH_TROUBLE << "Already watching for signal" << ProcessLog::Gap() << signal;
        return;
    }
    if (!SignalHub::Shared().takeSignal(signal)) {
        SIGWATCH_TROUBLE << "UnixSignalWatcher: sigaction: " << SystemErrorText();
        return;
    }
    d->watchedSignals.append(signal);
}
