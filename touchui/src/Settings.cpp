/*
 * Keeps the UI settings, with the brightness values and the default player screen read from an INI
 * file in the data directory at construction. Setters emit only on a real change, except where
 * noted. Brightness keeps a saved copy beside the current value: save() writes the current pair to
 * disk and makes it the saved copy, and revert() pushes the saved pair back through the setters so
 * listeners hear the change. The other settings live only in memory.
 */
#include "Settings.h"

#include "Environment.h"

#include <QColor>
#include <QDebug>
#include <QMap>
#include <QThread>

namespace {
// Maps the colour names to RGB text and is built once on first use. "grey" uses DefaultClockColor.
const QMap<QString, QString>& ClockColors()
{
    static const QMap<QString, QString> colors {
        {QStringLiteral("blue"), QStringLiteral("#05edff")},
        {QStringLiteral("green"), QStringLiteral("#5dfc0a")},
        {QStringLiteral("grey"), QString::fromLatin1(Settings::DefaultClockColor)},
    };
    return colors;
}
} // namespace

Settings* Settings::instance()
{
    static Settings* settings = new Settings();
    return settings;
}

// A missing key gives the fallback, "12" gives 12, and "-3" or "bright" log a warning and give the
// fallback.
uint Settings::ReadUnsigned(const QSettings& file, const QString& key, uint fallback)
{
    const QVariant value = file.value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const uint number = value.toString().toUInt(&ok);
    if (ok)
        return number;
    // A value read as 0 would leave the panel dark for good.
    qWarning().nospace() << "Settings: " << key << " is not a number: " << value.toString() << ", using " << fallback;
    return fallback;
}

// The current and saved values start equal, so revert() right after start-up changes nothing. The
// default player screen is 11 when the key is absent.
Settings::Settings()
    : m_file(Environment::DataDir() + QStringLiteral("/norvale-touch.ini"), QSettings::IniFormat)
{
    qDebug().nospace() << "Settings::constructor in thread " << QThread::currentThreadId();
    qDebug().nospace() << "Settings: reading from: " << Environment::DataDir();
    m_brightness = m_savedBrightness = ReadUnsigned(m_file, QStringLiteral("LCD/Brightness"), DefaultBrightness);
    m_clockBrightness = m_savedClockBrightness =
        ReadUnsigned(m_file, QStringLiteral("LCD/ClockBrightness"), DefaultBrightness);
    m_defaultPlayerScreen = ReadUnsigned(m_file, QStringLiteral("LCD/DefaultPlayerScreen"), 11);
}

// "custom" returns the custom text, and a name not in the map falls back to DefaultClockColor.
QString Settings::clockColorRGB() const
{
    if (m_clockColor == QLatin1String("custom"))
        return m_customClockColor;
    return ClockColors().value(m_clockColor, QString::fromLatin1(DefaultClockColor));
}

void Settings::setLcdBrightness(uint v)
{
    if (v == m_brightness)
        return;
    qDebug().nospace() << "Settings::setLcdBrightness() " << v;
    m_brightness = v;
    emit lcdBrightnessChanged(v);
}

void Settings::setLcdClockBrightness(uint v)
{
    if (v == m_clockBrightness)
        return;
    qDebug().nospace() << "Settings::setLcdClockBrightness() " << v;
    m_clockBrightness = v;
    emit lcdClockBrightnessChanged(v);
}

// An unknown name such as "red" becomes "grey". The signal carries the name, not the RGB text.
void Settings::setLcdClockColor(const QString& name)
{
    const QString color =
        (name == QLatin1String("custom") || ClockColors().contains(name)) ? name : QStringLiteral("grey");
    if (color == m_clockColor)
        return;
    qDebug().nospace() << "Settings::setLcdClockColor() " << color;
    m_clockColor = color;
    emit lcdClockColorChanged(color);
}

// Always emits, even when nothing changed, and emits the colour text itself rather than a name.
void Settings::setLcdCustomClockColor(const QString& text)
{
    qDebug().nospace() << "Settings::setLcdCustomClockColor() " << text;
    // Not a colour would draw the clock invisibly.
    m_customClockColor = QColor::isValidColor(text) ? text : QString::fromLatin1(DefaultClockColor);
    if (m_customClockColor != text)
        qWarning().nospace() << "Settings::setLcdCustomClockColor() not a colour: " << text << ", using "
                             << m_customClockColor;
    emit lcdClockColorChanged(m_customClockColor);
}

// Logs the prefix followed by the new value, and only on a change.
bool Settings::changeFlag(bool& flag, bool value, const char* logText)
{
    if (flag == value)
        return false;
    qDebug().nospace() << logText << (value ? "true" : "false");
    flag = value;
    return true;
}

void Settings::setTimeFormat(bool v)
{
    if (changeFlag(m_timeFormat, v, "Settings::timeFormat write "))
        emit timeFormatChanged(v);
}

void Settings::setScrolling(bool v)
{
    if (changeFlag(m_scrolling, v, "Settings::scrolling write "))
        emit scrollingChanged(v);
}

void Settings::setBlankScreen(bool v)
{
    if (changeFlag(m_blankScreen, v, "Settings::blankScreen write "))
        emit blankScreenChanged(v);
}

void Settings::setHidePowerButton(bool v)
{
    if (changeFlag(m_hidePowerButton, v, "Settings::hidePowerButton write "))
        emit hidePowerButtonChanged(v);
}

void Settings::setHideOptionsButtons(bool v)
{
    if (changeFlag(m_hideOptionsButtons, v, "Settings::setHideOptionsButtons write "))
        emit hideOptionsButtonsChanged(v);
}

void Settings::setShowBlurBackground(bool v)
{
    if (changeFlag(m_showBlurBackground, v, "Settings::setShowBlurBackground write "))
        emit showBlurBackgroundChanged(v);
}

// No change check, so it emits on every call.
void Settings::setScreenSaverTime(uint minutes)
{
    m_screenSaverTime = minutes;
    emit screenSaverTimeChanged(minutes);
}

// Only the two brightness keys are written. sync() flushes them to disk before they become the
// saved copies.
void Settings::save()
{
    qDebug().nospace() << "Settings::save()";
    qDebug().nospace() << "Settings::save:LCD/Brightness" << m_brightness;
    qDebug().nospace() << "Settings::save:LCD/ClockBrightness" << m_clockBrightness;
    m_file.setValue(QStringLiteral("LCD/Brightness"), m_brightness);
    m_file.setValue(QStringLiteral("LCD/ClockBrightness"), m_clockBrightness);
    m_file.sync();
    m_savedBrightness = m_brightness;
    m_savedClockBrightness = m_clockBrightness;
}

// The setters skip unchanged values, so only a brightness that differs from the saved one is
// signalled.
void Settings::revert()
{
    qDebug().nospace() << "Settings::revert()";
    setLcdBrightness(m_savedBrightness);
    setLcdClockBrightness(m_savedClockBrightness);
}
