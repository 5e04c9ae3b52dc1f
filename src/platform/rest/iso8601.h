#pragma once
// Date-time values as the framework writes them into JSON and storage: "2018-01-24" for a
// date without time, "2018-01-24T08:43:45" with a time, "T08:43:45" for a time without a date,
// "" for no date. Milliseconds are dropped.
//
// In memory a date-time field is a QDateTime with the UTC spec standing for a plain wall-clock
// value (no zone conversion ever happens); an invalid QDateTime is the empty date (the
// framework's 0). A time without a date is carried on 1899-12-30, the zero day of that
// framework's calendar.

#include <QDateTime>
#include <QString>

namespace rest {

QDate ZeroDay();

// A wall-clock date-time with the UTC spec; the convenient way to build field values.
QDateTime MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
QDateTime MakeDateTime(const QDate& date, const QTime& time = QTime(0, 0));

QString DateTimeToIso8601(const QDateTime& dt);

// Reads "YYYY-MM-DD", "YYYYMMDD", either followed by "T" or a blank and "hh:mm[:ss[.sss]]",
// optionally ended by "Z" or a "+hh:mm"/"-hh:mm" zone suffix (the wall-clock value is kept as
// written), or "Thh:mm[:ss]" alone. Empty or unreadable text gives an invalid QDateTime.
QDateTime Iso8601ToDateTime(const QString& text);

} // namespace rest
