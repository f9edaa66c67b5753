#include "Settings.h"

#include "Environment.h"

#include <QDebug>
#include <QMap>
#include <QThread>

namespace {
const QMap<QString, QString> &ClockColors()
{
    static const QMap<QString, QString> colors{
        {QStringLiteral("blue"), QStringLiteral("#05edff")},
        {QStringLiteral("green"), QStringLiteral("#5dfc0a")},
        {QStringLiteral("grey"), QStringLiteral("#545050")},
    };
    return colors;
}
} // namespace

Settings *Settings::instance()
{
    static Settings *settings = new Settings();
    return settings;
}

uint Settings::ReadUnsigned(const QVariant &value)
{
    return value.toString().toUInt();
}

Settings::Settings()
    : m_file(Environment::DataDir() + QStringLiteral("/norvale-touch.ini"), QSettings::IniFormat)
{
    qDebug().nospace() << "Settings::constructor in thread " << QThread::currentThreadId();
    qDebug().nospace() << "Settings: reading from: " << Environment::DataDir();
    m_brightness = m_savedBrightness = ReadUnsigned(m_file.value(QStringLiteral("LCD/Brightness"), 150));
    m_clockBrightness = m_savedClockBrightness
        = ReadUnsigned(m_file.value(QStringLiteral("LCD/ClockBrightness"), 150));
    m_defaultPlayerScreen = ReadUnsigned(m_file.value(QStringLiteral("LCD/DefaultPlayerScreen"), 11));
}

QString Settings::clockColorRGB() const
{
    if (m_clockColor == QLatin1String("custom"))
        return m_customClockColor;
    return ClockColors().value(m_clockColor, QStringLiteral("#545050"));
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

void Settings::setLcdClockColor(const QString &name)
{
    const QString color = (name == QLatin1String("custom") || ClockColors().contains(name)) ? name
                                                                                           : QStringLiteral("grey");
    if (color == m_clockColor)
        return;
    qDebug().nospace() << "Settings::setLcdClockColor() " << color;
    m_clockColor = color;
    emit lcdClockColorChanged(color);
}

void Settings::setLcdCustomClockColor(const QString &text)
{
    qDebug().nospace() << "Settings::setLcdCustomClockColor() " << text;
    m_customClockColor = text;
    emit lcdClockColorChanged(text);
}

bool Settings::changeFlag(bool &flag, bool value, const char *logText)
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

void Settings::setScreenSaverTime(uint minutes)
{
    m_screenSaverTime = minutes;
    emit screenSaverTimeChanged(minutes);
}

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

void Settings::revert()
{
    qDebug().nospace() << "Settings::revert()";
    setLcdBrightness(m_savedBrightness);
    setLcdClockBrightness(m_savedClockBrightness);
}
