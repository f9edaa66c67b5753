#pragma once

#include <QByteArray>
#include <QString>

// One line of the libinput tool's event dump, read for keys: device, event type, time,
// key name, (code), state. Plain and without Qt objects, so it can be fed any bytes.
class KeyLine {
public:
    // True for a KEYBOARD_KEY line, with its key name and state; false for any other line.
    static bool Parse(QByteArray line, QString* name, QString* state);
};
