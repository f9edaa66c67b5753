#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

// Process-wide log output: "[file(line)] text" lines on stderr, with runs of
// identical lines folded into one summary.
class MessageHandler {
public:
    static void Install(bool debugEnabled);
    static MessageHandler& Shared();

    // The text to print for a message, or a null string when nothing is printed.
    QString lineFor(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void setDebugEnabled(bool enabled);
    void reset();

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static QString LevelTag(QtMsgType type);

    QMutex m_lock;
    bool m_debugEnabled = true;
    QString m_lastMessage;
    int m_repeatCount = 0;
};
