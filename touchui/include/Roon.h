/*
 * Exposes the Roon core's detection and server details to QML as a singleton. Only coreDetected
 * has a setter and change signal. The four server fields are MEMBER properties with no notify
 * signal. The address and host name are constant properties whose getters have no backing field.
 */
#pragma once

#include <QObject>
#include <QString>

// The Roon core's connection facts and this device's own network identity.
class Roon : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool coreDetected READ coreDetected WRITE setCoreDetected NOTIFY coreDetectionChanged)
    Q_PROPERTY(QString serverName MEMBER m_serverName)
    Q_PROPERTY(QString id MEMBER m_id)
    Q_PROPERTY(QString serverUrl MEMBER m_serverUrl)
    Q_PROPERTY(QString version MEMBER m_version)
    Q_PROPERTY(QString ipAddress READ ipAddress CONSTANT)
    Q_PROPERTY(QString localHostName READ localHostName CONSTANT)
public:
    static Roon* instance();

    bool coreDetected() const { return m_coreDetected; }
    void setCoreDetected(bool detected);
    QString serverUrl() const { return m_serverUrl; }
    QString ipAddress() const;
    QString localHostName() const;

signals:
    void coreDetectionChanged();

private:
    Roon();
    bool m_coreDetected = false;
    QString m_serverName;
    QString m_id;
    QString m_serverUrl;
    QString m_version;
};
