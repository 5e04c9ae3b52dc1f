/*
 * Packs wall-clock fields into one integer by shifts and unpacks them by masks; the date-time's
 * own time spec is not stored, so a local time comes back labelled UTC.
 */
#include "platform/rest/timelog.h"

namespace rest {

TTimeLog TimeLogFromFields(int year, int month, int day, int hour, int minute, int second)
{
    // Fields are not range-checked: minute 64 would set the lowest hour bit.
    return (TTimeLog(year) << 26) | (TTimeLog(month - 1) << 22) | (TTimeLog(day - 1) << 17) |
           (TTimeLog(hour) << 12) | (TTimeLog(minute) << 6) | TTimeLog(second);
}

TTimeLog TimeLogFromDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return 0;
    const QDate d = dt.date();
    const QTime t = dt.time();
    return TimeLogFromFields(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

QDateTime TimeLogToDateTime(TTimeLog value)
{
    if (value <= 0)
        return {};
    const int second = int(value & 63);
    const int minute = int((value >> 6) & 63);
    const int hour = int((value >> 12) & 31);
    const int day = int((value >> 17) & 31) + 1;
    const int month = int((value >> 22) & 15) + 1;
    const int year = int((value >> 26) & 4095);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // The masks admit month 16, day 32 or minute 63, so validity is tested after unpacking.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

} // namespace rest
