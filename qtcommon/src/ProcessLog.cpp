/*
 * Builds the QDebug stream for one log line under a process-wide convention. The convention
 * decides whether a "LEVEL [unit(line)] " prefix is added, the level used for trouble, and the gap
 * printed before values. Use() swaps an atomic pointer to the convention, and every Line() and
 * Trouble() call reads it through Current().
 */
#include "ProcessLog.h"

#include <atomic>

namespace {

// Chosen once by main before other threads exist; read from any thread afterwards.
std::atomic<const ProcessLog::Convention*> g_convention {&ProcessLog::MessageHandler};

// Any type outside the five listed yields an empty word.
const char* LevelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    }
    return "";
}

} // namespace

const ProcessLog::Convention ProcessLog::MessageHandler {false, QtDebugMsg, " "};
const ProcessLog::Convention ProcessLog::OwnPrefix {true, QtWarningMsg, ""};

void ProcessLog::Use(const Convention& convention)
{
    // Only the pointer is stored, so the convention passed in must outlive every later log call;
    // the two static ones do.
    g_convention = &convention;
}

const ProcessLog::Convention& ProcessLog::Current()
{
    return *g_convention;
}

QDebug ProcessLog::Line(QtMsgType type, const char* file, int line, const char* function, const char* unit)
{
    const QMessageLogger logger(file, line, function);
    // QtFatalMsg and any other type fall to critical, so a fatal line never aborts here.
    QDebug stream = type == QtDebugMsg ? logger.debug()
        : type == QtInfoMsg            ? logger.info()
        : type == QtWarningMsg         ? logger.warning()
                                       : logger.critical();
    stream.nospace();
    if (Current().ownPrefix)
        stream << LevelWord(type) << " [" << unit << "(" << line << ")] ";
    return stream;
}

QDebug ProcessLog::Trouble(const char* file, int line, const char* function, const char* unit)
{
    return Line(Current().troubleLevel, file, line, function, unit);
}
