#include "LineBuffer.h"

QList<QByteArray> LineBuffer::append(const QByteArray &bytes)
{
    m_pending += bytes;
    QList<QByteArray> lines;
    int start = 0;
    for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        lines.append(m_pending.mid(start, end - start));
        start = end + 1;
    }
    m_pending.remove(0, start);
    return lines;
}
