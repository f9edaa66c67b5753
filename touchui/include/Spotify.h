/*
 * Holds the Spotify connector's last reported playback state as plain member properties with no
 * change signals. Mqtt sets them by property name through the meta-object system, so each property
 * name must match the topic level it comes from.
 */
#pragma once

#include <QObject>
#include <QString>

// What the Spotify connector last reported; filled by name from MQTT.
class Spotify : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state MEMBER m_state)
    Q_PROPERTY(uint nowPlaying_seekPosition MEMBER m_seekPosition)
    Q_PROPERTY(uint nowPlaying_length MEMBER m_length)
    Q_PROPERTY(QString nowPlaying_album MEMBER m_album)
    Q_PROPERTY(QString nowPlaying_song MEMBER m_song)
    Q_PROPERTY(QString nowPlaying_artist MEMBER m_artist)
    Q_PROPERTY(QString nowPlaying_imageUrl MEMBER m_imageUrl)
public:
    static Spotify* instance();

private:
    // Private, so objects come only from instance() or the class itself.
    Spotify() = default;
    QString m_state;
    // Seek position and length stay 0 until a message sets them.
    uint m_seekPosition = 0;
    uint m_length = 0;
    QString m_album;
    QString m_song;
    QString m_artist;
    QString m_imageUrl;
};
