// Starts keyremote by creating the watchdog, the broker connection and the key reader, then maps
// each pressed key to one broker command and quits on SIGINT or SIGTERM. The key reader must exist
// before its signal is connected. notifyReady is called only after every connection is set, so
// systemd hears ready once keyremote can act. When the loop ends, aboutToQuit stops the key tool
// before main returns.
#define LOG_UNIT "main"
#include "LibInput.h"
#include "Log.h"
#include "Mqtt.h"
#include "ProcessLog.h"
#include "SystemdWatchdog.h"
#include "UnixSignalWatcher.h"

#include <QCoreApplication>

#include <csignal>

namespace {

// keyremote is not stamped with a source revision.
const char Revision[] = "";

// Several keys share one command, so arrow, media and letter keys act alike; KEY_L, KEY_F2 and
// unknown keys only log.
void handleKeyPress(LibInput::KeyType key)
{
    KR_INFO << "key pressed" << key;
    Mqtt* mqtt = Mqtt::instance();
    switch (key) {
    case LibInput::KEY_DOWN:
    case LibInput::KEY_MINUS:
    case LibInput::KEY_VOLUMEDOWN:
        KR_INFO << "volume_down";
        mqtt->sendVolumeDown();
        break;
    case LibInput::KEY_UP:
    case LibInput::KEY_EQUAL:
    case LibInput::KEY_VOLUMEUP:
        KR_INFO << "volume_up";
        mqtt->sendVolumeUp();
        break;
    case LibInput::KEY_LEFT:
    case LibInput::KEY_PREVIOUSSONG:
    case LibInput::KEY_Q:
        KR_INFO << "previous";
        mqtt->sendCommandPrevious();
        break;
    case LibInput::KEY_RIGHT:
    case LibInput::KEY_NEXTSONG:
    case LibInput::KEY_W:
        KR_INFO << "next";
        mqtt->sendCommandNext();
        break;
    case LibInput::KEY_PLAYPAUSE:
    case LibInput::KEY_P:
        KR_INFO << "play_pause";
        mqtt->sendCommandPlayPause();
        break;
    case LibInput::KEY_L:
        KR_INFO << "pause";
        break;
    case LibInput::KEY_STOPCD:
    case LibInput::KEY_STOP:
    case LibInput::KEY_SPACE:
        KR_INFO << "stop";
        mqtt->sendCommandStop();
        break;
    case LibInput::KEY_MUTE:
        KR_INFO << "volume_mute";
        mqtt->sendVolumeMute();
        break;
    case LibInput::KEY_I:
    case LibInput::KEY_SLEEP:
        KR_INFO << "power";
        mqtt->sendCommandPower();
        break;
    case LibInput::KEY_F2:
        KR_WARN << "LOW BATTERY";
        break;
    case LibInput::UNKNOWN:
        KR_WARN << "unknown key!";
        break;
    default:
        KR_WARN << "unmapped key!";
        break;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // No message handler here: the shared classes put keyremote's prefix in their texts.
    ProcessLog::Use(ProcessLog::OwnPrefix);
    QCoreApplication app(argc, argv);
    KR_INFO << "Starting up revision: " << Revision;

    // The order is the watchdog timer first, then the broker client starts connecting, then the
    // key tool starts.
    SystemdWatchdog::instance();
    Mqtt::instance();
    LibInput::instance();
    QObject::connect(LibInput::instance(), &LibInput::keyPressed, &app, &handleKeyPress);

    // SIGINT and SIGTERM end the event loop through quit, so aboutToQuit still runs and the key
    // tool is stopped.
    UnixSignalWatcher signalWatcher;
    signalWatcher.watchForSignal(SIGINT);
    signalWatcher.watchForSignal(SIGTERM);
    QObject::connect(&signalWatcher, &UnixSignalWatcher::unixSignal, &app, &QCoreApplication::quit);
    // The singletons are never deleted, so the key tool is ended here, on the way out.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, LibInput::instance(), &LibInput::stop);

    SystemdWatchdog::instance()->notifyReady();

    KR_INFO << "entering main event loop...";
    const int exitCode = app.exec();
    KR_INFO << "Goodbye with exit code " << exitCode;
    return exitCode;
}
