#pragma once

#include <QDebug>

// keyremote installs no message handler: each message carries its own prefix, the level
// word, the source unit and the line, as in "INFO [mqtt(42)] text". A source file defines
// LOG_UNIT (its unit name, such as "mqtt") before it includes this header.
#define KR_DEBUG qDebug().nospace() << "DEBUG [" LOG_UNIT "(" << __LINE__ << ")] "
#define KR_INFO qInfo().nospace() << "INFO [" LOG_UNIT "(" << __LINE__ << ")] "
#define KR_WARN qWarning().nospace() << "WARN [" LOG_UNIT "(" << __LINE__ << ")] "
