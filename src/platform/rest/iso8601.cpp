/*
 * Converts between QDateTime and ISO 8601 text without shifting zones. Writing picks one of four
 * forms by asking whether the date is the zero day and whether the time is midnight; reading tries
 * a pattern with a date first, then one for a time alone, which it puts back on the zero day. Text
 * that fits neither pattern, or names an impossible date or time, gives an invalid value.
 */
#include "platform/rest/iso8601.h"

#include <QRegularExpression>

namespace rest {

QDate ZeroDay() { return QDate(1899, 12, 30); }

QDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

QDateTime MakeDateTime(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

QString DateTimeToIso8601(const QDateTime& dt)
{
    if (!dt.isValid())
        return QString();
    const QDate d = dt.date();
    const QTime t = dt.time();
    const bool hasTime = t.hour() != 0 || t.minute() != 0 || t.second() != 0;
    if (d == ZeroDay()) {
        // Midnight on the zero day reads as no date at all, so it is written like an invalid
        // value.
        if (!hasTime)
            return QString();
        return t.toString(QStringLiteral("'T'HH:mm:ss"));
    }
    const QString date = QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
    // An explicit midnight is not kept: "2018-01-24T00:00:00" is written back as "2018-01-24".
    if (!hasTime)
        return date;
    return date + t.toString(QStringLiteral("'T'HH:mm:ss"));
}

QDateTime Iso8601ToDateTime(const QString& input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return {};
    static const QRegularExpression full(QStringLiteral(
        R"(^(\d{4})-?(\d{2})-?(\d{2})(?:[T ](\d{2}):?(\d{2})(?::?(\d{2})(?:[.,](\d{1,9}))?)?)?)"
        R"((?:Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    static const QRegularExpression timeOnly(
        QStringLiteral(R"(^T(\d{2}):?(\d{2})(?::?(\d{2})(?:[.,]\d{1,9})?)?(?:Z)?$)"));
    // Groups that took no part in the match are empty and count as 0, so a bare date gets
    // midnight.
    auto number = [](const QRegularExpressionMatch& m, int group) {
        return m.captured(group).isEmpty() ? 0 : m.captured(group).toInt();
    };
    QRegularExpressionMatch m = full.match(text);
    if (m.hasMatch()) {
        const QDate date(number(m, 1), number(m, 2), number(m, 3));
        const QTime time(number(m, 4), number(m, 5), number(m, 6));
        // The patterns check only digit counts; "2018-02-30" or hour 24 is refused here.
        if (!date.isValid() || !time.isValid())
            return {};
        return QDateTime(date, time, Qt::UTC);
    }
    m = timeOnly.match(text);
    if (m.hasMatch()) {
        const QTime time(number(m, 1), number(m, 2), number(m, 3));
        if (!time.isValid())
            return {};
        return QDateTime(ZeroDay(), time, Qt::UTC);
    }
    return {};
}

} // namespace rest
