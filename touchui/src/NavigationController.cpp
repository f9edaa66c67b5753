/*
 * Decides which screen the QML front end shows. navigate emits setScreen with a screen's QML name,
 * and the current screen is learned only when the front end calls screenChanged, which then queues
 * processState. processState weighs Roon playback state, the remote and core links, whether the
 * wanted zone exists and whether an update is installing. From that it moves between the player,
 * failure, zone-missing, clock and screensaver screens, and starts the screensaver timer while
 * nothing plays. idle and busy publish the idle flag over MQTT only when it changes.
 */
#include "NavigationController.h"

#include "Mqtt.h"
#include "NorvaleState.h"
#include "Player.h"
#include "Roon.h"
#include "RoonZones.h"
#include "ScreenController.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <limits>

NavigationController* NavigationController::instance()
{
    static NavigationController* controller = new NavigationController();
    return controller;
}

NavigationController::NavigationController()
{
    qDebug().nospace() << "NavigationController::constructor in thread " << QThread::currentThreadId();
    m_screenNames.insert(Welcome, QStringLiteral("Welcome"));
    const uint width = ScreenController::instance()->width();
    // Only widths of 800 and 1280 get a player window. For any other width the application is
    // asked to quit, and PlayerWindow stays unmapped, so navigate refuses it.
    if (width == 800 || width == 1280) {
        m_screenNames.insert(PlayerWindow, QStringLiteral("RoonPlayerWindow2"));
    } else {
        qCritical().nospace() << "unknown screen dimensions!";
        QCoreApplication::quit();
    }
    m_screenNames.insert(SettingsWindow, QStringLiteral("SettingsWindow"));
    m_screenNames.insert(ConnectionFailure, QStringLiteral("RoonConnectionFailure"));
    m_screenNames.insert(ScreenSaver, QStringLiteral("ScreenSaver"));
    m_screenNames.insert(Clock, QStringLiteral("Clock"));
    m_screenNames.insert(ZoneNotFound, QStringLiteral("RoonZoneNotFound"));
    m_screenNames.insert(UpdateInstalling, QStringLiteral("UpdateInstalling"));

    m_welcomeTimer.setSingleShot(true);
    m_welcomeTimer.setInterval(WelcomeTimeoutMs);
    connect(&m_welcomeTimer, &QTimer::timeout, this, &NavigationController::welcomeTimeout);
    // Starts at construction; when it fires, welcomeTimeout leaves the welcome screen.
    m_welcomeTimer.start();

    Player* player = Player::instance();
    connect(player, &Player::roonStateChanged, this, &NavigationController::stateChanged);
    connect(player, &Player::remoteConnectionChanged, this, &NavigationController::remoteConnectionChanged);
    connect(Roon::instance(), &Roon::coreDetectionChanged, this, &NavigationController::remoteConnectionChanged);

    m_screenSaverTimer.setSingleShot(true);
    connect(&m_screenSaverTimer, &QTimer::timeout, this, &NavigationController::screenSaverTimeout);
    ScreenController::instance()->exec_backlight_on();
}

bool NavigationController::isOneOf(std::initializer_list<Screen> screens) const
{
    for (Screen s : screens) {
        if (s == m_currentScreen)
            return true;
    }
    return false;
}

void NavigationController::navigate(Screen s)
{
    qDebug().nospace() << "NavigationController::navigate() to " << s << ", current " << m_currentScreen;
    // A request for the current screen does nothing, so the brightness is not reset either.
    if (s == m_currentScreen)
        return;
    const auto name = m_screenNames.constFind(s);
    if (name == m_screenNames.constEnd()) {
        qCritical().nospace() << "NavigationController:navigate() unknown screen " << s;
        return;
    }
    if (s == Clock)
        ScreenController::instance()->setClockBrightness();
    else
        ScreenController::instance()->setDefaultBrightness();
    // m_currentScreen is not changed here; it follows only when the front end reports back through
    // screenChanged.
    emit setScreen(name.value());
}

void NavigationController::goTo(Screen s)
{
    // While an update installs, every requested target is replaced by the UpdateInstalling screen.
    if (NorvaleState::instance()->updateInstalling()) {
        busy();
        navigate(UpdateInstalling);
    } else {
        navigate(s);
    }
}

void NavigationController::screenChanged(const QString& name)
{
    qDebug().nospace() << "NavigationController::screenChanged() " << name;
    // A name not in the map becomes screen value 0. processState is queued, so it runs on a later
    // event-loop pass rather than inside this call.
    m_currentScreen = static_cast<Screen>(m_screenNames.key(name, static_cast<Screen>(0)));
    QMetaObject::invokeMethod(this, &NavigationController::processState, Qt::QueuedConnection);
}

bool NavigationController::communicationFailure() const
{
    const bool remote = Player::instance()->remoteConnected();
    const bool core = Roon::instance()->coreDetected();
    // Both the remote link and the Roon core must be up; if either is down, that counts as a
    // failure.
    if (remote && core)
        return false;
    qWarning().nospace() << "NavigationController::communcationFailure() problem detected! (remote connected: "
                         << remote << "; core detected: " << core << ")";
    return true;
}

bool NavigationController::zoneFound() const
{
    // The zone wanted, not the one last shown: commands go to the wanted zone, so a
    // player screen for a zone that is not available would only take dead taps.
    const QString zone = Player::instance()->wantedZone();
    qDebug().nospace() << "NavigationController::zoneFound() called with controlled zone " << zone;
    if (!RoonZones::instance()->findZoneByDisplayName(zone).isNull())
        return true;
    qDebug().nospace() << "NavigationController::zoneFound(): NO";
    return false;
}

void NavigationController::idle()
{
    qDebug().nospace() << "NavigationController::idle() " << m_idleState;
    if (m_idleState)
        return;
    m_idleState = true;
    // Mqtt::instance returns null once the client has been destroyed, and the publish is skipped
    // then.
    if (Mqtt* mqtt = Mqtt::instance())
        mqtt->publish(QString::fromLatin1(IdleTopic), QByteArrayLiteral("true"), false, 1);
}

void NavigationController::busy()
{
    qDebug().nospace() << "NavigationController::busy() " << m_idleState;
    if (!m_idleState)
        return;
    m_idleState = false;
    if (Mqtt* mqtt = Mqtt::instance())
        mqtt->publish(QString::fromLatin1(IdleTopic), QByteArrayLiteral("false"), false, 1);
}

void NavigationController::logStateChanges(const QString& state, const QString& previous)
{
    // Shared by every evaluation, so repeated evaluations stay quiet.
    static QString lastState;
    static int lastScreen = -1;
    static QStringList lastZones;
    if (state != lastState) {
        qInfo().nospace() << "NavigationController::processState() " << state << ", previous " << previous;
        lastState = state;
    }
    // Compared as int so that the starting value -1 makes the first screen log.
    if (int(m_currentScreen) != lastScreen) {
        lastScreen = m_currentScreen;
        qInfo().nospace() << "NavigationController::processState() screen: " << m_currentScreen;
    }
    const QStringList zones = RoonZones::instance()->zoneNames();
    if (zones != lastZones) {
        lastZones = zones;
        qInfo().nospace() << "NavigationController::processState() available zones: ("
                          << zones.join(QStringLiteral(", ")).toUtf8().constData() << ")";
    }
}

void NavigationController::processState()
{
    Player* player = Player::instance();
    const QString state = player->roonState();
    const QString previous = player->previousRoonState();
    logStateChanges(state, previous);

    if (state != QLatin1String("playing") && isOneOf({PlayerWindow, ConnectionFailure, ZoneNotFound})) {
        const uint minutes = Settings::instance()->screenSaverTime();
        qDebug().nospace() << "NavigationController::processState() start screensaver timer " << minutes;
        // Started only when not already running, so repeated evaluations do not push the
        // screensaver time back.
        if (!m_screenSaverTimer.isActive())
            m_screenSaverTimer.start(screenSaverDelayMs(minutes));
    }

    bool wakeUp = false;
    // m_resumeArmed is set by stateChanged on paused or stopped. Playing after paused, stopped or
    // loading disarms it, marks the display busy, cancels the screensaver and turns the backlight
    // on. wakeUp records whether this happened on the clock or screensaver screen.
    if (state == QLatin1String("playing") && m_resumeArmed
        && (previous == QLatin1String("paused") || previous == QLatin1String("stopped")
            || previous == QLatin1String("loading"))) {
        m_resumeArmed = false;
        busy();
        m_screenSaverTimer.stop();
        wakeUp = isOneOf({ScreenSaver, Clock});
        ScreenController::instance()->exec_backlight_on();
    }

    // A link failure outranks the zone check. Each branch that switches screens returns at once,
    // skipping the update and wake-up steps below, and only the player, failure and zone screens
    // are switched, so settings, clock and screensaver stay put.
    if (communicationFailure()) {
        idle();
        if (isOneOf({PlayerWindow, ZoneNotFound})) {
            goTo(ConnectionFailure);
            return;
        }
    } else if (zoneFound()) {
        if (isOneOf({ConnectionFailure, ZoneNotFound})) {
            busy();
            goTo(PlayerWindow);
            return;
        }
    } else {
        idle();
        if (isOneOf({PlayerWindow, ConnectionFailure})) {
            goTo(ZoneNotFound);
            return;
        }
    }

    if (NorvaleState::instance()->updateInstalling()) {
        busy();
        navigate(UpdateInstalling);
    } else if (wakeUp) {
        navigate(PlayerWindow);
    }
}

int NavigationController::screenSaverDelayMs(uint minutes) const
{
    // Minutes are multiplied in 64 bits and capped at INT_MAX: 40000 minutes would be 2400000000
    // ms and is capped to 2147483647.
    const qint64 delay = qMin<qint64>(qint64(minutes) * 60000, std::numeric_limits<int>::max());
    // A screen woken by a tap stays up long enough to be used, even with a saver
    // time of 0 while playback is paused.
    if (!m_wokenAt.isValid() || m_wokenAt.hasExpired(WakeHoldMs))
        return int(delay);
    // Within the hold, the delay is at least what remains of it: with a saver time of 0 and 10000
    // ms of the hold gone, the delay is WakeHoldMs minus 10000.
    return int(qMax(delay, WakeHoldMs - m_wokenAt.elapsed()));
}

void NavigationController::stateChanged()
{
    const QString state = Player::instance()->roonState();
    qDebug().nospace() << "NavigationController::stateChanged() " << state;
    // Arms the resume path that processState takes when playback starts again.
    if (state == QLatin1String("paused") || state == QLatin1String("stopped"))
        m_resumeArmed = true;
    processState();
}

void NavigationController::remoteConnectionChanged()
{
    qDebug().nospace() << "NavigationController::remoteConnectionChanged()";
    processState();
}

void NavigationController::updateState()
{
    qDebug().nospace() << "NavigationController::updateState()";
    processState();
}

void NavigationController::welcomeTimeout()
{
    qDebug().nospace() << "NavigationController::welcomeTimeout()";
    if (communicationFailure()) {
        idle();
        navigate(ConnectionFailure);
    } else {
        busy();
        navigate(PlayerWindow);
    }
}

void NavigationController::screenSaverTimeout()
{
    const QString state = Player::instance()->roonState();
    qDebug().nospace() << "NavigationController::screenSaverTimeout() " << state;
    // The saver takes over only when playback is paused, stopped, unknown or init; in any other
    // state it returns without restarting the single-shot timer.
    if (state != QLatin1String("paused") && state != QLatin1String("stopped") && state != QLatin1String("unknown")
        && state != QLatin1String("init"))
        return;
    idle();
    qDebug().nospace() << "NavigationController::screenSaverTimeout() enable screen saver";
    if (Settings::instance()->blankScreen())
        blankScreen();
    else
        navigate(Clock);
}

void NavigationController::cycleDisplayOutput()
{
    qDebug().nospace() << "NavigationController::cycleDisplayOutput(): " << m_currentScreen;
    // Player, failure and zone screens go to blank or clock depending on the setting, the clock
    // goes to blank, and blank wakes up. Welcome, settings and update screens ignore the toggle.
    if (isOneOf({PlayerWindow, ConnectionFailure, ZoneNotFound})) {
        if (Settings::instance()->blankScreen())
            blankScreen();
        else
            navigate(Clock);
    } else if (m_currentScreen == Clock) {
        blankScreen();
    } else if (m_currentScreen == ScreenSaver) {
        leaveScreenSaver();
    }
}

void NavigationController::blankScreen()
{
    qDebug().nospace() << "NavigationController::blankScreen()";
    ScreenController::instance()->exec_backlight_off();
    navigate(ScreenSaver);
}

void NavigationController::enableScreen()
{
    qInfo().nospace() << "NavigationController::enableScreen()";
    ScreenController::instance()->exec_backlight_on();
    ScreenController::instance()->setDefaultBrightness();
}

void NavigationController::leaveScreenSaver()
{
    qInfo().nospace() << "NavigationController::leaveScreenSaver()";
    // Starts the wake hold that screenSaverDelayMs honours.
    m_wokenAt.start();
    navigate(communicationFailure() ? ConnectionFailure : PlayerWindow);
    enableScreen();
    busy();
    // processState runs at once, and screenChanged queues another run once the front end reports
    // the new screen.
    processState();
}

void NavigationController::clickedGotoSettings()
{
    qDebug().nospace() << "NavigationController::clickedGotoSettings()";
    navigate(SettingsWindow);
}

void NavigationController::clickedLeaveSettings()
{
    qDebug().nospace() << "NavigationController::clickedLeaveSettings()";
    // Leaving settings re-evaluates at once, so a missing zone or failed link is acted on without
    // waiting for another event.
    navigate(communicationFailure() ? ConnectionFailure : PlayerWindow);
    processState();
}
