/*
 * Singleton that records whether a Roon core was detected and reports this device's host name and
 * IPv4 address for display.
 */
#include "Roon.h"

#include <QDebug>
#include <QHostInfo>
#include <QNetworkInterface>

Roon* Roon::instance()
{
    static Roon* roon = new Roon();
    return roon;
}

Roon::Roon() = default;

// Emits on every call, even when the flag is unchanged.
void Roon::setCoreDetected(bool detected)
{
    m_coreDetected = detected;
    emit coreDetectionChanged();
}

// Returns the first IPv4 address of the first interface that is up, running and not loopback, or
// an empty string.
QString Roon::ipAddress() const
{
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if ((iface.flags() & wanted) != wanted || (iface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        qInfo().nospace() << "Roon::ipAddress() found interface: " << iface.name();
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                const QString address = entry.ip().toString();
                qInfo().nospace() << "Roon::ipAddress() " << address;
                return address;
            }
        }
        return QString();
    }
    return QString();
}

QString Roon::localHostName() const
{
    return QHostInfo::localHostName();
}
