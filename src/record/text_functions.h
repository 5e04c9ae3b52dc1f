#pragma once
// Texts made from values the same way on every workstation.

#include <QDateTime>
#include <QString>

namespace ketrilon {

// Fixed-point text rounded to `precision` significant digits, with exactly two decimals and
// "." as separator whatever the regional settings: FloatText(3, 2.5) is "2.50", 2.41 "2.41".
QString FloatText(int precision, double value);

// " v" and FloatText(3, value): 2.4 gives " v2.40".
QString VersionText(double value);

// The text without the spaces and control characters (below 33) at either end, as the system's
// Trim: what a typed value or a memo is compared and stored as.
QString TrimControls(const QString& text);

// "dd.mm.yyyy" (with withTime " hh:mm"); "отсутствует" for no date.
QString DateText(bool withTime, const QDateTime& date);
QString TodayText(bool withTime);
// A stored date-time text as a wall-clock value: ISO 8601 (with "T" a zone offset is taken off
// to UTC; also a date alone) or a regional date (StringToDate); invalid for empty or
// unreadable text.
QDateTime StoredDateTime(const QString& text);
// StoredDateTime through DateText; empty for empty. Unreadable text: *ok false and an empty
// result.
QString DateTextFromString(const QString& text, bool withTime, bool* ok = nullptr);
// A date typed in the regional form (dd.mm.yyyy, also dd.mm.yy with the two-digit-year window
// of the 99 years up to the current one); invalid for empty or unreadable text.
QDateTime StringToDate(const QString& text, bool* ok = nullptr);

} // namespace ketrilon
