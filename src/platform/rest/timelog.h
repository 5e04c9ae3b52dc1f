#pragma once
// The framework's packed date-time integer (TTimeLog), used for creation and modification
// times on the wire and in storage. Bits from least significant: seconds 0-5, minutes 6-11,
// hours 12-16, day-1 17-21, month-1 22-25, the year from bit 26 upward. 0 means no time.

#include <QDateTime>
#include <QtGlobal>

namespace rest {

using TTimeLog = qint64;

// Packs a date-time (its wall-clock fields as given; milliseconds dropped). An invalid
// date-time gives 0.
TTimeLog TimeLogFromDateTime(const QDateTime& dt);
TTimeLog TimeLogFromFields(int year, int month, int day, int hour, int minute, int second);

// Unpacks a value into a UTC-spec date-time; 0 or a value whose fields make no valid date
// gives an invalid QDateTime.
QDateTime TimeLogToDateTime(TTimeLog value);

// The year of a value, as the register's SQL computes it: value >> 26 & 4095.
inline int TimeLogYear(TTimeLog value) { return int((value >> 26) & 4095); }

} // namespace rest
