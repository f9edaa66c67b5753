#include "UnixSignalWatcher.h"

#include "ProcessLog.h"

#include <QSocketNotifier>
#include <QVector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// "sigwatch" names this unit in keyremote's own prefix.
#define SIGWATCH_DEBUG PROCESS_LOG(QtDebugMsg, "sigwatch")
#define SIGWATCH_TROUBLE PROCESS_TROUBLE("sigwatch")

namespace {

// Shared by every watcher of the process: the handler writes into [0], notifiers read [1].
int g_signalSockets[2] = {-1, -1};

void OnUnixSignal(int sig)
{
    const int savedErrno = errno;
    const ssize_t written = ::write(g_signalSockets[0], &sig, sizeof sig);
    (void)written; // nothing can be done about a failure inside a handler
    errno = savedErrno;
}

QString SystemErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

class UnixSignalWatcherPrivate {
public:
    QSocketNotifier* notifier = nullptr;
    QVector<int> watchedSignals;
};

UnixSignalWatcher::UnixSignalWatcher(QObject* parent)
    : QObject(parent)
    , d(new UnixSignalWatcherPrivate)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSockets) != 0) {
        SIGWATCH_TROUBLE << "UnixSignalWatcher: socketpair: " << SystemErrorText();
        return;
    }
    d->notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(d->notifier, SIGNAL(activated(int)), this, SLOT(_q_onNotify(int)));
    d->notifier->setEnabled(true);
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    delete d;
}

void UnixSignalWatcher::watchForSignal(int signal)
{
    if (d->watchedSignals.contains(signal)) {
        SIGWATCH_TROUBLE << "Already watching for signal" << ProcessLog::Gap() << signal;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = OnUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signal, &action, nullptr) != 0) {
        SIGWATCH_TROUBLE << "UnixSignalWatcher: sigaction: " << SystemErrorText();
        return;
    }
    d->watchedSignals.append(signal);
}

void UnixSignalWatcher::_q_onNotify(int fd)
{
    int sig = 0;
    if (::read(fd, &sig, sizeof sig) != static_cast<ssize_t>(sizeof sig))
        return;
    SIGWATCH_DEBUG << "Caught signal:" << ProcessLog::Gap() << QString::fromLocal8Bit(::strsignal(sig));
    emit unixSignal(sig);
}
