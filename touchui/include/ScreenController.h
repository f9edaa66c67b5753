/*
 * Describes the attached panel to QML as a singleton and drives its backlight. Geometry and
 * rotation are read as numbers from environment variables, each with a fallback. Backlight level
 * and power go to two sysfs files held as SysFile members. The brightness is announced on
 * BrightnessTopic.
 */
#pragma once

#include <QObject>
#include <QString>

#include "SysFile.h"

// The attached panel: its geometry from the environment, its backlight in
// sysfs, and the brightness announced on MQTT.
class ScreenController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screenType READ screenType CONSTANT)
    Q_PROPERTY(bool swapped READ swapped NOTIFY swappedChanged)
    Q_PROPERTY(bool rotated READ rotated NOTIFY rotatedChanged)
    Q_PROPERTY(int rotation READ rotation NOTIFY rotationChanged)
    Q_PROPERTY(uint width READ width NOTIFY widthChanged)
    Q_PROPERTY(uint height READ height NOTIFY heightChanged)
    Q_PROPERTY(uint minBrightness READ minBrightness NOTIFY minBrightnessChanged)
    Q_PROPERTY(uint maxBrightness READ maxBrightness NOTIFY maxBrightnessChanged)
public:
    static ScreenController* instance();

    static constexpr const char* BrightnessTopic = "Norvale/touch_ui/v3/Display/brightness";

    QString screenType() const { return m_screenType; }
    bool swapped() const { return m_swapped; }
    bool rotated() const { return m_rotated; }
    int rotation() const { return m_rotation; }
    uint width() const { return m_width; }
    uint height() const { return m_height; }
    uint minBrightness() const { return m_minBrightness; }
    uint maxBrightness() const { return m_maxBrightness; }
    bool backlightOn() const { return m_backlightOn; }

    void exec_brightness(uint v);
    void exec_backlight_off();
    void exec_backlight_on();

signals:
    void swappedChanged();
    void rotatedChanged();
    void rotationChanged();
    void widthChanged();
    void heightChanged();
    void minBrightnessChanged();
    void maxBrightnessChanged();

public slots:
    // Both take a uint level, the same signature as Settings' lcdBrightnessChanged and
    // lcdClockBrightnessChanged, so those signals connect straight to them.
    void lcdBrightnessChanged(uint v);
    void lcdClockBrightnessChanged(uint v);
    void saveSettings();
    void restoreSettings();
    void setDefaultBrightness();
    void setClockBrightness();

private slots:
    void announceBrightness();

private:
    ScreenController();
    void findBacklight();
    void readEnvironment();
    // Static and returning int, so a negative value such as a rotation fits.
    static int ReadNumber(const char* variable, int fallback, const char* warning);

    QString m_screenType;
    bool m_swapped = false;
    bool m_rotated = false;
    int m_rotation = 0;
    // Default geometry of 800 by 480.
    uint m_width = 800;
    uint m_height = 480;
    // Brightness limits run from 13 to 254; both starting levels of 150 lie inside them and equal
    // Settings::DefaultBrightness.
    uint m_minBrightness = 13;
    uint m_maxBrightness = 254;
    uint m_brightness = 150;
    uint m_clockBrightness = 150;
    // Starts false, so the backlight counts as off at construction.
    bool m_backlightOn = false;
    uint m_announcedBrightness = 0;
    SysFile m_brightnessFile;
    SysFile m_blPowerFile;
};
