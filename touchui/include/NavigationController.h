/*
 * Keeps the current screen as a singleton state machine. Slots receive connection, state and user
 * events, the private navigate and goTo helpers change m_currentScreen, and setScreen hands the
 * chosen screen's name to the view. Two single-purpose timers drive the timed moves: one for the
 * welcome screen and one for the screen saver, whose delay is computed from a count of minutes.
 */
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

// Decides which screen shows, when the display sleeps and wakes, and whether
// it announces itself idle or busy.
class NavigationController : public QObject {
    Q_OBJECT
public:
    // Values start at 10 rather than 0, so a screen kept as a bare number, such as 11, reads as
    // PlayerWindow.
    enum Screen {
        Welcome = 10,
        PlayerWindow = 11,
        SettingsWindow = 12,
        ConnectionFailure = 13,
        ScreenSaver = 14,
        Clock = 15,
        ZoneNotFound = 16,
        UpdateInstalling = 17,
    };
    Q_ENUM(Screen)

    static NavigationController* instance();
    static constexpr const char* IdleTopic = "Norvale/touch_ui/v3/Display/idle";
    static constexpr int WelcomeTimeoutMs = 5000;
    // How long a tap keeps the screen up at the least: the settings screen's time-out.
    static constexpr int WakeHoldMs = 30000;

    Screen currentScreen() const { return m_currentScreen; }
    bool idleState() const { return m_idleState; }
    bool screenSaverTimerActive() const { return m_screenSaverTimer.isActive(); }
    // QTimer::remainingTime gives -1 when the timer is not running, so check
    // screenSaverTimerActive before using this figure.
    int screenSaverRemainingMs() const { return m_screenSaverTimer.remainingTime(); }
    // A screen missing from m_screenNames yields an empty string.
    QString screenName(Screen s) const { return m_screenNames.value(s); }

signals:
    void setScreen(const QString& newScreen);

public slots:
    void remoteConnectionChanged();
    void stateChanged();
    void clickedGotoSettings();
    void clickedLeaveSettings();
    void leaveScreenSaver();
    void cycleDisplayOutput();
    void blankScreen();
    void enableScreen();
    void screenChanged(const QString& name);
    void welcomeTimeout();
    void screenSaverTimeout();
    void updateState();

private:
    NavigationController();
    void navigate(Screen s);
    void goTo(Screen s);
    bool communicationFailure() const;
    bool zoneFound() const;
    void idle();
    void busy();
    void processState();
    void logStateChanges(const QString& state, const QString& previous);
    bool isOneOf(std::initializer_list<Screen> screens) const;
    int screenSaverDelayMs(uint minutes) const;

    Screen m_currentScreen = Welcome;
    QMap<Screen, QString> m_screenNames;
    bool m_idleState = true;
    bool m_resumeArmed = false;
    QTimer m_welcomeTimer;
    QTimer m_screenSaverTimer;
    QElapsedTimer m_wokenAt;
};
