/*
 * Gives the current time from one replaceable source: a fixed value while it is valid, otherwise
 * the system clock.
 */
#include "client/clock.h"

namespace ketrilon {

namespace {
QDateTime& fixed()
{
    // Starts as an invalid QDateTime, so the system clock applies until SetFixed is called.
    static QDateTime value;
    return value;
}
} // namespace

namespace Clock {

QDateTime Now() { return fixed().isValid() ? fixed() : QDateTime::currentDateTime(); }
QDate Today() { return Now().date(); }
void SetFixed(const QDateTime& now) { fixed() = now; }

} // namespace Clock

} // namespace ketrilon
