/*
 * Presents the zone the display follows to QML as a singleton, one property per shown value, and
 * turns the user's taps and slider moves into commands for that zone. Incoming values arrive
 * through the setters, each with its own change signal, while a few text properties are computed
 * on read. The public slots are the user's actions. The private helpers build and send a
 * RemoteCommand, whose cache flag is off unless a caller asks for it. The zone shown and the zone
 * the user asked for are kept as separate values.
 */
#pragma once

#include <QObject>
#include <QString>

// Declared, not included: the header takes RemoteCommand by reference and returns it from a
// declared function, and neither needs the complete type.
class RemoteCommand;

// The zone the display follows, as the screens see it, and the sender of the
// user's commands for that zone.
class Player : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString roonState READ roonState WRITE setRoonState NOTIFY roonStateChanged)
    Q_PROPERTY(QString song READ song WRITE setSong NOTIFY songChanged)
    Q_PROPERTY(QString artist READ artist WRITE setArtist NOTIFY artistChanged)
    Q_PROPERTY(QString album READ album WRITE setAlbum NOTIFY albumChanged)
    Q_PROPERTY(QString imageKey READ imageKey WRITE setImageKey NOTIFY imageKeyChanged)
    Q_PROPERTY(bool remoteConnected READ remoteConnected WRITE setRemoteConnected NOTIFY remoteConnectionChanged)
    Q_PROPERTY(uint seekPosition READ seekPosition WRITE setSeekPosition NOTIFY seekPositionChanged)
    Q_PROPERTY(bool autoRadio READ autoRadio WRITE setAutoRadio NOTIFY autoRadioChanged)
    Q_PROPERTY(QString loop READ loop WRITE setLoop NOTIFY loopChanged)
    Q_PROPERTY(bool shuffle READ shuffle WRITE setShuffle NOTIFY shuffleChanged)
    Q_PROPERTY(uint length READ length WRITE setLength NOTIFY lengthChanged)
    Q_PROPERTY(QString zone READ zone WRITE setZone NOTIFY zoneChanged)
    Q_PROPERTY(QString wantedZone READ wantedZone WRITE setWantedZone NOTIFY wantedZoneChanged)
    Q_PROPERTY(QString time READ time NOTIFY timeChanged)
    Q_PROPERTY(bool volumeAvailable READ volumeAvailable WRITE setVolumeAvailable NOTIFY volumeAvailableChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(float minVolume READ minVolume WRITE setMinVolume NOTIFY minVolumeChanged)
    Q_PROPERTY(float maxVolume READ maxVolume WRITE setMaxVolume NOTIFY maxVolumeChanged)
    Q_PROPERTY(float limitMinVolume READ limitMinVolume WRITE setLimitMinVolume NOTIFY limitMinVolumeChanged)
    Q_PROPERTY(float limitMaxVolume READ limitMaxVolume WRITE setLimitMaxVolume NOTIFY limitMaxVolumeChanged)
    Q_PROPERTY(float limitSoftVolume READ limitSoftVolume WRITE setLimitSoftVolume NOTIFY limitSoftVolumeChanged)
    Q_PROPERTY(float volumeStep READ volumeStep WRITE setVolumeStep NOTIFY volumeStepChanged)
    Q_PROPERTY(float volumeMuted READ volumeMuted WRITE setVolumeMuted NOTIFY volumeMuteChanged)
    // Follows the step: announced with it, so the figures change precision at once.
    Q_PROPERTY(uint volumeDisplayPrecision READ volumeDisplayPrecision NOTIFY volumeStepChanged)
    Q_PROPERTY(QString bigImageUrl READ bigImageUrl)
    Q_PROPERTY(QString seekPositionText READ seekPositionText)
    Q_PROPERTY(QString lengthText READ lengthText)
    Q_PROPERTY(uint queueItemsRemaining READ queueItemsRemaining WRITE setQueueItemsRemaining NOTIFY
            queueItemsRemainingChanged)
    Q_PROPERTY(bool prevAllowed READ prevAllowed WRITE setPrevAllowed NOTIFY prevAllowedChanged)
    Q_PROPERTY(bool nextAllowed READ nextAllowed WRITE setNextAllowed NOTIFY nextAllowedChanged)
    Q_PROPERTY(bool pauseAllowed READ pauseAllowed WRITE setPauseAllowed NOTIFY pauseAllowedChanged)
    Q_PROPERTY(bool playAllowed READ playAllowed WRITE setPlayAllowed NOTIFY playAllowedChanged)
    Q_PROPERTY(bool seekAllowed READ seekAllowed WRITE setSeekAllowed NOTIFY seekAllowedChanged)
public:
    static Player* instance();

    // Static constant, so other code can name the display's zone topic without an instance.
    static constexpr const char* DisplayZoneTopic = "Norvale/touch_ui/v3/Display/zone";

    QString roonState() const { return m_roonState; }
    // Not a property, so only C++ reads it. It starts at the same "init" value as roonState, so
    // the two compare equal before any state is set.
    QString previousRoonState() const { return m_previousRoonState; }
    QString song() const;
    QString artist() const;
    QString album() const;
    QString imageKey() const { return m_imageKey; }
    bool remoteConnected() const { return m_remoteConnected; }
    uint seekPosition() const { return m_seekPosition; }
    bool autoRadio() const { return m_autoRadio; }
    QString loop() const { return m_loop; }
    bool shuffle() const { return m_shuffle; }
    uint length() const { return m_length; }
    QString zone() const { return m_zone; }
    QString wantedZone() const { return m_wantedZone; }
    // time has a getter and timeChanged but no setter or backing field, so its value is produced
    // on each read.
    QString time() const;
    bool volumeAvailable() const { return m_volumeAvailable; }
    float volume() const { return m_volume; }
    float minVolume() const { return m_minVolume; }
    float maxVolume() const { return m_maxVolume; }
    float limitMinVolume() const { return m_limitMinVolume; }
    float limitMaxVolume() const { return m_limitMaxVolume; }
    float limitSoftVolume() const { return m_limitSoftVolume; }
    float volumeStep() const { return m_volumeStep; }
    float volumeMuted() const { return m_volumeMuted; }
    uint volumeDisplayPrecision() const { return m_volumeDisplayPrecision; }
    // bigImageUrl, seekPositionText and lengthText are properties without a notify signal, so a
    // QML binding to them is not re-evaluated when the underlying value changes. The two texts are
    // rebuilt from m_seekPosition and m_length by MinutesText on every read.
    QString bigImageUrl() const;
    QString seekPositionText() const { return MinutesText(m_seekPosition); }
    QString lengthText() const { return MinutesText(m_length); }
    uint queueItemsRemaining() const { return m_queueItemsRemaining; }
    bool prevAllowed() const { return m_prevAllowed; }
    bool nextAllowed() const { return m_nextAllowed; }
    bool pauseAllowed() const { return m_pauseAllowed; }
    bool playAllowed() const { return m_playAllowed; }
    bool seekAllowed() const { return m_seekAllowed; }

    void setRoonState(const QString& v);
    void setSong(const QString& v);
    void setArtist(const QString& v);
    void setAlbum(const QString& v);
    void setImageKey(const QString& v);
    void setRemoteConnected(bool v);
    void setSeekPosition(uint v);
    void setAutoRadio(bool v);
    void setLoop(const QString& v);
    void setShuffle(bool v);
    void setLength(uint v);
    void setZone(const QString& v);
    void setWantedZone(const QString& v);
    void setVolumeAvailable(bool v);
    void setVolume(float v);
    void setMinVolume(float v);
    void setMaxVolume(float v);
    void setLimitMinVolume(float v);
    void setLimitMaxVolume(float v);
    void setLimitSoftVolume(float v);
    void setVolumeStep(float s);
    void setVolumeMuted(float v);
    void setQueueItemsRemaining(uint v);
    void setPrevAllowed(bool v);
    void setNextAllowed(bool v);
    void setPauseAllowed(bool v);
    void setPlayAllowed(bool v);
    void setSeekAllowed(bool v);

    void update();

    // Static, so it needs no instance. Both texts go through it, so position and length share one
    // format. Its input is a whole number of seconds, never negative as a uint.
    static QString MinutesText(uint seconds);

signals:
    void roonStateChanged();
    void songChanged();
    void artistChanged();
    void albumChanged();
    void imageKeyChanged();
    void timeChanged();
    void lengthChanged();
    void volumeAvailableChanged();
    void volumeChanged();
    void minVolumeChanged();
    void maxVolumeChanged();
    void limitMinVolumeChanged();
    void limitMaxVolumeChanged();
    void limitSoftVolumeChanged();
    void volumeStepChanged();
    void volumeMuteChanged();
    void remoteConnectionChanged();
    void seekPositionChanged();
    void zoneChanged();
    void wantedZoneChanged();
    void autoRadioChanged();
    void shuffleChanged();
    void loopChanged();
    void queueItemsRemainingChanged();
    void prevAllowedChanged();
    void nextAllowedChanged();
    void pauseAllowedChanged();
    void playAllowedChanged();
    void seekAllowedChanged();

public slots:
    void playPause();
    void prev();
    void next();
    void clickedRadioButton();
    void clickedShuffleButton();
    void clickedLoopButton();
    void movedVolumeSlider(float value);
    // timeFormatChanged and scrollingChanged take one bool, the same signature as the Settings
    // signals of those names, so those signals can connect to them directly.
    void timeFormatChanged(bool format);
    void scrollingChanged(bool scrolling);
    void connectionStateChanged(bool connected);
    void commandVolumeDown();
    void commandVolumeUp();
    void selectZone(const QString& name);
    void installUpdate();
    // Takes no arguments, matching Mqtt's connected signal.
    void mqttConnected();

private:
    Player();
    void copyWantedZone();
    QString truncated(const QString& text, int maxLength) const;
    // cache defaults to false, so a command is cached only when a caller passes true.
    void sendCommand(const RemoteCommand& command, bool cache = false);
    // Static: builds a volume command from how and value without touching the player's state.
    static RemoteCommand VolumeCommand(const QString& how, float value);
    void publishWantedZone();

    // Starts as "init", the same as m_previousRoonState.
    QString m_roonState = QStringLiteral("init");
    QString m_previousRoonState = QStringLiteral("init");
    QString m_song;
    QString m_artist;
    QString m_album;
    QString m_imageKey;
    // Starts true, so the remote counts as connected until setRemoteConnected(false) is called.
    bool m_remoteConnected = true;
    uint m_seekPosition = 0;
    bool m_autoRadio = false;
    QString m_loop;
    bool m_shuffle = false;
    uint m_length = 0;
    // "UNKNOWN" until a zone is set, while m_wantedZone starts empty.
    QString m_zone = QStringLiteral("UNKNOWN");
    QString m_wantedZone;
    bool m_volumeAvailable = false;
    // All volume figures and the display precision start at 0, so before any setter runs the
    // minimum and maximum are equal.
    float m_volume = 0;
    float m_minVolume = 0;
    float m_maxVolume = 0;
    float m_limitMinVolume = 0;
    float m_limitMaxVolume = 0;
    float m_limitSoftVolume = 0;
    float m_volumeStep = 0;
    float m_volumeMuted = 0;
    uint m_volumeDisplayPrecision = 0;
    uint m_queueItemsRemaining = 0;
    // The allowed flags start false and stay so until a setter reports otherwise.
    bool m_prevAllowed = false;
    bool m_nextAllowed = false;
    bool m_pauseAllowed = false;
    bool m_playAllowed = false;
    bool m_seekAllowed = false;
    // Starts true, the same as the default time format in Settings.
    bool m_timeFormat = true;
};
