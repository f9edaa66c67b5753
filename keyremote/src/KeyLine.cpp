/*
 * Reads a key name and state from one event-dump line, cut at any NUL, with tabs read as spaces.
 */
#include "KeyLine.h"

#include <QStringList>

bool KeyLine::Parse(QByteArray line, QString* name, QString* state)
{
    line.replace('\t', ' ');
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    const QStringList tokens = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Six tokens are needed because index 5 holds the state.
    if (tokens.size() < 6 || tokens.at(1) != QLatin1String("KEYBOARD_KEY"))
        return false;
    *name = tokens.at(3);
    *state = tokens.at(5);
    return true;
}
