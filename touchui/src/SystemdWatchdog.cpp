#include "SystemdWatchdog.h"

#include <QDebug>

#include <systemd/sd-daemon.h>

SystemdWatchdog *SystemdWatchdog::instance()
{
    static SystemdWatchdog *watchdog = new SystemdWatchdog();
    return watchdog;
}

SystemdWatchdog::SystemdWatchdog()
    : m_worker(new WorkerThread())
{
    qDebug().nospace() << "SystemdWatchdog::constructor in thread " << QThread::currentThreadId();
    m_worker->setObjectName(QStringLiteral("watchdog"));
}

SystemdWatchdog::~SystemdWatchdog()
{
    qDebug().nospace() << "SystemdWatchdog::destructor";
    // Ending the thread at a known point instead of terminating it, so it can
    // never die holding the log lock.
    m_worker->stop();
    m_worker->wait();
    delete m_worker;
}

void SystemdWatchdog::notifyReady()
{
    qDebug().nospace() << "SystemdWatchdog::notifyReady()";
    sd_notify(0, "READY=1");
    m_worker->start();
}

void SystemdWatchdog::WorkerThread::stop()
{
    QMutexLocker lock(&m_stopLock);
    m_stopRequested = true;
    m_stopped.wakeAll();
}

void SystemdWatchdog::WorkerThread::run()
{
    qDebug().nospace() << "SystemdWatchdog::WorkerThread::run()";
    QMutexLocker lock(&m_stopLock);
    while (!m_stopRequested) {
        qDebug().nospace() << "SystemdWatchdog::WorkerThread::PING";
        sd_notify(0, "WATCHDOG=1");
        m_stopped.wait(&m_stopLock, 2800);
    }
}
