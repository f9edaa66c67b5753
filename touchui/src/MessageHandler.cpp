/*
 * Replaces Qt's message output with one shared handler that writes a Latin-1 line per message to
 * stderr, tagged with the level, the source file name and the line. Install must be called to hook
 * it in. Runs of identical lines are collapsed: after the first, four repeats print, the fifth
 * becomes a summary line, and the rest are dropped until a different line arrives. A mutex guards
 * the repeat state and the debug switch.
 */
#include "MessageHandler.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <cstdio>

MessageHandler& MessageHandler::Shared()
{
    static MessageHandler handler;
    return handler;
}

void MessageHandler::Install(bool debugEnabled)
{
    Shared().setDebugEnabled(debugEnabled);
    // The debug switch is set before the handler is installed, so the first message already sees
    // it.
    qInstallMessageHandler(&MessageHandler::Handle);
}

void MessageHandler::setDebugEnabled(bool enabled)
{
    QMutexLocker lock(&m_lock);
    m_debugEnabled = enabled;
}

void MessageHandler::reset()
{
    QMutexLocker lock(&m_lock);
    m_lastMessage.clear();
    m_repeatCount = 0;
}

QString MessageHandler::LevelTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG ");
    case QtInfoMsg:
        return QStringLiteral("INFO  ");
    case QtWarningMsg:
        return QStringLiteral("WARN  ");
    case QtCriticalMsg:
        return QStringLiteral("ERROR ");
    case QtFatalMsg:
        return QStringLiteral("FATAL ");
    }
    return QString();
}

QString MessageHandler::lineFor(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString file = context.file ? QFileInfo(QString::fromUtf8(context.file)).fileName() : QString();
    QString line = QStringLiteral("[%1(%2)] %3").arg(file).arg(context.line).arg(message);

    // Counting happens before the level filter: a suppressed debug line still
    // takes part in the repetition run.
    QMutexLocker lock(&m_lock);
    if (line != m_lastMessage) {
        m_repeatCount = 0;
        m_lastMessage = line;
    } else {
        ++m_repeatCount;
        // Count 0 is the first print, counts 1 to 4 print normally, count 5 prints the summary,
        // and from 6 on nothing prints.
        if (m_repeatCount == 5)
            line = QStringLiteral("last message repeated 5 times");
        else if (m_repeatCount > 5)
            return QString();
    }
    if (type == QtDebugMsg && !m_debugEnabled)
        return QString();
    const QString tag = LevelTag(type);
    // A message type outside the five known ones gets an empty tag and is dropped.
    if (tag.isEmpty())
        return QString();
    return tag + line;
}

void MessageHandler::Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString line = Shared().lineFor(type, context, message);
    // Every suppressed line above comes back as a null QString.
    if (line.isNull())
        return;
    // Characters outside Latin-1 are replaced during conversion.
    const QByteArray bytes = line.toLatin1() + '\n';
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    // Flushed at once, so each line reaches stderr before the next message or an abort.
    fflush(stderr);
}
