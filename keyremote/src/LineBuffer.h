#pragma once

#include <QByteArray>
#include <QList>

// Cuts a byte stream into lines: a read may end inside a line or hold several lines,
// so the incomplete tail is kept for the next read.
class LineBuffer {
public:
    // Longer lines (no key line comes near) are dropped whole, up to their newline.
    static constexpr int MaxLineBytes = 4096;

    // The complete lines that `bytes` finishes, in order, without their newlines.
    QList<QByteArray> append(const QByteArray& bytes);
    const QByteArray& pending() const { return m_pending; }

private:
    QByteArray m_pending;
    bool m_discarding = false;
};
