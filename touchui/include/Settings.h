/*
 * Holds the display preferences as a singleton of properties, most with a notify signal that
 * carries the new value, so receivers need not call back. Brightness is kept twice, as live levels
 * and as saved copies, beside the save and revert slots. Numbers read from the QSettings file go
 * through ReadUnsigned. changeFlag takes a flag, its new value and a log text, and returns a bool.
 */
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

// The user's display preferences: brightness levels kept in our own INI file,
// appearance switches pushed by the appliance's settings service.
class Settings : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint brightness READ brightness WRITE setLcdBrightness NOTIFY lcdBrightnessChanged)
    Q_PROPERTY(uint clockBrightness READ clockBrightness WRITE setLcdClockBrightness NOTIFY lcdClockBrightnessChanged)
    Q_PROPERTY(QString clockColor READ clockColor WRITE setLcdClockColor NOTIFY lcdClockColorChanged)
    Q_PROPERTY(QString customClockColor READ customClockColor WRITE setLcdCustomClockColor)
    Q_PROPERTY(QString clockColorRGB READ clockColorRGB NOTIFY lcdClockColorChanged)
    Q_PROPERTY(bool timeFormat READ timeFormat WRITE setTimeFormat NOTIFY timeFormatChanged)
    Q_PROPERTY(bool scrolling READ scrolling WRITE setScrolling NOTIFY scrollingChanged)
    Q_PROPERTY(bool blankScreen READ blankScreen WRITE setBlankScreen NOTIFY blankScreenChanged)
    Q_PROPERTY(uint defaultPlayerScreen READ defaultPlayerScreen WRITE setDefaultPlayerScreen)
    Q_PROPERTY(uint screenSaverTime READ screenSaverTime WRITE setScreenSaverTime NOTIFY screenSaverTimeChanged)
    Q_PROPERTY(bool hidePowerButton READ hidePowerButton WRITE setHidePowerButton NOTIFY hidePowerButtonChanged)
    Q_PROPERTY(
        bool hideOptionsButtons READ hideOptionsButtons WRITE setHideOptionsButtons NOTIFY hideOptionsButtonsChanged)
    Q_PROPERTY(
        bool ShowBlurBackground READ showBlurBackground WRITE setShowBlurBackground NOTIFY showBlurBackgroundChanged)
public:
    static Settings* instance();

    // Equals the starting value of both the live and the saved brightness members below.
    static constexpr uint DefaultBrightness = 150;
    // m_customClockColor starts from this text, converted with QString::fromLatin1.
    static constexpr const char* DefaultClockColor = "#545050";

    uint brightness() const { return m_brightness; }
    uint clockBrightness() const { return m_clockBrightness; }
    QString clockColor() const { return m_clockColor; }
    QString customClockColor() const { return m_customClockColor; }
    // Has no setter and no field, so it is computed on read. It is announced with
    // lcdClockColorChanged, the same signal as clockColor, so both refresh together.
    QString clockColorRGB() const;
    bool timeFormat() const { return m_timeFormat; }
    bool scrolling() const { return m_scrolling; }
    bool blankScreen() const { return m_blankScreen; }
    uint defaultPlayerScreen() const { return m_defaultPlayerScreen; }
    uint screenSaverTime() const { return m_screenSaverTime; }
    bool hidePowerButton() const { return m_hidePowerButton; }
    bool hideOptionsButtons() const { return m_hideOptionsButtons; }
    bool showBlurBackground() const { return m_showBlurBackground; }

    void setLcdBrightness(uint v);
    void setLcdClockBrightness(uint v);
    void setLcdClockColor(const QString& name);
    void setLcdCustomClockColor(const QString& text);
    void setTimeFormat(bool v);
    void setScrolling(bool v);
    void setBlankScreen(bool v);
    // Stores without a signal, and the property has no NOTIFY, so a QML binding to
    // defaultPlayerScreen does not update when it changes. The default of 11 equals
    // NavigationController::PlayerWindow.
    void setDefaultPlayerScreen(uint v) { m_defaultPlayerScreen = v; }
    void setScreenSaverTime(uint minutes);
    void setHidePowerButton(bool v);
    void setHideOptionsButtons(bool v);
    void setShowBlurBackground(bool v);

signals:
    // Unlike NorvaleState's signals, these pass the new value as an argument.
    void lcdBrightnessChanged(uint brightness);
    void lcdClockBrightnessChanged(uint brightness);
    void lcdClockColorChanged(const QString& color);
    void timeFormatChanged(bool format);
    void scrollingChanged(bool scrolling);
    void blankScreenChanged(bool blank);
    void screenSaverTimeChanged(uint minutes);
    void hidePowerButtonChanged(bool hide);
    void hideOptionsButtonsChanged(bool hide);
    void showBlurBackgroundChanged(bool show);

public slots:
    void save();
    void revert();

private:
    Settings();
    // The stored number, or `fallback` (with a warning) when the key holds something else.
    static uint ReadUnsigned(const QSettings& file, const QString& key, uint fallback);
    bool changeFlag(bool& flag, bool value, const char* logText);

    QSettings m_file;
    // Both pairs start at 150, the value of DefaultBrightness written as a literal.
    uint m_savedBrightness = 150;
    uint m_savedClockBrightness = 150;
    uint m_brightness = 150;
    uint m_clockBrightness = 150;
    QString m_clockColor = QStringLiteral("grey");
    QString m_customClockColor = QString::fromLatin1(DefaultClockColor);
    bool m_timeFormat = true;
    bool m_scrolling = true;
    bool m_blankScreen = false;
    uint m_defaultPlayerScreen = 11;
    // Ten by default, counted in minutes like the setter's argument.
    uint m_screenSaverTime = 10;
    bool m_hidePowerButton = false;
    bool m_hideOptionsButtons = false;
    // Starts true like m_timeFormat and m_scrolling; blankScreen and both hide switches start
    // false.
    bool m_showBlurBackground = true;
};
