#pragma once

#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the appliance's local web API to install an update.
class ApiClient : public QObject {
    Q_OBJECT
public:
    static ApiClient* instance();
    void installUpdate();

private slots:
    void onFinish(QNetworkReply* reply);

private:
    ApiClient();
    QNetworkAccessManager* m_network;
};
