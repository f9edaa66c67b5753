/*
 * A QFile used to write one unsigned number as decimal text. Each write reopens the file with
 * truncation, so the new value replaces the old one. If opening fails, a warning is logged and
 * nothing is written.
 */
#include "SysFile.h"

#include <QDebug>
#include <QThread>

SysFile::SysFile()
{
    qDebug().nospace() << "SysFile::constructor in thread " << QThread::currentThreadId();
}

SysFile::SysFile(const QString& name)
    : QFile(name)
{
    qDebug().nospace() << "SysFile::constructor in thread " << QThread::currentThreadId();
}

void SysFile::write(uint value)
{
    if (!open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().nospace() << "SysFile::write() failed to open file: " << fileName();
        return;
    }
    QFile::write(QByteArray::number(value));
    close();
}
