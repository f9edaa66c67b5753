// The display's logic in one process against a real broker: dispatch into
// the models, commands out, backlight files, navigation, reconnects.
#include "Mqtt.h"
#include "MqttProbe.h"
#include "NavigationController.h"
#include "NorvaleState.h"
#include "Player.h"
#include "QmlRegistration.h"
#include "Roon.h"
#include "RoonZone.h"
#include "RoonZones.h"
#include "Settings.h"
#include "TestBroker.h"
#include "TestWait.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A zone property topic is this prefix plus the zone id, a slash and the property path, as
// publishZone builds it.
const QString Zones = QStringLiteral("Norvale/Controller/remote_control/v4/roon/Zones/");
const QString CommandTopic = QStringLiteral("Norvale/Controller/remote_control/v4/Control/command");

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // An unreadable file yields "<missing>" rather than empty bytes, so a failed comparison shows
    // that the file was absent.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

// The slots run in declaration order and share one broker, one data directory and the process-wide
// singletons. Later tests rely on state left by earlier ones, such as the PlayerWindow screen
// reached after coreDetected. Tests that change settings put them back at the end.
class DisplayLogicTest : public QObject {
    Q_OBJECT

private:
    TestBroker broker;
    // The data directory holds norvale-touch.ini, and the backlight directory stands in for the
    // panel's bl_power and brightness files. The display finds both through environment variables
    // set in initTestCase.
    QTemporaryDir dataDir;
    QTemporaryDir backlightDir;
    // The probe is parented to the test object, which owns it.
    MqttProbe* probe = nullptr;

    NavigationController* nav() { return NavigationController::instance(); }
    QByteArray blPower() { return ReadFile(backlightDir.filePath(QStringLiteral("panel/bl_power"))); }
    QByteArray brightness() { return ReadFile(backlightDir.filePath(QStringLiteral("panel/brightness"))); }

    void publishZone(const QString& id, const QList<QPair<QString, QByteArray>>& properties)
    {
        // Each property is published retained, so the display receives it whenever it subscribes.
        for (const auto& property : properties)
            probe->publish(Zones + id + QLatin1Char('/') + property.first, property.second, true);
    }

    bool waitForScreen(NavigationController::Screen screen, int timeoutMs = 5000)
    {
        return WaitFor([&] { return nav()->currentScreen() == screen; }, timeoutMs);
    }

    QList<QByteArray> commandsAfter(const std::function<void()>& action)
    {
        probe->clear();
        action();
        // A marker command with a known text closes the list, so that "nothing
        // more was sent" is a fact and not a guess about timing.
        probe->publish(CommandTopic, QByteArrayLiteral("marker"));
        // The marker is the probe's own message on the command topic. Once it has been seen, any
        // command the action caused has already been recorded.
        WaitFor([&] { return probe->payloadsOn(CommandTopic).contains("marker"); });
        QList<QByteArray> commands = probe->payloadsOn(CommandTopic);
        // Only the marker is removed; duplicate real commands stay, so tests can check that a
        // command was not sent twice.
        commands.removeAll(QByteArrayLiteral("marker"));
        return commands;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(broker.start());
        QVERIFY(QDir(backlightDir.path()).mkpath(QStringLiteral("panel")));
        // These variables must be set before Mqtt::instance and CreateSingletons run below, since
        // that is when the display reads its port and directories.
        qputenv("NORVALE_MQTT_PORT", QByteArray::number(broker.port()));
        qputenv("NORVALE_TOUCHUI_DATA_DIR", dataDir.path().toUtf8());
        qputenv("NORVALE_TOUCHUI_BACKLIGHT_DIR", backlightDir.path().toUtf8());
        // Unsetting the control zone keeps a value from the outer environment from changing which
        // zone the display follows.
        qunsetenv("NORVALE_TOUCHUI_CONTROL_ZONE");

        probe = new MqttProbe(broker.port(), this);
        QVERIFY(probe->connectAndWait());
        // The probe watches all display outputs and the command topic, which the display both
        // publishes to and reads toggle_standby from.
        probe->subscribe(QStringLiteral("Norvale/touch_ui/v3/#"));
        probe->subscribe(CommandTopic);

        // What the extension has retained before the display starts.
        probe->publish(Zones + QStringLiteral("available"),
            R"([{"id":"z1","name":"Hugo2X"},{"id":"z2","name":"Study + Kitchen"}])", true);
        publishZone(QStringLiteral("z1"),
            {{"name", "Hugo2X"}, {"state", "playing"}, {"nowPlaying/song", "Blue Train"},
                {"nowPlaying/artist", "John Coltrane"}, {"nowPlaying/album", "Blue Train (Remastered)"},
                {"nowPlaying/imageKey", "cover-1"}, {"nowPlaying/length", "643"}, {"nowPlaying/seekPosition", "78"},
                {"settings/loop", "disabled"}, {"volume/available", "true"}, {"volume/value", "20"},
                {"volume/step", "0.5"}, {"volume/hard_limit_max", "100"}, {"volume/soft_limit", "80"},
                {"is_play_allowed", "true"}, {"is_pause_allowed", "true"}, {"is_seek_allowed", "true"},
                {"queue_items_remaining", "3"}});

        // Stored brightness levels that are not numbers; they must not leave the panel dark.
        {
            // The QSettings object is scoped so it is destroyed and writes the file before the
            // display's Settings reads it.
            QSettings file(dataDir.filePath(QStringLiteral("norvale-touch.ini")), QSettings::IniFormat);
            file.setValue(QStringLiteral("LCD/Brightness"), QStringLiteral("dim"));
            file.setValue(QStringLiteral("LCD/ClockBrightness"), QStringLiteral("0x20"));
        }
        // Expected warnings must be registered before CreateSingletons, which is when Settings
        // loads the file and warns.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("\"LCD/Brightness\" is not a number")));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("\"LCD/ClockBrightness\" is not a number")));

        Mqtt::instance();
        QmlRegistration::CreateSingletons();
        // The test plays the part of the screen shell.
        connect(nav(), &NavigationController::setScreen, nav(), &NavigationController::screenChanged,
            Qt::QueuedConnection);
    }

    void startupLightsPanelAndAnnouncesIt()
    {
        // 150 is the fallback written because the stored levels were not numbers; the next test
        // confirms it equals Settings::DefaultBrightness. A bl_power of 0 means the backlight is
        // on.
        QCOMPARE(brightness(), QByteArray("150"));
        QCOMPARE(blPower(), QByteArray("0"));
        QVERIFY(WaitFor([&] {
            return probe->payloadsOn(QStringLiteral("Norvale/touch_ui/v3/Display/brightness")).contains("150")
                && probe->payloadsOn(QStringLiteral("Norvale/touch_ui/v3/Display/zone")).contains("Hugo2X");
        }));
        // Both are retained: a client that comes later still learns them.
        MqttProbe late(broker.port());
        // A second client that subscribes only now must still receive exactly one value per topic,
        // and it can only get them from retained messages.
        QVERIFY(late.connectAndWait());
        late.subscribe(QStringLiteral("Norvale/touch_ui/v3/Display/#"));
        QVERIFY(WaitFor([&] {
            return late.payloadsOn(QStringLiteral("Norvale/touch_ui/v3/Display/brightness"))
                == QList<QByteArray> {"150"}
            && late.payloadsOn(QStringLiteral("Norvale/touch_ui/v3/Display/zone")) == QList<QByteArray> {"Hugo2X"};
        }));
    }

    void storedBrightnessThatIsNoNumberFallsBackToDefault()
    {
        QCOMPARE(Settings::instance()->brightness(), Settings::DefaultBrightness);
        QCOMPARE(Settings::instance()->clockBrightness(), Settings::DefaultBrightness);
        QCOMPARE(brightness(), QByteArray::number(Settings::DefaultBrightness));
    }

    void retainedZoneDataFillsPlayer()
    {
        Player* player = Player::instance();
        // The test waits on two of the last retained fields, then checks the rest directly.
        QVERIFY(WaitFor([&] { return player->seekPosition() == 78 && player->queueItemsRemaining() == 3; }));
        QCOMPARE(player->zone(), QStringLiteral("Hugo2X"));
        QCOMPARE(player->roonState(), QStringLiteral("playing"));
        QCOMPARE(player->song(), QStringLiteral("Blue Train"));
        QCOMPARE(player->artist(), QStringLiteral("John Coltrane"));
        QCOMPARE(player->imageKey(), QStringLiteral("cover-1"));
        QCOMPARE(player->length(), 643u);
        // 78 seconds is 1:18 and 643 seconds is 10:43, so minutes are not zero-padded but seconds
        // are.
        QCOMPARE(player->seekPositionText(), QStringLiteral("1:18"));
        QCOMPARE(player->lengthText(), QStringLiteral("10:43"));
        QVERIFY(player->volumeAvailable());
        QCOMPARE(player->volume(), 20.0f);
        QCOMPARE(player->limitSoftVolume(), 80.0f);
        // With a volume step of 0.5 the display shows one decimal place.
        QCOMPARE(player->volumeDisplayPrecision(), 1u);
        // is_next_allowed was never published, so next stays disallowed.
        QVERIFY(player->playAllowed() && player->seekAllowed() && !player->nextAllowed());
    }

    void welcomeGivesWayToConnectionFailureWithoutCore()
    {
        QCOMPARE(Roon::instance()->coreDetected(), false);
        // No coreDetected was published, so the welcome screen times out; 3000 ms is extra margin
        // over WelcomeTimeoutMs.
        QVERIFY(waitForScreen(NavigationController::ConnectionFailure, NavigationController::WelcomeTimeoutMs + 3000));
        QVERIFY(nav()->idleState());
    }

    void coreReportShowsPlayerAndAnnouncesBusy()
    {
        // The probe is cleared first, so the idle topic must show exactly one new "false" after
        // the core appears.
        probe->clear();
        probe->publish(QStringLiteral("Norvale/Controller/remote_control/v4/roon/Roon/coreDetected"), "true", true);
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        QVERIFY(WaitFor([&] {
            return probe->payloadsOn(QStringLiteral("Norvale/touch_ui/v3/Display/idle")) == QList<QByteArray> {"false"};
        }));
    }

    void commandsCarryExactJson_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QByteArray>("expected");
        // Every row expects zone_id z1, the id behind the followed zone "Hugo2X".
        QTest::newRow("play/pause") << "playPause" << QByteArray(R"({"command":"playpause","zone_id":"z1"})");
        QTest::newRow("previous") << "prev" << QByteArray(R"({"command":"previous","zone_id":"z1"})");
        QTest::newRow("next") << "next" << QByteArray(R"({"command":"next","zone_id":"z1"})");
        // Radio and shuffle were never published, so clicking sends true; loop was "disabled", so
        // clicking sends "loop". The volume commands use the published step of 0.5 as a relative
        // value.
        QTest::newRow("radio") << "clickedRadioButton"
                               << QByteArray(R"({"command":"set_radio","radio":true,"zone_id":"z1"})");
        QTest::newRow("shuffle") << "clickedShuffleButton"
                                 << QByteArray(R"({"command":"set_shuffle","shuffle":true,"zone_id":"z1"})");
        QTest::newRow("loop") << "clickedLoopButton"
                              << QByteArray(R"({"command":"set_loopmode","loop":"loop","zone_id":"z1"})");
        QTest::newRow("volume up") << "commandVolumeUp"
                                   << QByteArray(
                                          R"({"command":"set_volume","how":"relative","value":0.5,"zone_id":"z1"})");
        QTest::newRow("volume down") << "commandVolumeDown"
                                     << QByteArray(
                                            R"({"command":"set_volume","how":"relative","value":-0.5,"zone_id":"z1"})");
    }

    void commandsCarryExactJson()
    {
        QFETCH(QString, slot);
        QFETCH(QByteArray, expected);
        const auto sent =
            commandsAfter([&] { QVERIFY(QMetaObject::invokeMethod(Player::instance(), slot.toLatin1().constData())); });
        QCOMPARE(sent, QList<QByteArray> {expected});
    }

    void equalAbsoluteVolumesGoOutOnce()
    {
        // The repeated 40.0 is dropped, so only value changes are sent. Whole values are written
        // with one decimal, as 40.0.
        const auto sent = commandsAfter([] {
            Player::instance()->movedVolumeSlider(40.0f);
            Player::instance()->movedVolumeSlider(40.0f);
            Player::instance()->movedVolumeSlider(41.5f);
        });
        QCOMPARE(sent,
            (QList<QByteArray> {R"({"command":"set_volume","how":"absolute","value":40.0,"zone_id":"z1"})",
                R"({"command":"set_volume","how":"absolute","value":41.5,"zone_id":"z1"})"}));
    }

    void commandsForAMissingZoneAreDropped()
    {
        // "Nowhere" matches no zone, so the command has no zone_id and is not published.
        Player::instance()->setWantedZone(QStringLiteral("Nowhere"));
        const auto sent = commandsAfter([] { Player::instance()->playPause(); });
        // The wanted zone is restored before asserting, so a failure here does not leave later
        // tests following the wrong zone.
        Player::instance()->setWantedZone(QStringLiteral("Hugo2X"));
        QVERIFY(sent.isEmpty());
    }

    void zoneLookupFollowsGroups()
    {
        RoonZones* zones = RoonZones::instance();
        // z2 gets outputs, and z3 appears only through its outputs message; z3 is never in the
        // available list.
        probe->publish(Zones + QStringLiteral("z2/outputs"),
            R"([{"display_name":"Study"},{"display_name":"Kitchen"}])");
        probe->publish(Zones + QStringLiteral("z3/outputs"), R"([{"display_name":"Garage"}])");
        // z3 is published after z2, so once z3 exists the z2 outputs are taken to be there too.
        QVERIFY(WaitFor([&] { return zones->hasZone(QStringLiteral("z3")); }));
        QVERIFY(WaitFor([&] { return zones->zone(QStringLiteral("z3"))->outputs() == QStringList {"Garage"}; }));

        QCOMPARE(zones->findZoneByDisplayName(QStringLiteral("Hugo2X")), QStringLiteral("z1"));
        // A display name matches a zone's own name or any of its outputs' names, and only among
        // available zones.
        QCOMPARE(zones->findZoneByDisplayName(QStringLiteral("Study")), QStringLiteral("z2")); // leader
        QCOMPARE(zones->findZoneByDisplayName(QStringLiteral("Kitchen")), QStringLiteral("z2")); // follower
        QVERIFY(zones->findZoneByDisplayName(QStringLiteral("Garage")).isNull()); // z3 not available
        QVERIFY(zones->findZoneByDisplayName(QStringLiteral("study")).isNull()); // case counts
        // A record first seen through a non-name message is "unknown" until named.
        QVERIFY(zones->zoneNames().contains(QStringLiteral("unknown")));
        // z2 and z3 never got a "name" message. The available list does not name them, so both
        // stay "unknown", and the names come sorted with "Hugo2X" first.
        const QStringList sorted {"Hugo2X", "unknown", "unknown"};
        QCOMPARE(zones->zoneNames(), sorted);
    }

    // The followed zone leaves the list, or the list cannot be read: the display says
    // the zone is missing, and shows it again once it is back.
    void zoneLeavingTheListShowsZoneNotFound_data()
    {
        QTest::addColumn<QByteArray>("available");
        // Rows cover the zone being absent, an empty array, truncated JSON and an object where an
        // array is expected.
        QTest::newRow("zone gone") << QByteArray(R"([{"id":"z2","name":"Study + Kitchen"}])");
        QTest::newRow("empty list") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray(R"([{"id":"z1","name":"Hugo2X")");
        QTest::newRow("not a list") << QByteArray(R"({"id":"z1","name":"Hugo2X"})");
    }

    void zoneLeavingTheListShowsZoneNotFound()
    {
        const QString topic = Zones + QStringLiteral("available");
        const QByteArray good = R"([{"id":"z1","name":"Hugo2X"},{"id":"z2","name":"Study + Kitchen"}])";
        QFETCH(QByteArray, available);
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        // The publishes are retained, so the last one restores the good list for the next row and
        // for later tests.
        probe->publish(topic, available, true);
        QVERIFY(waitForScreen(NavigationController::ZoneNotFound));
        QVERIFY(nav()->idleState());
        // While the zone is missing, commands for it are dropped.
        QVERIFY(commandsAfter([] { Player::instance()->playPause(); }).isEmpty());

        probe->publish(topic, good, true);
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        QCOMPARE(commandsAfter([] { Player::instance()->next(); }),
            QList<QByteArray> {R"({"command":"next","zone_id":"z1"})"});
    }

    void selectingAZoneThatIsNotAvailableShowsZoneNotFound()
    {
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        // "Garage" names z3, which is known but not in the available list.
        Player::instance()->selectZone(QStringLiteral("Garage"));
        QVERIFY(waitForScreen(NavigationController::ZoneNotFound));
        Player::instance()->selectZone(QStringLiteral("Hugo2X"));
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
    }

    void customClockColourThatIsNoColourFallsBack()
    {
        const QString s = QStringLiteral("Norvale/Settings/v2/");
        Settings* settings = Settings::instance();
        probe->publish(s + QStringLiteral("touchscreen_clockcolor"), "custom");
        probe->publish(s + QStringLiteral("touchscreen_custom_clockcolor"), "#123456");
        QVERIFY(WaitFor([&] { return settings->clockColorRGB() == QLatin1String("#123456"); }));
        // The warning is registered before the bad colour is published, because it is logged when
        // the message is handled.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a colour: \"lime-ish\"")));
        probe->publish(s + QStringLiteral("touchscreen_custom_clockcolor"), "lime-ish");
        // An invalid custom colour falls back to DefaultClockColor rather than keeping the
        // previous "#123456".
        QVERIFY(WaitFor([&] { return settings->clockColorRGB() == QLatin1String(Settings::DefaultClockColor); }));
        // Choosing a named colour replaces "custom" in clockColor.
        probe->publish(s + QStringLiteral("touchscreen_clockcolor"), "grey");
        QVERIFY(WaitFor([&] { return settings->clockColor() == QLatin1String("grey"); }));
    }

    void dispatchFillsSettingsAndState_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");
        const QString s = QStringLiteral("Norvale/Settings/v2/");
        // "TRUE" shows that boolean payloads are read case-insensitively, and the "hide options"
        // row shows that "1" also counts as true.
        QTest::newRow("blank screen") << s + "touchscreen_blankscreen" << QByteArray("TRUE") << "Settings"
                                      << "blankScreen" << QVariant(true);
        QTest::newRow("12-hour clock") << s + "touchscreen_clock24" << QByteArray("false") << "Settings"
                                       << "timeFormat" << QVariant(false);
        // An unrecognised colour name still gives a fixed RGB value rather than an empty one.
        QTest::newRow("unknown colour") << s + "touchscreen_clockcolor" << QByteArray("red") << "Settings"
                                        << "clockColorRGB" << QVariant("#545050");
        QTest::newRow("blue clock") << s + "touchscreen_clockcolor" << QByteArray("blue") << "Settings"
                                    << "clockColorRGB" << QVariant("#05edff");
        QTest::newRow("saver minutes") << s + "touchscreen_screensaver_time" << QByteArray("7") << "Settings"
                                       << "screenSaverTime" << QVariant(7u);
        QTest::newRow("hide options") << s + "touchscreen_hide_option_buttons" << QByteArray("1") << "Settings"
                                      << "hideOptionsButtons" << QVariant(true);
        QTest::newRow("update available") << "Norvale/State/v1/UpdateAvailable" << QByteArray("true") << "NorvaleState"
                                          << "UpdateAvailable" << QVariant(true);
        QTest::newRow("update text") << "Norvale/State/v1/UpdateInfo" << QByteArray("v2.1 is out") << "NorvaleState"
                                     << "UpdateInfo" << QVariant("true");
        QTest::newRow("server url") << "Norvale/Controller/remote_control/v4/roon/Roon/serverUrl"
                                    << QByteArray("10.0.0.5:9330") << "Roon"
                                    << "serverUrl" << QVariant("10.0.0.5:9330");
        // An unparseable number leaves the property at 0.
        QTest::newRow("bad number") << Zones + "z1/nowPlaying/seekPosition" << QByteArray("abc") << "Player"
                                    << "seekPosition" << QVariant(0u);
    }

    void dispatchFillsSettingsAndState()
    {
        QFETCH(QString, topic);
        QFETCH(QByteArray, payload);
        QFETCH(QString, objectName);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        // The target is picked by object name, and the property is read through the meta-object.
        // The failure message prints the value actually held.
        QObject* target = objectName == QLatin1String("Settings") ? static_cast<QObject*>(Settings::instance())
            : objectName == QLatin1String("NorvaleState")         ? NorvaleState::instance()
            : objectName == QLatin1String("Roon")                 ? static_cast<QObject*>(Roon::instance())
                                                                  : Player::instance();
        probe->publish(topic, payload);
        QVERIFY2(WaitFor([&] { return target->property(property.toLatin1()) == expected; }),
            qPrintable(target->property(property.toLatin1()).toString()));
    }

    void remoteConnectedTopicDrivesFailureScreen()
    {
        // The data-driven test left blankScreen set to true, so it is cleared here.
        Settings::instance()->setBlankScreen(false);
        const QString topic = QStringLiteral("Norvale/Controller/remote_control/v4/connected");
        QSignalSpy changes(Player::instance(), &Player::remoteConnectionChanged);
        probe->publish(topic, "false");
        QVERIFY(waitForScreen(NavigationController::ConnectionFailure));
        // Each real change of the connected flag emits remoteConnectionChanged exactly once.
        QCOMPARE(changes.count(), 1);
        probe->publish(topic, "true");
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        QCOMPARE(changes.count(), 2);
    }

    void pauseShowsClockAndResumeReturns()
    {
        // A saver time of 0 minutes fires at the next evaluation.
        probe->publish(QStringLiteral("Norvale/Settings/v2/touchscreen_screensaver_time"), "0");
        QVERIFY(WaitFor([] { return Settings::instance()->screenSaverTime() == 0; }));
        Settings::instance()->setLcdClockBrightness(40);
        Settings::instance()->setLcdBrightness(150);
        // Pausing the followed zone with a 0-minute saver time shows the clock. The clock uses the
        // clock brightness of 40 instead of the normal 150.
        probe->publish(Zones + QStringLiteral("z1/state"), "paused", true);
        QVERIFY(waitForScreen(NavigationController::Clock));
        QCOMPARE(brightness(), QByteArray("40"));
        QVERIFY(nav()->idleState());

        probe->publish(Zones + QStringLiteral("z1/state"), "playing", true);
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        QCOMPARE(brightness(), QByteArray("150"));
        QVERIFY(!nav()->idleState());
        QVERIFY(!nav()->screenSaverTimerActive());
        // Restoring 10 minutes keeps the saver from firing in later tests.
        Settings::instance()->setScreenSaverTime(10);
    }

    // With a saver time of 0 a paused zone blanks the screen at once; a tap must
    // still bring it back for long enough to use it.
    void tapWakesPausedScreenForTheSettingsTimeout()
    {
        Settings* settings = Settings::instance();
        settings->setScreenSaverTime(0);
        // With blankScreen set, the saver blanks the panel, with bl_power 1, instead of showing
        // the clock.
        settings->setBlankScreen(true);
        probe->publish(Zones + QStringLiteral("z1/state"), "paused", true);
        QVERIFY(waitForScreen(NavigationController::ScreenSaver));
        QCOMPARE(blPower(), QByteArray("1"));

        nav()->cycleDisplayOutput(); // the tap on the dark screen
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        // The 300 ms wait shows that the 0-minute saver does not blank the screen again right
        // after the tap.
        QTest::qWait(300);
        QCOMPARE(nav()->currentScreen(), NavigationController::PlayerWindow);
        QCOMPARE(blPower(), QByteArray("0"));
        QVERIFY(nav()->screenSaverTimerActive());
        // The woken screen stays on for about WakeHoldMs; 5000 ms is allowed for time that has
        // already passed.
        QVERIFY2(nav()->screenSaverRemainingMs() > NavigationController::WakeHoldMs - 5000,
            qPrintable(QString::number(nav()->screenSaverRemainingMs())));

        settings->setBlankScreen(false);
        probe->publish(Zones + QStringLiteral("z1/state"), "playing", true);
        // Playing again stops the saver timer; the settings are then restored for later tests.
        QVERIFY(WaitFor([&] { return !nav()->screenSaverTimerActive(); }));
        settings->setScreenSaverTime(10);
    }

    void standbyToggleCyclesDisplayOutput()
    {
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        const QByteArray toggle = R"({"command":"toggle_standby"})";
        probe->publish(CommandTopic, toggle);
        // Each toggle_standby moves on one step, from player to clock (backlight on), to screen
        // saver (backlight off), and back to player.
        QVERIFY(waitForScreen(NavigationController::Clock));
        QCOMPARE(blPower(), QByteArray("0"));
        probe->publish(CommandTopic, toggle);
        QVERIFY(waitForScreen(NavigationController::ScreenSaver));
        QCOMPARE(blPower(), QByteArray("1"));
        probe->publish(CommandTopic, toggle);
        QVERIFY(waitForScreen(NavigationController::PlayerWindow));
        QCOMPARE(blPower(), QByteArray("0"));
        // Other commands on the topic are not for the display.
        probe->publish(CommandTopic, R"({"command":"playpause","zone_id":"z1"})");
        probe->publish(CommandTopic, "{}");
        // Without a message that signals completion, the test waits a fixed 200 ms and checks the
        // screen has not changed.
        QTest::qWait(200);
        QCOMPARE(nav()->currentScreen(), NavigationController::PlayerWindow);
    }

    void brightnessSettingsSurviveInTheIniFile()
    {
        Settings* settings = Settings::instance();
        settings->setLcdBrightness(200);
        settings->save();
        // Every brightness change is written to the backlight file at once, before any save.
        settings->setLcdBrightness(100);
        QCOMPARE(brightness(), QByteArray("100"));
        // revert reloads the saved value and applies it to the panel again.
        settings->revert();
        QCOMPARE(settings->brightness(), 200u);
        QCOMPARE(brightness(), QByteArray("200"));
        QSettings file(dataDir.filePath(QStringLiteral("norvale-touch.ini")), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("LCD/Brightness")).toUInt(), 200u);
    }

    void reconnectsAfterBrokerRestart()
    {
        Mqtt* mqtt = Mqtt::instance();
        QVERIFY(mqtt->isConnected());
        broker.stop();
        QVERIFY(WaitFor([&] { return !mqtt->isConnected(); }));
        QVERIFY(broker.start());
        // The reconnect gets three reconnect intervals to happen.
        QVERIFY(WaitFor([&] { return mqtt->isConnected(); }, 3 * Mqtt::ReconnectIntervalMs));
        // Subscriptions are made again: settings reach the display once more.
        QVERIFY(WaitFor([&] { return probe->isConnected(); }, 10000));
        // The setting is not retained, so it only reaches the display if the display has
        // subscribed again after reconnecting.
        probe->publish(QStringLiteral("Norvale/Settings/v2/touchscreen_scrolling"), "false");
        QVERIFY(WaitFor([] { return !Settings::instance()->scrolling(); }));
    }
};

// The GUI-less main runs the tests under a core application with no windowing system.
QTEST_GUILESS_MAIN(DisplayLogicTest)
#include "DisplayLogicTest.moc"
