#pragma once

#include "LineBuffer.h"

#include <QObject>

class ChildProcess;

// Reads key presses through the libinput tool's event dump, run as a child process.
class LibInput : public QObject {
    Q_OBJECT

public:
    // Apart from UNKNOWN these are the Linux key names the tool prints.
    enum KeyType {
        UNKNOWN = 0,
        KEY_DOWN,
        KEY_UP,
        KEY_LEFT,
        KEY_RIGHT,
        KEY_ENTER,
        KEY_PLAYPAUSE,
        KEY_P,
        KEY_L,
        KEY_STOPCD,
        KEY_STOP,
        KEY_SPACE,
        KEY_NEXTSONG,
        KEY_W,
        KEY_PREVIOUSSONG,
        KEY_Q,
        KEY_MINUS,
        KEY_VOLUMEDOWN,
        KEY_EQUAL,
        KEY_VOLUMEUP,
        KEY_MUTE,
        KEY_HOME,
        KEY_I,
        KEY_BACK,
        KEY_C,
        KEY_SLEEP,
        KEY_F2
    };
    Q_ENUM(KeyType)

    // The first call starts the child process.
    static LibInput* instance();

public slots:
    // Terminates the child process and waits for it (killing it if it lingers), so
    // that keyremote never leaves it behind; called when the event loop ends.
    void stop();

signals:
    void keyPressed(LibInput::KeyType key);

private slots:
    void started();
    void readyRead();

private:
    LibInput();
    ~LibInput() override;

    void handleLine(QByteArray line);

    ChildProcess* m_process;
    int m_pressCounter = 0;
    LineBuffer m_lines;
};
