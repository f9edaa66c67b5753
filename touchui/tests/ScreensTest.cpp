// The QML screens in a real window under Xvfb, fed through the models.
#include "ImageProvider.h"
#include "Mqtt.h"
#include "NavigationController.h"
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
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

// Runs the application's QML in this process with a real window, feeding the singleton models
// directly and reading QML items by objectName. All cases share one engine and one zone object, so
// each case sets the zone properties it relies on, and cases that change the screen, the zone list
// or timers put them back.
class ScreensTest : public QObject {
    Q_OBJECT

private:
    TestBroker broker;
    TestImageServer imageServer;
    // Given to the program as its data directory through the environment in initTestCase.
    QTemporaryDir dataDir;
    // Holds panel/brightness, which backlightBrightness() reads to see what the program wrote.
    QTemporaryDir backlightDir;
    QQmlApplicationEngine* engine = nullptr;
    RoonZone* zone = nullptr;

    // The first root object loaded from main.qml; value(0) gives null when loading produced no
    // root.
    QObject* shell() { return engine->rootObjects().value(0); }

    static NavigationController::Screen currentScreen() { return NavigationController::instance()->currentScreen(); }

    // The zone list the appliance reports, handled as a message is; the wanted zone
    // may be missing from it.
    static void reportZones(const QByteArray& available)
    {
        // Player::update follows so the player recomputes its state from the new list, as it does
        // for a received message.
        RoonZones::instance()->updateAvailableZones(available);
        Player::instance()->update();
    }

    // Returns the item loaded for the named screen, or null when no loader_<name> exists or no
    // item appears before WaitFor gives up.
    QQuickItem* showScreen(const QString& name)
    {
        // setScreen is a signal on the controller, emitted here from outside to ask for the
        // switch.
        emit NavigationController::instance()->setScreen(name);
        QObject* loader = FindByName(shell(), QStringLiteral("loader_") + name);
        if (!loader)
            return nullptr;
        WaitFor([&] { return loader->property("item").value<QQuickItem*>() != nullptr; });
        // Let bindings and the first frame settle.
        QTest::qWait(50);
        return loader->property("item").value<QQuickItem*>();
    }

    // A missing objectName ends the whole test run through qFatal, not only the current case.
    QObject* child(QObject* root, const char* name)
    {
        QObject* found = FindByName(root, QString::fromLatin1(name));
        if (!found)
            qFatal("no object named %s", name);
        return found;
    }

    // The file name of the item's source URL, e.g. a source ending in
    // "/icons/round_pause_white_48dp.png" gives "round_pause_white_48dp.png".
    QString iconOf(QObject* screen, const char* name)
    {
        return QFileInfo(child(screen, name)->property("source").toUrl().path()).fileName();
    }

    // Properties are set by name in the given order, then the player is updated once so the screen
    // sees all changes together. A misspelled name creates a dynamic property instead of failing.
    void setZone(const QList<QPair<const char*, QVariant>>& properties)
    {
        for (const auto& property : properties)
            zone->setProperty(property.first, property.second);
        Player::instance()->update();
    }

    // Empty when the program has not written the file yet.
    QByteArray backlightBrightness()
    {
        QFile file(backlightDir.filePath(QStringLiteral("panel/brightness")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(broker.start());
        QVERIFY(QDir(backlightDir.path()).mkpath(QStringLiteral("panel")));
        // The environment is set before the first singleton is touched at the WaitFor below.
        qputenv("NORVALE_MQTT_PORT", QByteArray::number(broker.port()));
        qputenv("NORVALE_TOUCHUI_DATA_DIR", dataDir.path().toUtf8());
        qputenv("NORVALE_TOUCHUI_BACKLIGHT_DIR", backlightDir.path().toUtf8());
        qunsetenv("NORVALE_TOUCHUI_CONTROL_ZONE");

        // The QML singletons are registered and created only once the broker connection is up.
        QVERIFY(WaitFor([] { return Mqtt::instance()->isConnected(); }));
        QmlRegistration::RegisterSingletons();
        QmlRegistration::CreateSingletons();

        // Cover URLs built from serverUrl point at the local image server, whose request log is
        // checked in nothingPlayingShowsLogo.
        Roon::instance()->setProperty("serverUrl", imageServer.authority());
        Roon::instance()->setCoreDetected(true);
        // The reported list and the zone object share id z1, so the player screen finds its zone.
        RoonZones::instance()->updateAvailableZones(R"([{"id":"z1","name":"Hugo2X"}])");
        zone = new RoonZone(QStringLiteral("z1"));
        RoonZones::instance()->add(zone);
        setZone({{"name", "Hugo2X"}, {"state", "playing"}, {"nowPlaying_song", "So What"},
            {"nowPlaying_artist", "Miles Davis"}, {"nowPlaying_album", "Kind of Blue"}, {"nowPlaying_imageKey", "kob"},
            {"nowPlaying_length", 565u}, {"nowPlaying_seekPosition", 120u}, {"queue_items_remaining", 4u},
            {"is_play_allowed", true}, {"is_pause_allowed", true}, {"is_seek_allowed", true}, {"is_next_allowed", true},
            {"volume_available", true}, {"volume_value", 30.0f}, {"volume_step", 1.0f},
            {"volume_hard_limit_max", 100.0f}, {"volume_soft_limit", 80.0f}});

        // Parented to the test object, so the engine lives for the whole run.
        engine = new QQmlApplicationEngine(this);
        engine->addImageProvider(QStringLiteral("norvale"), new ImageProvider());
        engine->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
        QVERIFY(!engine->rootObjects().isEmpty());
        // The welcome screen gives way by itself; waiting for it keeps that
        // switch from landing in the middle of a case.
        QVERIFY(WaitFor([] { return currentScreen() == NavigationController::PlayerWindow; }, 10000));
    }

    // Rows run in order, so the loading row follows a stream that already shows the stop icon, and
    // checks that the icon stays.
    void playIconFollowsState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("seekable");
        QTest::addColumn<QString>("icon");
        QTest::newRow("paused") << "paused" << true << "round_play_arrow_white_48dp.png";
        QTest::newRow("stopped") << "stopped" << true << "round_play_arrow_white_48dp.png";
        QTest::newRow("playing a track") << "playing" << true << "round_pause_white_48dp.png";
        QTest::newRow("playing a stream") << "playing" << false << "round_stop_white_48dp.png";
        QTest::newRow("loading keeps the icon") << "loading" << false << "round_stop_white_48dp.png";
    }

    void playIconFollowsState()
    {
        QFETCH(QString, state);
        QFETCH(bool, seekable);
        QFETCH(QString, icon);
        QQuickItem* screen = showScreen(QStringLiteral("RoonPlayerWindow2"));
        QVERIFY(screen);
        // The state set here replaces the one initTestCase set and stays for the next row.
        setZone({{"state", state}, {"is_seek_allowed", seekable}});
        QCOMPARE(iconOf(screen, "playIcon"), icon);
        // Option icons give way while stopped; their cells still take taps.
        QCOMPARE(child(screen, "radioIcon")->property("visible").toBool(), state != QLatin1String("stopped"));
        QVERIFY(child(screen, "radioButton")->property("enabled").toBool());
    }

    void optionIconsShowSettings_data()
    {
        QTest::addColumn<bool>("radio");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<QString>("loop");
        QTest::addColumn<QString>("radioIcon");
        QTest::addColumn<QString>("shuffleIcon");
        QTest::addColumn<QString>("loopIcon");
        QTest::addColumn<bool>("badge");
        QTest::newRow("all off") << false << false << "disabled"
                                 << "ic_radio_white_48dp.png"
                                 << "ic_shuffle_white_48dp.png"
                                 << "ic_loop_white_48dp.png" << false;
        QTest::newRow("radio and loop") << true << false << "loop"
                                        << "ic_radio_blue_48dp.png"
                                        << "ic_shuffle_white_48dp.png"
                                        << "ic_loop_blue_48dp.png" << false;
        // Only loop_one shows the badge; plain loop turns the icon blue without it.
        QTest::newRow("shuffle and loop one") << false << true << "loop_one"
                                              << "ic_radio_white_48dp.png"
                                              << "ic_shuffle_blue_48dp.png"
                                              << "ic_loop_blue_48dp.png" << true;
    }

    void optionIconsShowSettings()
    {
        QFETCH(bool, radio);
        QFETCH(bool, shuffle);
        QFETCH(QString, loop);
        QFETCH(QString, radioIcon);
        QFETCH(QString, shuffleIcon);
        QFETCH(QString, loopIcon);
        QFETCH(bool, badge);
        QQuickItem* screen = showScreen(QStringLiteral("RoonPlayerWindow2"));
        setZone({{"state", "playing"}, {"settings_autoRadio", radio}, {"settings_shuffle", shuffle},
            {"settings_loop", loop}});
        QCOMPARE(iconOf(screen, "radioIcon"), radioIcon);
        QCOMPARE(iconOf(screen, "shuffleIcon"), shuffleIcon);
        QCOMPARE(iconOf(screen, "loopIcon"), loopIcon);
        QCOMPARE(child(screen, "loopBadge")->property("visible").toBool(), badge);
    }

    void progressFillFollowsPosition()
    {
        QQuickItem* screen = showScreen(QStringLiteral("RoonPlayerWindow2"));
        // 30 s of 120 s is a quarter, so the fill is floor(barWidth / 4), e.g. a 402-pixel bar
        // gives 100.
        setZone({{"nowPlaying_length", 120u}, {"nowPlaying_seekPosition", 30u}});
        const double barWidth = child(screen, "progressBar")->property("width").toDouble();
        QCOMPARE(child(screen, "progressFill")->property("width").toDouble(), std::floor(barWidth / 4));
        QCOMPARE(child(screen, "positionText")->property("text").toString(), QStringLiteral("0:30"));
        QCOMPARE(child(screen, "lengthText")->property("text").toString(), QStringLiteral("2:00"));
        // A zero length must leave the fill empty instead of dividing by zero.
        setZone({{"nowPlaying_length", 0u}});
        QCOMPARE(child(screen, "progressFill")->property("width").toDouble(), 0.0);
    }

    void nothingPlayingShowsLogo()
    {
        QQuickItem* screen = showScreen(QStringLiteral("RoonPlayerWindow2"));
        // A stopped zone with an empty queue and play not allowed counts as nothing playing, so
        // both images fall back to the logo key.
        setZone({{"state", "stopped"}, {"queue_items_remaining", 0u}, {"is_play_allowed", false}});
        QCOMPARE(child(screen, "songLine")->property("text").toString(), QStringLiteral("Nothing Playing"));
        QCOMPARE(child(screen, "albumLine")->property("text").toString(), QString());
        QCOMPARE(child(screen, "artistLine")->property("text").toString(), QString());
        QCOMPARE(child(screen, "coverImage")->property("source").toString(),
            QStringLiteral("image://norvale/__NORVALE_LOGO__"));
        QCOMPARE(child(screen, "backgroundImage")->property("source").toString(),
            QStringLiteral("image://norvale/__NORVALE_LOGO__"));

        // Restores what initTestCase set so later cases show the track again.
        setZone({{"state", "playing"}, {"queue_items_remaining", 4u}, {"is_play_allowed", true}});
        QCOMPARE(child(screen, "songLine")->property("text").toString(), QStringLiteral("So What"));
        QCOMPARE(child(screen, "coverImage")->property("source").toString(), QStringLiteral("image://norvale/kob"));
        // The artwork came from the image server.
        QVERIFY(WaitFor([&] { return child(screen, "coverImage")->property("status").toInt() == 1; }));
        // The cover request path carries the image key followed by a query.
        QVERIFY(!imageServer.requests().filter(QStringLiteral("/image/kob?")).isEmpty());
    }

    void volumeBoxBrightensForAWhile()
    {
        QQuickItem* screen = showScreen(QStringLiteral("RoonPlayerWindow2"));
        QObject* box = child(screen, "volumeBox");
        // The box must first be dimmed below 0.2 for the brightening to be seen.
        QVERIFY(WaitFor([&] { return box->property("opacity").toDouble() < 0.2; }, 5000));
        setZone({{"volume_value", 42.0f}});
        // The brightening happens within setZone, without waiting for an animation.
        QCOMPARE(box->property("opacity").toDouble(), 1.0);
        QCOMPARE(child(screen, "volumeSlider")->property("value").toDouble(), 42.0);
        QCOMPARE(child(screen, "volumeText")->property("text").toString(), QStringLiteral("42"));
        // It then fades back to 0.1 by itself within 5 s.
        QVERIFY(WaitFor([&] { return qFuzzyCompare(box->property("opacity").toDouble(), 0.1); }, 5000));
    }

    // The shown precision changes with the step, not only with the next volume.
    void volumePrecisionFollowsTheStepAtOnce()
    {
        QQuickItem* screen = showScreen(QStringLiteral("RoonPlayerWindow2"));
        // A whole step shows whole numbers; a step of 0.5 shows one decimal, so 42 reads "42.0" in
        // both texts.
        setZone({{"volume_value", 42.0f}, {"volume_step", 1.0f}});
        QCOMPARE(child(screen, "volumeText")->property("text").toString(), QStringLiteral("42"));
        setZone({{"volume_step", 0.5f}});
        QCOMPARE(child(screen, "volumeText")->property("text").toString(), QStringLiteral("42.0"));
        QCOMPARE(child(screen, "volumeFigure")->property("text").toString(), QStringLiteral("42.0"));
        setZone({{"volume_step", 1.0f}});
        QCOMPARE(child(screen, "volumeText")->property("text").toString(), QStringLiteral("42"));
    }

    // Without scrolling a line too long for the screen ends in an ellipsis where the
    // line ends, instead of being cut by the screen's edge.
    void longLinesEndInAnEllipsisWithoutScrolling_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("text");
        QTest::newRow("song") << "songLine"
                              << "nowPlaying_song"
                              << "Harbour Lights at Midnight, Extended Mix";
        QTest::newRow("artist") << "artistLine"
                                << "nowPlaying_artist"
                                << "Wolfgang Amadeus Mozart & Sons";
        QTest::newRow("album") << "albumLine"
                               << "nowPlaying_album"
                               << "Wandering Waves Worldwide";
    }

    void longLinesEndInAnEllipsisWithoutScrolling()
    {
        QFETCH(QString, line);
        QFETCH(QString, property);
        QFETCH(QString, text);
        QQuickItem* screen = showScreen(QStringLiteral("RoonPlayerWindow2"));
        auto* box = qobject_cast<QQuickItem*>(child(screen, qPrintable(line)));
        auto* label = qobject_cast<QQuickItem*>(child(box, "marqueeLabel"));
        QVERIFY(box && label);

        // With scrolling off, the label is elided: it starts at the box's left edge and fits
        // inside it.
        Settings::instance()->setScrolling(false);
        setZone({{qPrintable(property), text}});
        QVERIFY(label->property("truncated").toBool());
        QCOMPARE(label->x(), 0.0);
        QVERIFY(label->width() <= box->width());

        // Scrolling shows the whole text instead.
        Settings::instance()->setScrolling(true);
        // Turning scrolling on takes effect at once: the label grows to its full text and is wider
        // than the box.
        QVERIFY(!label->property("truncated").toBool());
        QVERIFY(label->width() > box->width());
        // A short text is put back so the long one does not carry into later cases.
        setZone({{qPrintable(property), QStringLiteral("Short")}});
    }

    void zonePopupClosesByItself()
    {
        QQuickItem* screen = showScreen(QStringLiteral("RoonPlayerWindow2"));
        QObject* popup = child(screen, "zonePopup");
        // The 5-second close timer, shortened.
        QObject* closeTimer = child(popup, "zoneCloseTimer");
        // The real interval is checked before it is shortened to 200 ms.
        QCOMPARE(closeTimer->property("interval").toInt(), 5000);
        closeTimer->setProperty("interval", 200);
        QVERIFY(QMetaObject::invokeMethod(popup, "open"));
        QVERIFY(WaitFor([&] { return popup->property("opened").toBool(); }));
        // The list holds one row per zone name the zone list reports.
        QCOMPARE(child(popup, "zoneList")->property("count").toInt(), RoonZones::instance()->zoneNames().size());
        QVERIFY(WaitFor([&] { return !popup->property("visible").toBool(); }));
        // The screen stays loaded for the cases that follow.
        closeTimer->setProperty("interval", 5000);
    }

    // Pop-ups sit in the middle of the window at their own size, turned with
    // the panel when it is mounted rotated.
    void popupsSitCentred_data()
    {
        // The zone popup's expected size is the screen less 100 in each direction; the volume
        // popup has a fixed 600 x 200.
        const int width = ScreenController::instance()->width();
        const int height = ScreenController::instance()->height();
        QTest::addColumn<bool>("zoneMissing");
        QTest::addColumn<QString>("popupName");
        QTest::addColumn<QString>("panelName");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("zones on the player") << false << "zonePopup"
                                             << "zonePanel" << QSizeF(width - 100, height - 100);
        QTest::newRow("volume on the player") << false << "volumePopup"
                                              << "volumePanel" << QSizeF(600, 200);
        QTest::newRow("zones on zone not found") << true << "zonePopup"
                                                 << "zonePanel" << QSizeF(width - 100, height - 100);
    }

    void popupsSitCentred()
    {
        QFETCH(bool, zoneMissing);
        QFETCH(QString, popupName);
        QFETCH(QString, panelName);
        QFETCH(QSizeF, size);
        const auto expected = zoneMissing ? NavigationController::ZoneNotFound : NavigationController::PlayerWindow;
        // A list without z1 sends the program to the zone-not-found screen; the list with z1 keeps
        // the player screen.
        reportZones(zoneMissing ? R"([{"id":"z9","name":"Garden"}])" : R"([{"id":"z1","name":"Hugo2X"}])");
        QVERIFY(WaitFor([&] { return currentScreen() == expected; }));
        QObject* loader =
            FindByName(shell(), QStringLiteral("loader_") + NavigationController::instance()->screenName(expected));
        QVERIFY(loader);
        QVERIFY(WaitFor([&] { return loader->property("item").value<QQuickItem*>() != nullptr; }));
        auto* screen = loader->property("item").value<QQuickItem*>();

        QObject* popup = child(screen, qPrintable(popupName));
        auto* panel = qobject_cast<QQuickItem*>(child(popup, qPrintable(panelName)));
        QVERIFY(panel);
        QVERIFY(QMetaObject::invokeMethod(popup, "open"));
        QVERIFY(WaitFor([&] { return popup->property("opened").toBool(); }));
        // The panel's scene rectangle is taken while the popup is open, before it is closed.
        const QRectF onScreen = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        // Nothing of the screen below shows through.
        QCOMPARE(panel->opacity(), 1.0);
        QVERIFY(QMetaObject::invokeMethod(popup, "close"));

        // Turned only when mounted rotated; e.g. at 90 degrees the expected 600 x 200 becomes 200
        // x 600.
        const int angle = ScreenController::instance()->rotated() ? ScreenController::instance()->rotation() : 0;
        const QSizeF turned = QTransform().rotate(angle).mapRect(QRectF(QPointF(), size)).size();
        // Centring is measured against the window's content item.
        const QQuickItem* overlayHost = qobject_cast<QQuickWindow*>(shell())->contentItem();
        const QPointF middle(overlayHost->width() / 2, overlayHost->height() / 2);
        QVERIFY2(qAbs(onScreen.center().x() - middle.x()) < 1 && qAbs(onScreen.center().y() - middle.y()) < 1,
            qPrintable(QStringLiteral("centre %1,%2").arg(onScreen.center().x()).arg(onScreen.center().y())));
        QVERIFY2(qAbs(onScreen.width() - turned.width()) < 1 && qAbs(onScreen.height() - turned.height()) < 1,
            qPrintable(QStringLiteral("size %1x%2").arg(onScreen.width()).arg(onScreen.height())));
        // The zone list is put back so later cases start on the player screen.
        reportZones(R"([{"id":"z1","name":"Hugo2X"}])");
        QVERIFY(WaitFor([] { return currentScreen() == NavigationController::PlayerWindow; }));
    }

    void clockShowsTwelveAndTwentyFourHours_data()
    {
        QTest::addColumn<bool>("twentyFour");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("markerShown");
        QTest::newRow("24-hour") << true << "19:05" << false;
        QTest::newRow("12-hour") << false << "7:05" << true;
    }

    void clockShowsTwelveAndTwentyFourHours()
    {
        QFETCH(bool, twentyFour);
        QFETCH(QString, time);
        QFETCH(bool, markerShown);
        QQuickItem* clock = showScreen(QStringLiteral("Clock"));
        QVERIFY(clock);
        // The real clock timer is stopped so it cannot overwrite the fixed moment passed to tick.
        child(clock, "clockTimer")->setProperty("running", false);
        Settings::instance()->setTimeFormat(twentyFour);
        const QDateTime moment(QDate(2024, 3, 5), QTime(19, 5));
        // 19:05 shows as "19:05" in 24-hour mode and as "7:05" with a PM marker in 12-hour mode.
        QVERIFY(QMetaObject::invokeMethod(clock, "tick", Q_ARG(QVariant, QVariant(moment))));
        QCOMPARE(child(clock, "clockTime")->property("text").toString(), time);
        QCOMPARE(child(clock, "clockAmPm")->property("visible").toBool(), markerShown);
        if (markerShown)
            QCOMPARE(child(clock, "clockAmPm")->property("text").toString(), QStringLiteral("PM"));
        QCOMPARE(child(clock, "clockDayName")->property("text").toString(), QStringLiteral("Tuesday"));
        QCOMPARE(child(clock, "clockMonth")->property("text").toString(), QStringLiteral("March"));
        // The day of the month is zero-padded to two digits.
        QCOMPARE(child(clock, "clockDay")->property("text").toString(), QStringLiteral("05"));
    }

    // The settings screen is the 800 x 480 layout scaled to the screen as a whole.
    void settingsScaleWithTheScreen()
    {
        QQuickItem* settings = showScreen(QStringLiteral("SettingsWindow"));
        QVERIFY(settings);
        // The smaller of the two scale factors from the 800 x 480 layout, e.g. 1600 x 960 gives 2
        // and 1280 x 480 gives 1.
        const qreal unit = qMin(settings->width() / 800, settings->height() / 480);
        QVERIFY(unit >= 1);
        auto* frame = qobject_cast<QQuickItem*>(child(settings, "settingsFrame"));
        const QRectF frameRect = frame->mapRectToItem(settings, QRectF(0, 0, frame->width(), frame->height()));
        QVERIFY(QRectF(0, 0, settings->width(), settings->height()).contains(frameRect));

        // Maps a named item's rectangle into the frame, so positions are compared in layout units
        // times unit.
        auto place = [&](const char* name) {
            auto* item = qobject_cast<QQuickItem*>(child(settings, name));
            return item->mapRectToItem(frame, QRectF(0, 0, item->width(), item->height()));
        };
        QCOMPARE(child(settings, "settingsTitle")->property("font").value<QFont>().pixelSize(), qRound(28 * unit));
        QCOMPARE(child(settings, "brightnessLabel")->property("font").value<QFont>().pixelSize(), qRound(16 * unit));
        QCOMPARE(place("settingsTitle").topLeft(), QPointF(20, 20) * unit);
        QCOMPARE(place("brightnessSlider").x(), 261 * unit);
        QCOMPARE(place("brightnessSlider").width(), 317 * unit);
        const QRectF save = place("saveButton");
        QCOMPARE(save.right(), frame->width() - 30 * unit);
        QCOMPARE(save.bottom(), frame->height() - 30 * unit);
        // The address sits under the title.
        const QRectF address = place("deviceAddress");
        // The address's right edge lies 493 units left of the save button's right edge.
        QCOMPARE(address.right(), save.right() - 493 * unit);
        QVERIFY(address.top() > place("settingsTitle").top());
        QVERIFY(address.top() < place("brightnessLabel").top());
    }

    void settingsTimeoutRestoresBrightness()
    {
        Settings::instance()->setLcdBrightness(150);
        // Saving makes 150 the stored value that the timeout restores.
        Settings::instance()->save();
        QQuickItem* settings = showScreen(QStringLiteral("SettingsWindow"));
        QVERIFY(settings);
        QCOMPARE(child(settings, "brightnessSlider")->property("value").toDouble(), 150.0);
        // Moving the slider applies the brightness at once and writes it to the backlight file
        // before any saving.
        child(settings, "brightnessSlider")->setProperty("value", 90);
        QCOMPARE(Settings::instance()->brightness(), 90u);
        QCOMPARE(backlightBrightness(), QByteArray("90"));

        // The 30-second timeout, shortened: the moved slider is undone and the
        // screen is left.
        QObject* timeout = child(settings, "settingsTimeout");
        // Shortened to 50 ms and restarted so the timeout fires straight away.
        timeout->setProperty("interval", 50);
        QVERIFY(QMetaObject::invokeMethod(timeout, "restart"));
        QVERIFY(WaitFor([] { return Settings::instance()->brightness() == 150; }));
        QCOMPARE(backlightBrightness(), QByteArray("150"));
        QVERIFY(WaitFor(
            [] { return NavigationController::instance()->currentScreen() == NavigationController::PlayerWindow; }));
    }
};

QTEST_MAIN(ScreensTest)
#include "ScreensTest.moc"
