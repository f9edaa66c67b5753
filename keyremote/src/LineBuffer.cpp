#include "LineBuffer.h"

QList<QByteArray> LineBuffer::append(const QByteArray& bytes)
{
    m_pending += bytes;
    QList<QByteArray> lines;
    int start = 0;
    for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        if (m_discarding)
            m_discarding = false; // the end of an overlong line: dropped
        else if (end - start <= MaxLineBytes)
            lines.append(m_pending.mid(start, end - start));
        // else an overlong line that came in one read: dropped as well
        start = end + 1;
    }
    m_pending.remove(0, start);
    // A tool that never ends its line must not grow us without bound.
    if (m_pending.size() > MaxLineBytes) {
        m_pending.clear();
        m_discarding = true;
    }
    return lines;
}
