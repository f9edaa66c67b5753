#pragma once

#include <QDebug>

// How the shared classes write their log lines, which the two programs do differently.
// touchui installs a message handler that puts "[file(line)] " in front of every text;
// keyremote has none, so its texts carry their own "LEVEL [unit(line)] " prefix, its
// troubles are warnings, and a value follows its fixed text without a blank. Each
// program's main picks its convention before it creates anything that logs.
class ProcessLog {
public:
    struct Convention {
        bool ownPrefix;
        QtMsgType troubleLevel;
        const char* valueGap; // between a fixed text and the value after it
    };
    static const Convention MessageHandler; // the default
    static const Convention OwnPrefix;

    static void Use(const Convention& convention);
    static const Convention& Current();

    // A stream (automatic spacing off) for one line at `type`; `unit` names the source in
    // the own prefix.
    static QDebug Line(QtMsgType type, const char* file, int line, const char* function, const char* unit);
    // A line about something that went wrong but is survived, at the convention's level.
    static QDebug Trouble(const char* file, int line, const char* function, const char* unit);
    static const char* Gap() { return Current().valueGap; }
};

#define PROCESS_LOG(type, unit) ProcessLog::Line(type, __FILE__, __LINE__, Q_FUNC_INFO, unit)
#define PROCESS_TROUBLE(unit) ProcessLog::Trouble(__FILE__, __LINE__, Q_FUNC_INFO, unit)
