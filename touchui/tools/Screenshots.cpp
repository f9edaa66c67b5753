// Renders every screen with sample data to PNG files, for people to look at.
// Usage: touchui_screenshots OUTPUT_DIR   (size from NORVALE_TOUCHUI_WIDTH/HEIGHT)
#include "ImageProvider.h"
#include "Mqtt.h"
#include "NavigationController.h"
#include "NorvaleState.h"
#include "Player.h"
#include "QmlLookup.h"
#include "QmlRegistration.h"
#include "Roon.h"
#include "RoonZone.h"
#include "RoonZones.h"
#include "ScreenController.h"
#include "Settings.h"
#include "TestBroker.h"
#include "TestImageServer.h"
#include "TestWait.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

namespace {
// Wraps the window and output directory so each step of main can switch screens, take window grabs
// and open pop-ups without repeating the file naming or the waits.
class Shooter {
public:
    Shooter(QQuickWindow* window, const QString& dir)
        : m_window(window)
        , m_dir(dir)
    {
    }

    // Emits the navigation signal, then polls the loader named "loader_" plus the screen name for
    // up to 10 s until its item property holds a QQuickItem, and returns that item. The loader is
    // looked up once, right after the emit, so if it is not found then, the wait runs the full 10
    // s and the result is null.
    QQuickItem* show(const QString& screen)
    {
        emit NavigationController::instance()->setScreen(screen);
        QObject* loader = FindByName(m_window, QStringLiteral("loader_") + screen);
        WaitFor([&] { return loader && loader->property("item").value<QQuickItem*>(); }, 10000);
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }

    // Returns whether the PNG was written, and prints the file name either way. For name "Clock"
    // on an 800x480 screen the file is DIR/Clock-800x480.png, or DIR/Clock-800x480-rotated.png
    // when the screen controller reports rotation.
    bool shoot(const QString& name)
    {
        // Time for artwork, the blur and the pop-up transitions to finish.
        QTest::qWait(900);
        const ScreenController* screen = ScreenController::instance();
        const QString file = QStringLiteral("%1/%2-%3x%4%5.png")
                                 .arg(m_dir, name)
                                 .arg(screen->width())
                                 .arg(screen->height())
                                 .arg(screen->rotated() ? QStringLiteral("-rotated") : QString());
        const bool ok = m_window->grabWindow().save(file);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
        return ok;
    }

    // Looks for the pop-up inside the given screen item only, and returns false without a picture
    // when there is none. The pop-up is closed after the grab so it does not cover later
    // screenshots.
    bool shootPopup(QQuickItem* screen, const QString& popupName, const QString& name)
    {
        QObject* popup = FindByName(screen, popupName);
        if (!popup)
            return false;
        QMetaObject::invokeMethod(popup, "open");
        const bool ok = shoot(name);
        QMetaObject::invokeMethod(popup, "close");
        return ok;
    }

private:
    QQuickWindow* m_window;
    QString m_dir;
};

// Applies each name/value pair to the zone through setProperty, then calls Player::update once so
// the player reads the whole new state together rather than one change at a time.
void SetZone(RoonZone* zone, const QList<QPair<const char*, QVariant>>& properties)
{
    for (const auto& property : properties)
        zone->setProperty(property.first, property.second);
    Player::instance()->update();
}

// Message handler that silences debug and info output and writes every other message type to
// stderr.
void WarningsOnly(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}
} // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(WarningsOnly);
    QGuiApplication app(argc, argv);
    // Exits with 2 on a missing argument, keeping it apart from exit code 1, which means a failed
    // setup or screenshot.
    if (argc < 2) {
        std::fprintf(stderr, "usage: touchui_screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    TestBroker broker;
    TestImageServer imageServer;
    QTemporaryDir dataDir;
    QTemporaryDir backlightDir;
    // The backlight directory gets a "panel" subdirectory so the code reading
    // NORVALE_TOUCHUI_BACKLIGHT_DIR finds something there.
    QDir(backlightDir.path()).mkpath(QStringLiteral("panel"));
    if (!broker.start()) {
        std::fprintf(stderr, "could not start mosquitto\n");
        return 1;
    }
    // These variables are set before Mqtt::instance() is first touched and before the singletons
    // are created, so that code sees the test broker port, the temporary directories and the
    // control zone. The wait below uses the default 5 s, and its result is not checked.
    qputenv("NORVALE_MQTT_PORT", QByteArray::number(broker.port()));
    qputenv("NORVALE_TOUCHUI_DATA_DIR", dataDir.path().toUtf8());
    qputenv("NORVALE_TOUCHUI_BACKLIGHT_DIR", backlightDir.path().toUtf8());
    qputenv("TOUCHUI_DEBUG", "off");
    qputenv("NORVALE_TOUCHUI_CONTROL_ZONE", "Living Room");
    WaitFor([] { return Mqtt::instance()->isConnected(); });

    QmlRegistration::RegisterSingletons();
    QmlRegistration::CreateSingletons();
    // Long titles shown cut, not caught mid-scroll.
    Settings::instance()->setScrolling(false);
    // Points the Roon server address at the loopback image server, so artwork requests go to it.
    Roon::instance()->setProperty("serverUrl", imageServer.authority());
    Roon::instance()->setCoreDetected(true);
    const QByteArray available = R"([{"id":"z1","name":"Living Room"},{"id":"z2","name":"Kitchen + Study"},)"
                                 R"({"id":"z3","name":"Bedroom"}])";
    RoonZones::instance()->updateAvailableZones(available);
    const char* names[] = {"Living Room", "Kitchen + Study", "Bedroom"};
    RoonZone* zone = nullptr;
    // Adds the three zones as z1 to z3 and keeps the first, "Living Room", in zone. That name
    // matches NORVALE_TOUCHUI_CONTROL_ZONE.
    for (int i = 0; i < 3; ++i) {
        auto* record = new RoonZone(QStringLiteral("z%1").arg(i + 1));
        record->setName(QString::fromLatin1(names[i]));
        RoonZones::instance()->add(record);
        if (!zone)
            zone = record;
    }
    // Long title, artist and album strings exercise text that does not fit. Unsigned values go to
    // the length, position and queue fields, and floats go to the volume fields.
    SetZone(zone,
        {{"state", "playing"}, {"nowPlaying_song", "Harbour Lights at Midnight (Extended Version)"},
            {"nowPlaying_artist", "The Quiet Cartographers & Friends"},
            {"nowPlaying_album", "Maps of the Northern Coast"}, {"nowPlaying_imageKey", "sample-cover"},
            {"nowPlaying_length", 287u}, {"nowPlaying_seekPosition", 94u}, {"queue_items_remaining", 6u},
            {"settings_loop", "loop_one"}, {"settings_shuffle", true}, {"is_previous_allowed", true},
            {"is_next_allowed", true}, {"is_pause_allowed", true}, {"is_play_allowed", false},
            {"is_seek_allowed", true}, {"volume_available", true}, {"volume_value", 42.5f}, {"volume_step", 0.5f},
            {"volume_hard_limit_min", 0.0f}, {"volume_hard_limit_max", 100.0f}, {"volume_soft_limit", 80.0f}});

    QQmlApplicationEngine engine;
    // The image provider is registered under "norvale" before main.qml loads, so image URLs using
    // that scheme resolve from the first frame.
    engine.addImageProvider(QStringLiteral("norvale"), new ImageProvider());
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    // Exits with 1 if the first root object is missing or is not a QQuickWindow.
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    // A rotated panel asks for full screen; without a window manager under Xvfb
    // nobody grants it, so do what one would.
    if (ScreenController::instance()->rotated() && window->screen())
        window->setGeometry(window->screen()->geometry());
    Shooter shooter(window, outDir);
    bool ok = true;

    shooter.show(QStringLiteral("Welcome"));
    // Results are combined with &=, which does not short-circuit, so every screenshot is still
    // attempted after a failure.
    ok &= shooter.shoot(QStringLiteral("Welcome"));
    // The welcome screen gives way to the player by itself; screens shown
    // before that would be replaced in the middle of the run.
    WaitFor([] { return NavigationController::instance()->currentScreen() == NavigationController::PlayerWindow; },
        10000);

    QQuickItem* player = shooter.show(QStringLiteral("RoonPlayerWindow2"));
    ok &= shooter.shoot(QStringLiteral("RoonPlayerWindow2"));
    if (player) {
        ok &= shooter.shootPopup(player, QStringLiteral("volumePopup"), QStringLiteral("RoonPlayerWindow2-volume"));
        ok &= shooter.shootPopup(player, QStringLiteral("zonePopup"), QStringLiteral("RoonPlayerWindow2-zones"));
    }
    // The update-available state is shown together with a stopped, empty zone in one picture, then
    // cleared so later screens do not show it.
    NorvaleState::instance()->setUpdateAvailable(true);
    SetZone(zone,
        {{"state", "stopped"}, {"queue_items_remaining", 0u}, {"is_play_allowed", false}, {"is_pause_allowed", false},
            {"is_next_allowed", false}, {"is_previous_allowed", false}});
    ok &= shooter.shoot(QStringLiteral("RoonPlayerWindow2-nothing-playing"));
    NorvaleState::instance()->setUpdateAvailable(false);

    shooter.show(QStringLiteral("SettingsWindow"));
    ok &= shooter.shoot(QStringLiteral("SettingsWindow"));
    shooter.show(QStringLiteral("Clock"));
    ok &= shooter.shoot(QStringLiteral("Clock"));
    shooter.show(QStringLiteral("ScreenSaver"));
    ok &= shooter.shoot(QStringLiteral("ScreenSaver"));

    // The information screens come from the states that lead to them.
    shooter.show(QStringLiteral("RoonPlayerWindow2"));
    // Dropping the remote connection makes the navigation controller switch to ConnectionFailure,
    // and the wait confirms the switch before the grab.
    Player::instance()->setRemoteConnected(false);
    WaitFor(
        [] { return NavigationController::instance()->currentScreen() == NavigationController::ConnectionFailure; });
    ok &= shooter.shoot(QStringLiteral("RoonConnectionFailure"));
    Player::instance()->setRemoteConnected(true);
    // With only Bedroom left in the available list, selecting Living Room leads to the
    // ZoneNotFound screen.
    RoonZones::instance()->updateAvailableZones(R"([{"id":"z3","name":"Bedroom"}])");
    Player::instance()->selectZone(QStringLiteral("Living Room"));
    WaitFor([] { return NavigationController::instance()->currentScreen() == NavigationController::ZoneNotFound; });
    ok &= shooter.shoot(QStringLiteral("RoonZoneNotFound"));
    if (QQuickItem* notFound = shooter.show(QStringLiteral("RoonZoneNotFound")))
        ok &= shooter.shootPopup(notFound, QStringLiteral("zonePopup"), QStringLiteral("RoonZoneNotFound-zones"));
    // Installing is set before update() so that the next state evaluation moves to the
    // UpdateInstalling screen.
    NorvaleState::instance()->setUpdateInstalling(true);
    // Any evaluation now ends on the update screen.
    Player::instance()->update();
    WaitFor([] { return NavigationController::instance()->currentScreen() == NavigationController::UpdateInstalling; });
    ok &= shooter.shoot(QStringLiteral("UpdateInstalling"));
    // Exit code 0 only when every shot and pop-up grab succeeded, otherwise 1.
    return ok ? 0 : 1;
}
