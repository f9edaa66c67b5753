/*
 * Holds the last known data for one zone id as a QObject whose properties can be written by name
 * through Qt's meta-object system. Names are flat, with an underscore between a group such as
 * nowPlaying, settings or volume and its field. Most are MEMBER properties with no setter or
 * notify signal, so writing one by name changes the field silently. id, name and state have their
 * own setters, the output list is filled from JSON bytes, and zoneChanged is the one change signal
 * the class declares.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Everything the remote-control extension published about one zone id.
class RoonZone : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId)
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(QString state READ state WRITE setState)
    Q_PROPERTY(uint nowPlaying_seekPosition MEMBER m_seekPosition)
    Q_PROPERTY(uint nowPlaying_length MEMBER m_length)
    Q_PROPERTY(QString nowPlaying_album MEMBER m_album)
    Q_PROPERTY(QString nowPlaying_song MEMBER m_song)
    Q_PROPERTY(QString nowPlaying_artist MEMBER m_artist)
    Q_PROPERTY(QString nowPlaying_imageKey MEMBER m_imageKey)
    Q_PROPERTY(bool settings_shuffle MEMBER m_shuffle)
    Q_PROPERTY(bool settings_autoRadio MEMBER m_autoRadio)
    Q_PROPERTY(QString settings_loop MEMBER m_loop)
    Q_PROPERTY(bool volume_available MEMBER m_volumeAvailable)
    Q_PROPERTY(QString volume_type MEMBER m_volumeType)
    Q_PROPERTY(float volume_value MEMBER m_volumeValue)
    Q_PROPERTY(float volume_min MEMBER m_volumeMin)
    Q_PROPERTY(float volume_max MEMBER m_volumeMax)
    Q_PROPERTY(float volume_hard_limit_min MEMBER m_volumeHardLimitMin)
    Q_PROPERTY(float volume_hard_limit_max MEMBER m_volumeHardLimitMax)
    Q_PROPERTY(float volume_soft_limit MEMBER m_volumeSoftLimit)
    Q_PROPERTY(float volume_step MEMBER m_volumeStep)
    Q_PROPERTY(bool volume_is_muted MEMBER m_volumeMuted)
    Q_PROPERTY(uint queue_items_remaining MEMBER m_queueItemsRemaining)
    Q_PROPERTY(uint queue_time_remaining MEMBER m_queueTimeRemaining)
    Q_PROPERTY(bool is_previous_allowed MEMBER m_previousAllowed)
    Q_PROPERTY(bool is_next_allowed MEMBER m_nextAllowed)
    Q_PROPERTY(bool is_pause_allowed MEMBER m_pauseAllowed)
    Q_PROPERTY(bool is_play_allowed MEMBER m_playAllowed)
    Q_PROPERTY(bool is_seek_allowed MEMBER m_seekAllowed)
public:
    // explicit, so a QString never converts into a zone by accident; a parent, when given, owns
    // the zone and deletes it along with itself.
    explicit RoonZone(const QString& id, QObject* parent = nullptr);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString state() const { return m_state; }
    void setId(const QString& id);
    void setName(const QString& name);
    void setState(const QString& state);

    // Not a property, so it is reachable only from C++ and is set only through setOutputs.
    QStringList outputs() const { return m_outputs; }
    void setOutputs(const QByteArray& json);

    // Plain getters over the MEMBER fields let C++ read them without a property lookup by name.
    // volume_type and queue_time_remaining have no getter and are readable only as properties.
    uint seekPosition() const { return m_seekPosition; }
    uint length() const { return m_length; }
    QString album() const { return m_album; }
    QString song() const { return m_song; }
    QString artist() const { return m_artist; }
    QString imageKey() const { return m_imageKey; }
    bool shuffle() const { return m_shuffle; }
    bool autoRadio() const { return m_autoRadio; }
    QString loop() const { return m_loop; }
    bool volumeAvailable() const { return m_volumeAvailable; }
    float volumeValue() const { return m_volumeValue; }
    float volumeMin() const { return m_volumeMin; }
    float volumeMax() const { return m_volumeMax; }
    float volumeHardLimitMin() const { return m_volumeHardLimitMin; }
    float volumeHardLimitMax() const { return m_volumeHardLimitMax; }
    float volumeSoftLimit() const { return m_volumeSoftLimit; }
    float volumeStep() const { return m_volumeStep; }
    bool volumeMuted() const { return m_volumeMuted; }
    uint queueItemsRemaining() const { return m_queueItemsRemaining; }
    bool previousAllowed() const { return m_previousAllowed; }
    bool nextAllowed() const { return m_nextAllowed; }
    bool pauseAllowed() const { return m_pauseAllowed; }
    bool playAllowed() const { return m_playAllowed; }
    bool seekAllowed() const { return m_seekAllowed; }

signals:
    void zoneChanged();

private:
    QString m_id;
    // Name and state read "unknown" until their setters run; the id has no default and is given to
    // the constructor.
    QString m_name = QStringLiteral("unknown");
    QString m_state = QStringLiteral("unknown");
    // Numeric fields start at 0 and flags at false, so a field never reported reads as zero or
    // false rather than as missing.
    uint m_seekPosition = 0;
    uint m_length = 0;
    QString m_album;
    QString m_song;
    QString m_artist;
    QString m_imageKey;
    bool m_shuffle = false;
    bool m_autoRadio = false;
    QString m_loop;
    bool m_volumeAvailable = false;
    QString m_volumeType;
    float m_volumeValue = 0;
    float m_volumeMin = 0;
    float m_volumeMax = 0;
    float m_volumeHardLimitMin = 0;
    float m_volumeHardLimitMax = 0;
    float m_volumeSoftLimit = 0;
    float m_volumeStep = 0;
    bool m_volumeMuted = false;
    uint m_queueItemsRemaining = 0;
    uint m_queueTimeRemaining = 0;
    bool m_previousAllowed = false;
    bool m_nextAllowed = false;
    bool m_pauseAllowed = false;
    bool m_playAllowed = false;
    bool m_seekAllowed = false;
    QStringList m_outputs;
};
