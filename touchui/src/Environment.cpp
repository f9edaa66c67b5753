/*
 * Reads directory paths from environment variables, each with a fixed default used when the
 * variable is unset.
 */
#include "Environment.h"

#include <QtGlobal>

QString Environment::Value(const char* name, const QString& fallback)
{
    // A variable set to an empty string returns empty, not the fallback.
    if (!qEnvironmentVariableIsSet(name))
        return fallback;
    return qEnvironmentVariable(name);
}

QString Environment::DataDir()
{
    return Value("NORVALE_TOUCHUI_DATA_DIR", QStringLiteral("/data"));
}

QString Environment::BacklightDir()
{
    return Value("NORVALE_TOUCHUI_BACKLIGHT_DIR", QStringLiteral("/sys/class/backlight"));
}
