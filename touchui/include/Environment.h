#pragma once

#include <QString>

// Locations the program would normally take as fixed; each can be moved by
// an environment variable so that tests run without root or real hardware.
class Environment {
public:
    static QString DataDir();
    static QString BacklightDir();
    static QString Value(const char* name, const QString& fallback);
};
