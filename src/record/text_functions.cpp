/*
 * Turns numbers and dates into display text, and typed or stored text back into dates.
 * DateTextFromString reads through StoredDateTime and writes through DateText, while
 * StoredDateTime falls back to StringToDate for a regional date. Today's date, and with it the
 * century of a short year, comes from Clock.
 */
#include "record/text_functions.h"

#include <cmath>
#include "client/clock.h"
#include "platform/rest/iso8601.h"

namespace ketrilon {

QString FloatText(int precision, double value)
{
    // Zero is kept out because log10 has no finite result for it. At precision 3, 123.456 has
    // magnitude 3 and scale 1, giving "123.00"; 2.416 has magnitude 1 and scale 100, giving
    // "2.42".
    if (value != 0 && std::isfinite(value) && precision > 0) {
        const int magnitude = int(std::floor(std::log10(std::fabs(value)))) + 1;
        const double scale = std::pow(10.0, precision - magnitude);
        value = std::round(value * scale) / scale;
    }
    return QString::number(value, 'f', 2);
}

QString VersionText(double value)
{
    return QStringLiteral(" v") + FloatText(3, value);
}

QString DateText(bool withTime, const QDateTime& date)
{
    if (!date.isValid())
        return QStringLiteral("отсутствует");
    return date.toString(withTime ? QStringLiteral("dd.MM.yyyy HH:mm") : QStringLiteral("dd.MM.yyyy"));
}

QString TodayText(bool withTime)
{
    return DateText(withTime, Clock::Now());
}

QDateTime StringToDate(const QString& input, bool* ok)
{
    const QString text = input.trimmed();
    if (ok)
        *ok = true;
    // Empty input is no date but no error either: *ok stays true.
    if (text.isEmpty())
        return {};
    const QStringList parts = text.split(QLatin1Char('.'));
    bool good = parts.size() == 3;
    int d = 0, m = 0, y = 0;
    if (good) {
        bool a = false, b = false, c = false;
        d = parts[0].toInt(&a);
        m = parts[1].toInt(&b);
        y = parts[2].left(4).toInt(&c);
        good = a && b && c && (parts[2].size() == 4 || parts[2].size() == 2 || parts[2].size() == 1);
        if (good && parts[2].size() <= 2) {
            // the 99 years before the current one, or the current year itself
            const int current = Clock::Today().year();
            // In 2025, 25 gives 2025, 24 gives 2024 and 26 gives 1926, since (25 - 26 + 100) % 100
            // is 99.
            y = current - ((current % 100) - y + 100) % 100;
        }
    }
    const QDate date(y, m, d);
    if (!good || !date.isValid()) {
        if (ok)
            *ok = false;
        return {};
    }
    return rest::MakeDateTime(date);
}

QDateTime StoredDateTime(const QString& text)
{
    if (text.contains(QLatin1Char('T'))) {
        QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
        if (parsed.isValid() && parsed.timeSpec() == Qt::OffsetFromUTC)
            parsed = parsed.toUTC(); // a zone offset is taken off
        // "2024-05-01T02:00:00+03:00" arrives here as 30.04.2024 23:00. Text that Qt cannot read
        // gets a second try with the ISO reader.
        return parsed.isValid() ? rest::MakeDateTime(parsed.date(), parsed.time()) : rest::Iso8601ToDateTime(text);
    }
    const QDateTime iso = rest::Iso8601ToDateTime(text);
    return iso.isValid() ? iso : StringToDate(text);
}

QString DateTextFromString(const QString& text, bool withTime, bool* ok)
{
    if (ok)
        *ok = true;
    if (text.isEmpty())
        return QString();
    const QDateTime dt = StoredDateTime(text);
    // Caught before DateText, which would show an invalid date as "отсутствует".
    if (!dt.isValid()) {
        if (ok)
            *ok = false;
        return QString();
    }
    return DateText(withTime, dt);
}

QString TrimControls(const QString& text)
{
    int b = 0, e = int(text.size());
    while (b < e && text[b].unicode() < 33)
        ++b;
    while (e > b && text[e - 1].unicode() < 33)
        --e;
    return text.mid(b, e - b);
}

} // namespace ketrilon
