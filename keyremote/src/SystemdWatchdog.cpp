// Sends READY=1 to systemd when notifyReady is called, then sends WATCHDOG=1 every 2.8 s from a
// timer that starts only with that call.
#define LOG_UNIT "systemdwatchdog"
#include "SystemdWatchdog.h"

#include "Log.h"

#include <QThread>
#include <QTimer>

#include <systemd/sd-daemon.h>

namespace {

// This period has to stay below the unit's watchdog timeout, which systemd sets and not this code.
constexpr int PingIntervalMs = 2800;

} // namespace

SystemdWatchdog *SystemdWatchdog::instance()
{
    static SystemdWatchdog *const s_instance = new SystemdWatchdog;
    return s_instance;
}

SystemdWatchdog::SystemdWatchdog()
    : m_timer(new QTimer(this))
{
    KR_DEBUG << "SystemdWatchdog::constructor in thread" << QThread::currentThreadId();
    m_timer->setInterval(PingIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SystemdWatchdog::timeout);
}

void SystemdWatchdog::notifyReady()
{
    KR_DEBUG << "SystemdWatchdog::notifyReady()";
    sd_notify(0, "READY=1");
    m_timer->start();
}

void SystemdWatchdog::timeout()
{
    sd_notify(0, "WATCHDOG=1");
}
