/*
 * std::round sends 49.5 to 50 and 49.4 to 49.
 */
#include "player/StateRecord.h"

#include <cmath>

double StateRecord::roundedBuffered() const
{
    return std::round(buffered);
}
