#include "ApiClient.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

ApiClient* ApiClient::instance()
{
    // Created on the first call and never deleted, so it lives until the process ends.
    static ApiClient* client = new ApiClient();
    return client;
}

ApiClient::ApiClient()
    : m_network(new QNetworkAccessManager(this))
{
    qDebug().nospace() << "ApiClient::constructor in thread " << QThread::currentThreadId();
    connect(m_network, &QNetworkAccessManager::finished, this, &ApiClient::onFinish);
}

void ApiClient::installUpdate()
{
    qInfo().nospace() << "ApiClient::installUpdate()";
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:8080/api/install_update_v1")));
    m_network->post(request, QByteArray());
}

void ApiClient::onFinish(QNetworkReply* reply)
{
    qInfo().nospace() << "ApiClient::onFinish() received reply for: " << reply->request().url().toString();
    if (reply->error() != QNetworkReply::NoError)
        qCritical().nospace() << "ApiClient::onFinish() something went wrong: " << reply->error();
    // Released with deleteLater because the reply is still inside its finished emission while this
    // slot runs.
    reply->deleteLater();
}
