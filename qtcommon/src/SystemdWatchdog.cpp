/*
 * Keeps one lazily created watchdog object. notifyReady() sends READY=1 and starts a 2800 ms
 * timer, and each timeout sends WATCHDOG=1 from the creating thread's event loop.
 */
#include "SystemdWatchdog.h"

#include "ProcessLog.h"

#include <QThread>
#include <QTimer>

#include <systemd/sd-daemon.h>

#define WATCHDOG_DEBUG PROCESS_LOG(QtDebugMsg, "systemdwatchdog")

SystemdWatchdog* SystemdWatchdog::instance()
{
    // The object is created on the first call, in the calling thread, whose event loop will then
    // run the timer.
    static SystemdWatchdog* watchdog = new SystemdWatchdog();
    return watchdog;
}

SystemdWatchdog::SystemdWatchdog()
    : m_timer(new QTimer(this))
{
    WATCHDOG_DEBUG << "SystemdWatchdog::constructor in thread" << ProcessLog::Gap() << QThread::currentThreadId();
    // The timer is only set up here; no ping is sent before notifyReady().
    m_timer->setInterval(PingIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SystemdWatchdog::timeout);
}

SystemdWatchdog::~SystemdWatchdog()
{
    WATCHDOG_DEBUG << "SystemdWatchdog::destructor";
}

void SystemdWatchdog::notifyReady()
{
    WATCHDOG_DEBUG << "SystemdWatchdog::notifyReady()";
    sd_notify(0, "READY=1");
    // A second call sends READY=1 again and restarts the timer.
    m_timer->start();
}

void SystemdWatchdog::timeout()
{
    sd_notify(0, "WATCHDOG=1");
}
