/*
 * Holds the now-playing state of one chosen zone for the UI, as a process-wide singleton. update()
 * resolves the wanted zone name through RoonZones and copies that zone's record into the fields,
 * and each setter emits its notification only on a real change. User actions such as play, skip,
 * toggles and volume become RemoteCommand messages, published over MQTT to the zone id resolved at
 * that moment. The wanted zone name is published as a retained message at construction if the
 * broker is already up, on every broker connection and on every selectZone().
 */
#include "Player.h"

#include "ApiClient.h"
#include "Mqtt.h"
#include "NavigationController.h"
#include "RemoteCommand.h"
#include "Roon.h"
#include "RoonZone.h"
#include "RoonZones.h"
#include "Settings.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <cmath>

namespace {
// Assigns only when the value differs and reports whether it did, so a setter built on it emits
// nothing for a repeated value and leaves the field untouched.
template <typename T>
bool Change(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

// Created on first call and never deleted, so every caller gets the same pointer, and signal
// connections made in the constructor live for the whole process.
Player* Player::instance()
{
    static Player* player = new Player();
    return player;
}

// The wanted zone comes from an environment variable when it is set, and otherwise from a built-in
// name. Announcing it here covers a broker that is already connected; mqttConnected() covers a
// connection that comes up later.
Player::Player()
{
    qDebug().nospace() << "Player::constructor in thread " << QThread::currentThreadId();
    Settings* settings = Settings::instance();
    m_timeFormat = settings->timeFormat();
    m_wantedZone = qEnvironmentVariableIsSet("NORVALE_TOUCHUI_CONTROL_ZONE")
        ? qEnvironmentVariable("NORVALE_TOUCHUI_CONTROL_ZONE")
        : QStringLiteral("Hugo2X");
    qInfo().nospace() << "Player::Player() setting wanted zone to " << m_wantedZone;

    connect(settings, &Settings::timeFormatChanged, this, &Player::timeFormatChanged);
    connect(settings, &Settings::scrollingChanged, this, &Player::scrollingChanged);
    Mqtt* mqtt = Mqtt::instance();
    connect(mqtt, &Mqtt::connected, this, &Player::mqttConnected);
    if (mqtt->isConnected())
        publishWantedZone();
}

// With scrolling on, the full text is returned. Otherwise a text longer than maxLength is cut to
// maxLength characters plus "...", so a 40-character title with a limit of 38 becomes 41
// characters. Text of exactly maxLength is left as it is.
QString Player::truncated(const QString& text, int maxLength) const
{
    if (Settings::instance()->scrolling() || text.size() <= maxLength)
        return text;
    return text.left(maxLength) + QStringLiteral("...");
}

QString Player::song() const
{
    return truncated(m_song, 38);
}
QString Player::artist() const
{
    return truncated(m_artist, 30);
}
QString Player::album() const
{
    return truncated(m_album, 24);
}

// Built from the clock at each call rather than stored. m_timeFormat true gives 24-hour text such
// as "14:05:09"; false gives 12-hour text such as "2:05:09" followed by the am/pm marker.
QString Player::time() const
{
    return QTime::currentTime().toString(m_timeFormat ? QStringLiteral("H:mm:ss") : QStringLiteral("h:mm:ss a"));
}

// Asks the server to fit the current image key into an 800 by 480 JPEG. An empty key still yields
// a URL, ending in "/image/?scale=...".
QString Player::bigImageUrl() const
{
    const QString url = QStringLiteral("http://") + Roon::instance()->serverUrl() + QStringLiteral("/image/")
        + m_imageKey + QStringLiteral("?scale=fit&width=800&height=480&format=image/jpeg");
    qDebug().nospace() << "Player::bigImageUrl() called: " << url;
    return url;
}

// Minutes are not padded and hours are not split out, while seconds always take two digits: 125
// gives "2:05" and 3725 gives "62:05".
QString Player::MinutesText(uint seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Only on an actual change is the old value kept in m_previousRoonState, so after any change the
// previous and current states differ.
void Player::setRoonState(const QString& v)
{
    if (v == m_roonState)
        return;
    m_previousRoonState = m_roonState;
    m_roonState = v;
    qInfo().nospace() << "Player::setRoonState() Roon state set to: " << v;
    emit roonStateChanged();
}

// These setters share one rule: store and notify only when Change() reports a difference.
void Player::setSong(const QString& v)
{
    if (Change(m_song, v))
        emit songChanged();
}
void Player::setArtist(const QString& v)
{
    if (Change(m_artist, v))
        emit artistChanged();
}
void Player::setAlbum(const QString& v)
{
    if (Change(m_album, v))
        emit albumChanged();
}
void Player::setImageKey(const QString& v)
{
    if (Change(m_imageKey, v))
        emit imageKeyChanged();
}
void Player::setRemoteConnected(bool v)
{
    if (Change(m_remoteConnected, v))
        emit remoteConnectionChanged();
}
void Player::setSeekPosition(uint v)
{
    if (Change(m_seekPosition, v))
        emit seekPositionChanged();
}
void Player::setAutoRadio(bool v)
{
    if (Change(m_autoRadio, v))
        emit autoRadioChanged();
}
void Player::setLoop(const QString& v)
{
    if (Change(m_loop, v))
        emit loopChanged();
}
void Player::setShuffle(bool v)
{
    if (Change(m_shuffle, v))
        emit shuffleChanged();
}
void Player::setLength(uint v)
{
    if (Change(m_length, v))
        emit lengthChanged();
}
void Player::setZone(const QString& v)
{
    if (Change(m_zone, v))
        emit zoneChanged();
}
void Player::setWantedZone(const QString& v)
{
    if (Change(m_wantedZone, v))
        emit wantedZoneChanged();
}
void Player::setVolumeAvailable(bool v)
{
    if (Change(m_volumeAvailable, v))
        emit volumeAvailableChanged();
}
void Player::setMinVolume(float v)
{
    if (Change(m_minVolume, v))
        emit minVolumeChanged();
}
void Player::setMaxVolume(float v)
{
    if (Change(m_maxVolume, v))
        emit maxVolumeChanged();
}
void Player::setLimitMinVolume(float v)
{
    if (Change(m_limitMinVolume, v))
        emit limitMinVolumeChanged();
}
void Player::setLimitMaxVolume(float v)
{
    if (Change(m_limitMaxVolume, v))
        emit limitMaxVolumeChanged();
}
void Player::setLimitSoftVolume(float v)
{
    if (Change(m_limitSoftVolume, v))
        emit limitSoftVolumeChanged();
}
// Takes a float; copyWantedZone passes 1.0 for muted and 0.0 otherwise.
void Player::setVolumeMuted(float v)
{
    if (Change(m_volumeMuted, v))
        emit volumeMuteChanged();
}
void Player::setQueueItemsRemaining(uint v)
{
    if (Change(m_queueItemsRemaining, v))
        emit queueItemsRemainingChanged();
}
void Player::setPrevAllowed(bool v)
{
    if (Change(m_prevAllowed, v))
        emit prevAllowedChanged();
}
void Player::setNextAllowed(bool v)
{
    if (Change(m_nextAllowed, v))
        emit nextAllowedChanged();
}
void Player::setPauseAllowed(bool v)
{
    if (Change(m_pauseAllowed, v))
        emit pauseAllowedChanged();
}
void Player::setPlayAllowed(bool v)
{
    if (Change(m_playAllowed, v))
        emit playAllowedChanged();
}
void Player::setSeekAllowed(bool v)
{
    if (Change(m_seekAllowed, v))
        emit seekAllowedChanged();
}

void Player::setVolume(float v)
{
    // Steps of a tenth or less are not worth a repaint.
    if (std::fabs(m_volume - v) > 0.1f) {
        qInfo().nospace() << "Player::setVolume() " << v;
        m_volume = v;
        emit volumeChanged();
    } else {
        // A skipped value is not stored, so the next call is still compared with the last accepted
        // volume. From 50.0, calls with 50.05 and then 50.08 are both dropped, while 50.2 is
        // taken.
        qDebug().nospace() << "Player::setVolume() SKIPPED: " << v;
    }
}

// The step is always stored, for commandVolumeUp/Down. Display precision becomes 1 only for a step
// strictly between 0 and 1: 0.5 gives 1, while 1, 2, 0 or a negative step give 0.
void Player::setVolumeStep(float s)
{
    m_volumeStep = s;
    const uint precision = (s > 0 && s < 1) ? 1 : 0;
    if (precision != m_volumeDisplayPrecision) {
        if (precision == 1)
            qInfo().nospace() << "Player::setVolumeStep() changing precision to 1 based on: " << s;
        else
            qInfo().nospace() << "Player::setVolumeStep() changing precision to 0 based on: " << s;
        m_volumeDisplayPrecision = precision;
    }
    // Also the precision's notification: the new figures must be ready first.
    emit volumeStepChanged();
}

// The navigation update is queued, so it runs from the event loop after this call returns and
// after the Player fields have settled.
void Player::update()
{
    copyWantedZone();
    // Also when the zone is gone: the navigation then shows that it is missing.
    QMetaObject::invokeMethod(NavigationController::instance(), "updateState", Qt::QueuedConnection);
}

// If the wanted name resolves to no id, every field keeps its previous value. If an id is found
// but no record exists for it, only the zone becomes "UNKNOWN" and the remaining fields keep their
// previous values.
void Player::copyWantedZone()
{
    const QString id = RoonZones::instance()->findZoneByDisplayName(m_wantedZone);
    if (id.isEmpty())
        return;
    qDebug().nospace() << "Player::update() looking for zone " << m_wantedZone << " with ID " << id;
    const RoonZone* record = RoonZones::instance()->zone(id);
    if (!record) {
        qDebug().nospace() << "Player::update() can't find zone " << m_wantedZone;
        setZone(QStringLiteral("UNKNOWN"));
        return;
    }

    setZone(record->name());
    // An empty state leaves the last known state in place rather than clearing it.
    if (!record->state().isEmpty())
        setRoonState(record->state());
    setArtist(record->artist());
    setSong(record->song());
    setAlbum(record->album());
    // A track without artwork keeps the previous picture.
    if (!record->imageKey().isEmpty())
        setImageKey(record->imageKey());
    setLength(record->length());
    setSeekPosition(record->seekPosition());
    setAutoRadio(record->autoRadio());
    setShuffle(record->shuffle());
    setLoop(record->loop());
    setQueueItemsRemaining(record->queueItemsRemaining());
    setPrevAllowed(record->previousAllowed());
    setNextAllowed(record->nextAllowed());
    setPauseAllowed(record->pauseAllowed());
    setPlayAllowed(record->playAllowed());
    setSeekAllowed(record->seekAllowed());

    // The old availability is captured so that volumeAvailableChanged fires once, and only when
    // the flag flips. The range and limit fields are written directly and notified on every call,
    // even when unchanged. When volume is unavailable, only the flag is cleared and the old volume
    // figures remain.
    const bool wasAvailable = m_volumeAvailable;
    if (record->volumeAvailable()) {
        qDebug().nospace() << "Player::updateFromZones() volume available for zone: " << record->name();
        m_volumeAvailable = true;
        setVolume(record->volumeValue());
        m_minVolume = record->volumeMin();
        emit minVolumeChanged();
        m_maxVolume = record->volumeMax();
        emit maxVolumeChanged();
        m_limitMinVolume = record->volumeHardLimitMin();
        emit limitMinVolumeChanged();
        m_limitMaxVolume = record->volumeHardLimitMax();
        emit limitMaxVolumeChanged();
        m_limitSoftVolume = record->volumeSoftLimit();
        emit limitSoftVolumeChanged();
        setVolumeStep(record->volumeStep());
        setVolumeMuted(record->volumeMuted() ? 1.0f : 0.0f);
    } else {
        m_volumeAvailable = false;
    }
    if (wasAvailable != m_volumeAvailable)
        emit volumeAvailableChanged();
}

// The zone id is resolved at send time, so grouping changes are followed. If the name matches no
// zone, the command is dropped without a message. Commands go out at QoS 1 and are not retained,
// and the cache flag is passed through as given.
void Player::sendCommand(const RemoteCommand& command, bool cache)
{
    const QString id = RoonZones::instance()->findZoneByDisplayName(m_wantedZone);
    if (id.isEmpty())
        return;
    if (Mqtt* mqtt = Mqtt::instance())
        mqtt->publish(QString::fromLatin1(RemoteCommand::Topic), command.text(id).toLocal8Bit(), false, 1, cache);
}

// Retained at QoS 1, so a subscriber that connects later still receives the current wanted zone.
void Player::publishWantedZone()
{
    if (Mqtt* mqtt = Mqtt::instance())
        mqtt->publish(QString::fromLatin1(DisplayZoneTopic), m_wantedZone.toLocal8Bit(), true, 1);
}

// For example, how "relative" with value -2.5 gives a set_volume command with those two arguments,
// the value carrying one decimal.
RemoteCommand Player::VolumeCommand(const QString& how, float value)
{
    return RemoteCommand(QStringLiteral("set_volume"))
        .addText(QStringLiteral("how"), how)
        .addOneDecimal(QStringLiteral("value"), double(value));
}

void Player::playPause()
{
    sendCommand(RemoteCommand(QStringLiteral("playpause")));
}
void Player::prev()
{
    sendCommand(RemoteCommand(QStringLiteral("previous")));
}
void Player::next()
{
    sendCommand(RemoteCommand(QStringLiteral("next")));
}

// Sends the opposite of the current flag without changing m_autoRadio; the field follows only when
// the zone record reports back through update().
void Player::clickedRadioButton()
{
    const bool radio = !m_autoRadio;
    qDebug().nospace() << "Player::clickedRadioButton() " << radio;
    sendCommand(RemoteCommand(QStringLiteral("set_radio")).addBool(QStringLiteral("radio"), radio));
}

void Player::clickedShuffleButton()
{
    const bool shuffle = !m_shuffle;
    qDebug().nospace() << "Player::clickedShuffleButton() " << shuffle;
    sendCommand(RemoteCommand(QStringLiteral("set_shuffle")).addBool(QStringLiteral("shuffle"), shuffle));
}

// Cycles disabled → loop → loop_one → disabled. Any other current value, including an empty one,
// leads to "disabled".
void Player::clickedLoopButton()
{
    QString mode = QStringLiteral("disabled");
    if (m_loop == QLatin1String("disabled"))
        mode = QStringLiteral("loop");
    else if (m_loop == QLatin1String("loop"))
        mode = QStringLiteral("loop_one");
    qDebug().nospace() << "Player::clickedLoopButton() " << mode;
    sendCommand(RemoteCommand(QStringLiteral("set_loopmode")).addText(QStringLiteral("loop"), mode));
}

// The only command sent with cache set to true.
void Player::movedVolumeSlider(float value)
{
    qDebug().nospace() << "Player::movedVolumeSlider() " << value;
    sendCommand(VolumeCommand(QStringLiteral("absolute"), value), true);
}

// Moves the volume by one step relative to its current level, so a step of 2 sends a value of
// -2.0.
void Player::commandVolumeDown()
{
    qInfo().nospace() << "Player::commandVolumeDown()";
    sendCommand(VolumeCommand(QStringLiteral("relative"), -m_volumeStep));
}

void Player::commandVolumeUp()
{
    qInfo().nospace() << "Player::commandVolumeUp()";
    sendCommand(VolumeCommand(QStringLiteral("relative"), m_volumeStep));
}

// Only stores the flag and emits nothing; time() uses the new format on its next call.
void Player::timeFormatChanged(bool format)
{
    m_timeFormat = format;
}

// The stored texts are unchanged, but the getters' output depends on scrolling, so the three
// signals are re-emitted to make bindings read them again.
void Player::scrollingChanged(bool)
{
    emit songChanged();
    emit albumChanged();
    emit artistChanged();
}

void Player::connectionStateChanged(bool connected)
{
    qDebug().nospace() << "Player::connectionStateChanged() " << connected;
    setRemoteConnected(connected);
}

// Assigns directly and always emits, even when the name is the same. update() runs first so the
// fields already show the new zone when it is announced.
void Player::selectZone(const QString& name)
{
    qInfo().nospace() << "Player::selectZone() " << name;
    m_wantedZone = name;
    update();
    publishWantedZone();
    emit wantedZoneChanged();
}

void Player::installUpdate()
{
    qInfo().nospace() << "Player::installUpdate()";
    ApiClient::instance()->installUpdate();
}

// Re-announces after every connection, so the broker always holds the current wanted zone.
void Player::mqttConnected()
{
    qInfo().nospace() << "Player::mqttConnected()";
    publishWantedZone();
}
