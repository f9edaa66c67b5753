/*
 * Holds the Norvale system state flags in one process-wide object that Mqtt writes by property
 * name, always as bools. Each change signal listed in the constructor is routed to
 * propertyChanged, which only logs and leaves the screens to NavigationController.
 */
#include "NorvaleState.h"

#include <QDebug>
#include <QThread>

NorvaleState* NorvaleState::instance()
{
    // Created on the first call and never deleted.
    static NorvaleState* state = new NorvaleState();
    return state;
}

NorvaleState::NorvaleState()
{
    qDebug().nospace() << "NorvaleState::constructor in thread " << QThread::currentThreadId();
    // The inhibit flag and its reason change nothing the display shows.
    for (auto notify : {&NorvaleState::stateNorvaleStageChanged, &NorvaleState::stateNorvaleInitChanged,
             &NorvaleState::stateNorvaleInstallationChanged, &NorvaleState::stateRequireConfigureChanged,
             &NorvaleState::stateRequireRebootChanged, &NorvaleState::stateConfigureIsRunningChanged,
             &NorvaleState::stateUpdateAvailableChanged, &NorvaleState::stateUpdateInstallingChanged,
             &NorvaleState::stateWebIfaceIsUpChanged, &NorvaleState::stateTimeSyncedChanged,
             &NorvaleState::stateUpdateInfoChanged})
        connect(this, notify, this, &NorvaleState::propertyChanged);
}

void NorvaleState::propertyChanged()
{
    qInfo().nospace() << "NorvaleState::propertyChanged()";
    // Of all the flags, only update_available is logged with its value.
    qDebug().nospace() << "NorvaleState::propertyChanged() update_available: "
                       << (m_updateAvailable ? "true" : "false");
}
