/*
 * Drives the LCD backlight through sysfs brightness and bl_power files and announces the applied
 * brightness over MQTT. The constructor reads the environment, locates the backlight device,
 * narrows the brightness range for some panels, then applies the saved brightness and switches the
 * backlight on. Settings changes, and the setDefaultBrightness/setClockBrightness calls, all go
 * through exec_brightness(), which writes the file, records the value and publishes it retained.
 * The two remembered levels let the UI switch between normal and clock brightness.
 */
#include "ScreenController.h"

#include "Environment.h"
#include "Mqtt.h"
#include "Settings.h"

#include <QDebug>
#include <QDir>
#include <QThread>

ScreenController* ScreenController::instance()
{
    static ScreenController* controller = new ScreenController();
    return controller;
}

ScreenController::ScreenController()
{
    qDebug().nospace() << "ScreenController::constructor in thread " << QThread::currentThreadId();
    Settings* settings = Settings::instance();
    connect(settings, &Settings::lcdBrightnessChanged, this, &ScreenController::lcdBrightnessChanged);
    connect(settings, &Settings::lcdClockBrightnessChanged, this, &ScreenController::lcdClockBrightnessChanged);

    // A brightness set while the broker is away would be lost; it is announced
    // again each time the connection comes up.
    if (Mqtt* mqtt = Mqtt::instance())
        connect(mqtt, &Mqtt::connected, this, &ScreenController::announceBrightness);

    // Must run before exec_brightness() below, or the files would have no name to open.
    findBacklight();
    readEnvironment();

    // The screen type was uppercased in readEnvironment(), so this test ignores case. Both listed
    // panels get a range of 1 to 31.
    if (m_screenType == QLatin1String("DISPLAY2_7INCH") || m_screenType == QLatin1String("DISPLAY2_5INCH")) {
        qInfo().nospace()
            << "ScreenController::ScreenController() 'Display 2' detected, adjusting brightness bandwidth";
        m_minBrightness = 1;
        m_maxBrightness = 31;
    }

    m_brightness = settings->brightness();
    m_clockBrightness = settings->clockBrightness();
    exec_brightness(m_brightness);
    exec_backlight_on();
}

// Uses the first subdirectory in unsorted listing order. With no directory or no subdirectory, the
// file names stay unset, so later writes fail to open and only log a warning.
void ScreenController::findBacklight()
{
    const QDir dir(Environment::BacklightDir());
    if (!dir.exists())
        return;
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (entries.isEmpty()) {
        qWarning().nospace() << "ScreenController::constructor() no sysfile found!";
        return;
    }
    qInfo().nospace() << "ScreenController::constructor() found sys dir " << entries.first();
    const QString device = dir.absolutePath() + QLatin1Char('/') + entries.first();
    m_brightnessFile.setFileName(device + QStringLiteral("/brightness"));
    m_blPowerFile.setFileName(device + QStringLiteral("/bl_power"));
}

// An unset variable returns the fallback without a warning, because the default text parses. A
// value such as "abc" logs the warning and returns the fallback.
int ScreenController::ReadNumber(const char* variable, int fallback, const char* warning)
{
    bool ok = false;
    const int value = Environment::Value(variable, QString::number(fallback)).toInt(&ok);
    if (ok)
        return value;
    qWarning().nospace() << warning;
    return fallback;
}

// A flag is true only for a case-insensitive "true", so "1" or "yes" count as false.
void ScreenController::readEnvironment()
{
    m_screenType = Environment::Value("NORVALE_TOUCHUI_SCREENTYPE", QStringLiteral("unknown")).toUpper();
    qInfo().nospace() << "ScreenController::ScreenController() screenType: " << m_screenType;
    m_swapped =
        Environment::Value("NORVALE_TOUCHUI_SWAPPED", QStringLiteral("false")).toUpper() == QLatin1String("TRUE");
    qInfo().nospace() << "ScreenController::ScreenController() swapped: " << m_swapped;
    m_rotated =
        Environment::Value("NORVALE_TOUCHUI_ROTATED", QStringLiteral("false")).toUpper() == QLatin1String("TRUE");
    qInfo().nospace() << "ScreenController::ScreenController() rotated: " << m_rotated;
    m_rotation = ReadNumber("NORVALE_TOUCHUI_ROTATION", 0, "setting default rotation failed. Falling back to 0");
    qInfo().nospace() << "ScreenController::ScreenController() rotation: " << m_rotation;
    m_width = uint(ReadNumber("NORVALE_TOUCHUI_WIDTH", 800, "setting default width failed. Falling back to 800"));
    qInfo().nospace() << "ScreenController::ScreenController() width: " << m_width;
    m_height = uint(ReadNumber("NORVALE_TOUCHUI_HEIGHT", 480, "setting default height failed. Falling back to 480"));
    qInfo().nospace() << "ScreenController::ScreenController() height: " << m_height;
}

// The announced value is recorded even when the file write failed, so the broker reports the value
// that was requested.
void ScreenController::exec_brightness(uint v)
{
    qInfo().nospace() << "ScreenController::exec_brightness() " << v;
    m_brightnessFile.write(v);
    m_announcedBrightness = v;
    announceBrightness();
}

// Published retained at QoS 1, so late subscribers still see the level.
void ScreenController::announceBrightness()
{
    if (Mqtt* mqtt = Mqtt::instance())
        mqtt->publish(QString::fromLatin1(BrightnessTopic), QByteArray::number(m_announcedBrightness), true, 1);
}

void ScreenController::exec_backlight_off()
{
    qDebug().nospace() << "ScreenController::exec_backlight_off()";
    m_backlightOn = false;
    m_blPowerFile.write(1);
}

// Guarded so repeated calls do not rewrite the file. bl_power 0 switches the backlight on and 1
// switches it off.
void ScreenController::exec_backlight_on()
{
    if (m_backlightOn)
        return;
    qInfo().nospace() << "ScreenController::exec_backlight_on()";
    m_backlightOn = true;
    m_blPowerFile.write(0);
}

// Updates the remembered normal level and applies it at once.
void ScreenController::lcdBrightnessChanged(uint v)
{
    qDebug().nospace() << "ScreenController::lcdBrightnessChanged()" << v;
    m_brightness = v;
    exec_brightness(v);
}

// Remembers the clock level and applies it at once.
void ScreenController::lcdClockBrightnessChanged(uint v)
{
    qDebug().nospace() << "ScreenController::lcdClockBrightnessChanged()" << v;
    m_clockBrightness = v;
    exec_brightness(v);
}

void ScreenController::saveSettings()
{
    qDebug().nospace() << "ScreenController::saveSettings()";
    Settings::instance()->save();
}

// Settings::revert() re-emits changed brightness values, which come back into the two slots above.
void ScreenController::restoreSettings()
{
    qDebug().nospace() << "ScreenController::restoreSettings()";
    Settings::instance()->revert();
}

void ScreenController::setDefaultBrightness()
{
    qInfo().nospace() << "ScreenController::setDefaultBrightness()";
    exec_brightness(m_brightness);
}

void ScreenController::setClockBrightness()
{
    exec_brightness(m_clockBrightness);
}
