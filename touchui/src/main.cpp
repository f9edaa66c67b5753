/*
 * Starts the touch display: it sets up logging, creates the MQTT and systemd watchdog singletons,
 * connects shutdown signals, registers and creates the QML singletons, then loads the QML scene
 * and runs the event loop. The watchdog is told the program is ready only after the QML root
 * loads. If loading fails, the program returns -1 and the watchdog never hears it is ready. SIGINT
 * and SIGTERM, like a normal quit, end the event loop, and the singletons are deleted as the
 * application leaves it.
 */
#include "ImageProvider.h"
#include "MessageHandler.h"
#include "Mqtt.h"
#include "QmlRegistration.h"
#include "Revision.h"
#include "SystemdWatchdog.h"
#include "UnixSignalWatcher.h"

#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QScreen>

#include <csignal>

int main(int argc, char* argv[])
{
    // When TOUCHUI_DEBUG is unset the value is "debug", so debug output is on by default. Only the
    // exact, case-sensitive value "debug" enables it; any other value turns it off.
    const QString debug =
        qEnvironmentVariableIsSet("TOUCHUI_DEBUG") ? qEnvironmentVariable("TOUCHUI_DEBUG") : QStringLiteral("debug");
    const bool debugEnabled = debug == QLatin1String("debug");
    // The handler is installed before the application object exists, so messages from startup also
    // pass through it.
    MessageHandler::Install(debugEnabled);
    if (debugEnabled)
        qInfo().nospace() << "Enabling DEBUG...";

    QGuiApplication app(argc, argv);
    qInfo().nospace() << "Starting up revision: " << Revision::SourceRevision()
                      << ", with Qt version: " << QT_VERSION_STR;

    SystemdWatchdog* watchdog = SystemdWatchdog::instance();
    Mqtt* mqtt = Mqtt::instance();

    UnixSignalWatcher signalWatcher;
    signalWatcher.watchForSignal(SIGINT);
    signalWatcher.watchForSignal(SIGTERM);
    // Turning the signals into a normal quit lets exec() return and the usual teardown and exit
    // logging run.
    QObject::connect(&signalWatcher, &UnixSignalWatcher::unixSignal, &app, &QCoreApplication::quit);

    // deleteLater on aboutToQuit has the singletons destroyed while the application object still
    // exists.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, mqtt, &QObject::deleteLater);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, watchdog, &QObject::deleteLater);

    // Registration comes before creation, and both come before the engine loads main.qml, so the
    // QML can resolve the singletons.
    QmlRegistration::RegisterSingletons();
    QmlRegistration::CreateSingletons();

    // A blank cursor keeps a pointer from showing on the touch panel.
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    // This must be set before the QML engine is created further down, because the engine reads it.
    qputenv("QML_DISABLE_DISK_CACHE", "true");

    // primaryScreen() can be null, for example when no screen is attached, so the screen details
    // are logged only if one exists.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QMetaEnum orientations = QMetaEnum::fromType<Qt::ScreenOrientation>();
        qInfo().nospace() << "screen name       : " << screen->name();
        qInfo().nospace() << "screen size       : " << screen->size();
        qInfo().nospace() << "screen orientation: " << orientations.valueToKey(screen->primaryOrientation());
    }

    QQmlApplicationEngine engine;
    // The engine takes ownership of the provider; QML reaches it through image URLs under the
    // "norvale" id.
    engine.addImageProvider(QStringLiteral("norvale"), new ImageProvider());
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;

    // Readiness is reported only once the QML scene has loaded, which the check above guarantees.
    watchdog->notifyReady();
    qInfo().nospace() << "Entering main event loop...";
    const int code = app.exec();
    qInfo().nospace() << "Left main event loop with exit code " << code;
    return code;
}
