/*
 * Mirrors the appliance's eleven state flags and two texts as a singleton of notifying properties,
 * so QML bindings and C++ slots refresh when a value changes. Every setter goes through the change
 * template, which stores the value and emits that property's own signal only when the value
 * differs from what is held, so a repeated message with the same payload stays silent. The
 * property names are capitalised, unlike the getters and setters. Anything that writes a property
 * by its name string through the meta-object must use the Q_PROPERTY name.
 */
#pragma once

#include <QObject>
#include <QString>

// The appliance's state flags as its state service publishes them.
class NorvaleState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Stage READ stage WRITE setStage NOTIFY stateNorvaleStageChanged)
    Q_PROPERTY(bool Init READ init WRITE setInit NOTIFY stateNorvaleInitChanged)
    Q_PROPERTY(bool Installation READ installation WRITE setInstallation NOTIFY stateNorvaleInstallationChanged)
    Q_PROPERTY(
        bool RequireConfigure READ requireConfigure WRITE setRequireConfigure NOTIFY stateRequireConfigureChanged)
    Q_PROPERTY(bool RequireReboot READ requireReboot WRITE setRequireReboot NOTIFY stateRequireRebootChanged)
    Q_PROPERTY(bool ConfigureIsRunning READ configureIsRunning WRITE setConfigureIsRunning NOTIFY
            stateConfigureIsRunningChanged)
    Q_PROPERTY(bool UpdateAvailable READ updateAvailable WRITE setUpdateAvailable NOTIFY stateUpdateAvailableChanged)
    Q_PROPERTY(
        bool UpdateInstalling READ updateInstalling WRITE setUpdateInstalling NOTIFY stateUpdateInstallingChanged)
    Q_PROPERTY(bool UpdateInhibited READ updateInhibited WRITE setUpdateInhibited NOTIFY stateUpdateInhibitedChanged)
    Q_PROPERTY(bool WebIfaceIsUp READ webIfaceIsUp WRITE setWebIfaceIsUp NOTIFY stateWebIfaceIsUpChanged)
    Q_PROPERTY(bool TimeSynced READ timeSynced WRITE setTimeSynced NOTIFY stateTimeSyncedChanged)
    Q_PROPERTY(QString UpdateInfo READ updateInfo WRITE setUpdateInfo NOTIFY stateUpdateInfoChanged)
    Q_PROPERTY(QString InhibitReason READ inhibitReason WRITE setInhibitReason NOTIFY stateInhibitReasonChanged)
public:
    // The single shared instance; its per-property signals are what other objects connect to.
    static NorvaleState* instance();

    bool stage() const { return m_stage; }
    bool init() const { return m_init; }
    bool installation() const { return m_installation; }
    bool requireConfigure() const { return m_requireConfigure; }
    bool requireReboot() const { return m_requireReboot; }
    bool configureIsRunning() const { return m_configureIsRunning; }
    bool updateAvailable() const { return m_updateAvailable; }
    bool updateInstalling() const { return m_updateInstalling; }
    bool updateInhibited() const { return m_updateInhibited; }
    bool webIfaceIsUp() const { return m_webIfaceIsUp; }
    bool timeSynced() const { return m_timeSynced; }
    // Returns a copy of the text; QString shares its data, so the copy is cheap.
    QString updateInfo() const { return m_updateInfo; }
    QString inhibitReason() const { return m_inhibitReason; }

    // Example: setStage(true) while m_stage is already true leaves it and emits nothing;
    // setStage(false) afterwards stores false and emits stateNorvaleStageChanged once.
    void setStage(bool v) { change(m_stage, v, &NorvaleState::stateNorvaleStageChanged); }
    void setInit(bool v) { change(m_init, v, &NorvaleState::stateNorvaleInitChanged); }
    void setInstallation(bool v) { change(m_installation, v, &NorvaleState::stateNorvaleInstallationChanged); }
    void setRequireConfigure(bool v) { change(m_requireConfigure, v, &NorvaleState::stateRequireConfigureChanged); }
    void setRequireReboot(bool v) { change(m_requireReboot, v, &NorvaleState::stateRequireRebootChanged); }
    void setConfigureIsRunning(bool v)
    {
        change(m_configureIsRunning, v, &NorvaleState::stateConfigureIsRunningChanged);
    }
    void setUpdateAvailable(bool v) { change(m_updateAvailable, v, &NorvaleState::stateUpdateAvailableChanged); }
    void setUpdateInstalling(bool v) { change(m_updateInstalling, v, &NorvaleState::stateUpdateInstallingChanged); }
    void setUpdateInhibited(bool v) { change(m_updateInhibited, v, &NorvaleState::stateUpdateInhibitedChanged); }
    void setWebIfaceIsUp(bool v) { change(m_webIfaceIsUp, v, &NorvaleState::stateWebIfaceIsUpChanged); }
    void setTimeSynced(bool v) { change(m_timeSynced, v, &NorvaleState::stateTimeSyncedChanged); }
    // Texts compare with QString's ==, so a payload that differs only in letter case still counts
    // as a change and emits.
    void setUpdateInfo(const QString& v) { change(m_updateInfo, v, &NorvaleState::stateUpdateInfoChanged); }
    void setInhibitReason(const QString& v) { change(m_inhibitReason, v, &NorvaleState::stateInhibitReasonChanged); }

signals:
    void stateNorvaleStageChanged();
    void stateNorvaleInitChanged();
    void stateNorvaleInstallationChanged();
    void stateRequireConfigureChanged();
    void stateRequireRebootChanged();
    void stateConfigureIsRunningChanged();
    void stateUpdateAvailableChanged();
    void stateUpdateInstallingChanged();
    void stateUpdateInhibitedChanged();
    void stateWebIfaceIsUpChanged();
    void stateTimeSyncedChanged();
    void stateUpdateInfoChanged();
    void stateInhibitReasonChanged();

private slots:
    void propertyChanged();

private:
    NorvaleState();
    // Works for any field type with == and assignment; notify is a pointer to one of this class's
    // signals, invoked through this->*notify.
    template <typename T>
    void change(T& field, const T& value, void (NorvaleState::*notify)())
    {
        if (field == value)
            return;
        // The field is stored before the signal fires, so a slot that reads the getter in response
        // already sees the new value.
        field = value;
        emit(this->*notify)();
    }

    // Every flag starts false and both texts start empty, and the getters return that until a
    // setter changes them.
    bool m_stage = false;
    bool m_init = false;
    bool m_installation = false;
    bool m_requireConfigure = false;
    bool m_requireReboot = false;
    bool m_configureIsRunning = false;
    bool m_updateAvailable = false;
    bool m_updateInstalling = false;
    bool m_updateInhibited = false;
    bool m_webIfaceIsUp = false;
    bool m_timeSynced = false;
    QString m_updateInfo;
    QString m_inhibitReason;
};
