/*
 * Singleton that reports readiness to systemd and then pings its watchdog at a fixed interval.
 * notifyReady() must be called before any ping is sent. The timer runs on this object's event
 * loop, so pings stop if that loop stalls, and systemd can then act on the missed watchdog
 * deadline.
 */
#include "SystemdWatchdog.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

#include <systemd/sd-daemon.h>

SystemdWatchdog *SystemdWatchdog::instance()
{
    static SystemdWatchdog *watchdog = new SystemdWatchdog();
    return watchdog;
}

SystemdWatchdog::SystemdWatchdog()
    : m_timer(new QTimer(this))
{
    qDebug().nospace() << "SystemdWatchdog::constructor in thread " << QThread::currentThreadId();
    m_timer->setInterval(PingIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SystemdWatchdog::ping);
}

SystemdWatchdog::~SystemdWatchdog()
{
    qDebug().nospace() << "SystemdWatchdog::destructor";
}

// Readiness is sent before the timer starts, so the first ping comes one interval after ready.
void SystemdWatchdog::notifyReady()
{
    qDebug().nospace() << "SystemdWatchdog::notifyReady()";
    sd_notify(0, "READY=1");
    m_timer->start();
}

void SystemdWatchdog::ping()
{
    sd_notify(0, "WATCHDOG=1");
}
