/*
 * Carries values through SQL text in both directions. FormatSql writes each parameter as an inline
 * ":(value):" through InlineParameter, and ExtractInlineParameters scans a finished statement,
 * puts '?' in place of those values and returns them typed. Both sides share the marker characters
 * that tell a date or a blob from ordinary text, so a change to the written form must be matched
 * in the readers. Reading is all or nothing: one unreadable value leaves the whole statement as it
 * was.
 */
#include "schema/sql_params.h"

#include "platform/rest/iso8601.h"
#include "platform/rest/json_text.h"

#include <QDateTime>

namespace ketrilon {

namespace {
// The writer works on UTF-16, where the marker is one character; the reader works on UTF-8, where
// the same marker is three bytes. That is why the reader cuts it off with mid(3).
const QChar kDateMarker(0xFFF1);
const char kBlobMarkerUtf8[] = "\xEF\xBF\xB0";
const char kDateMarkerUtf8[] = "\xEF\xBF\xB1";
} // namespace

QString DateToSQL(const QDate& date)
{
    // Without a valid date there is no marker either, so InlineParameter writes ":(''):", which
    // reads back as an empty text and not as a null.
    if (!date.isValid())
        return QString();
    return kDateMarker + date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString DateTimeToSQL(const QDateTime& dt)
{
    const QString iso = rest::DateTimeToIso8601(dt);
    return iso.isEmpty() ? QString() : kDateMarker + iso;
}

// The variant's stored type picks the form, not its content: the string "15" becomes ":('15'):"
// while the int 15 becomes ":(15):". A type without a case of its own goes through toString() and
// is quoted, so an invalid QVariant gives ":(''):".
QString InlineParameter(const QVariant& value)
{
    QString inner;
    switch (value.userType()) {
    case QMetaType::Bool:
        inner = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        inner = value.toString();
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        inner = QString::fromLatin1(rest::DoubleToShort(value.toDouble()));
        break;
    case QMetaType::QDateTime: {
        QString text = DateTimeToSQL(value.toDateTime());
        inner = QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) +
                QLatin1Char('\'');
        break;
    }
    case QMetaType::QDate: {
        QString text = DateToSQL(value.toDate());
        inner = QLatin1Char('\'') + text + QLatin1Char('\'');
        break;
    }
    default: {
        QString text = value.toString();
        inner = QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) +
                QLatin1Char('\'');
    }
    }
    return QStringLiteral(":(") + inner + QStringLiteral("):");
}

// One pass over the format only, so a '%' or '?' inside an inserted value is not expanded again.
// "SELECT % FROM Recs WHERE MO=?" with "ID" and 15 gives "SELECT ID FROM Recs WHERE MO=:(15):".
// There is no escape for either sign: while arguments remain, a '%' meant for LIKE takes one. Once
// a list is used up its sign is copied as it stands, and surplus values are ignored.
QString FormatSql(const QString& format, const QVariantList& args, const QVariantList& params)
{
    QString out;
    out.reserve(format.size() + 16 * (args.size() + params.size()));
    int a = 0;
    int p = 0;
    for (const QChar c : format) {
        if (c == QLatin1Char('%') && a < args.size()) {
            out += args[a++].toString();
        } else if (c == QLatin1Char('?') && p < params.size()) {
            out += InlineParameter(params[p++]);
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

void skipBlanks(const QByteArray& sql, int& i)
{
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n'))
        ++i;
}

// Passes over digits, after a sign when `sign` allows one; whether there was a digit.
bool skipDigits(const QByteArray& sql, int& i, bool sign)
{
    const int n = sql.size();
    if (sign && i < n && (sql[i] == '-' || sql[i] == '+'))
        ++i;
    const int digitsStart = i;
    while (i < n && sql[i] >= '0' && sql[i] <= '9')
        ++i;
    return i > digitsStart;
}

// A quoted text (sql[i] its opening quote, a doubled quote one quote in it): a blob when it
// carries the blob marker, the bare date when it carries the date marker before a date.
bool readQuoted(const QByteArray& sql, int& i, SqlBoundValue& v)
{
    const int n = sql.size();
    const char quote = sql[i];
    QByteArray text;
    ++i;
    for (;;) {
        // The text ended before the closing quote.
        if (i >= n)
            return false;
        if (sql[i] == quote) {
            if (i + 1 < n && sql[i + 1] == quote) {
                text += quote;
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        text += sql[i++];
    }
    // Markers are looked for after the quotes are undone. A date marker is dropped only when a
    // readable date follows; otherwise it stays part of the text.
    if (text.startsWith(kBlobMarkerUtf8)) {
        v.kind = SqlBoundValue::Blob;
        v.bytes = QByteArray::fromBase64(text.mid(3));
    } else if (text.startsWith(kDateMarkerUtf8) &&
               rest::Iso8601ToDateTime(QString::fromUtf8(text.mid(3))).isValid()) {
        v.kind = SqlBoundValue::Text;
        v.bytes = text.mid(3);
    } else {
        v.kind = SqlBoundValue::Text;
        v.bytes = text;
    }
    return true;
}

// A number: [sign] digits [. digits] [e [sign] digits]; a float with a point or an exponent.
bool readNumber(const QByteArray& sql, int& i, SqlBoundValue& v)
{
    const int n = sql.size();
    const int start = i;
    if (!skipDigits(sql, i, true))
        return false;
    bool isFloat = false;
    if (i < n && sql[i] == '.') {
        isFloat = true;
        ++i;
        // A point needs a digit after it and an exponent needs one too, so "1." and "1e" are
        // refused.
        if (!skipDigits(sql, i, false))
            return false;
    }
    if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
        isFloat = true;
        ++i;
        if (!skipDigits(sql, i, true))
            return false;
    }
    const QByteArray text = sql.mid(start, i - start);
    bool ok = false;
    if (isFloat) {
        v.kind = SqlBoundValue::Float;
        v.number = text.toDouble(&ok);
    } else {
        v.kind = SqlBoundValue::Integer;
        // Fails beyond the 64-bit range: 9223372036854775808 is not cut down but makes the whole
        // extraction give up.
        v.integer = text.toLongLong(&ok);
    }
    return ok;
}

// Reads one inline value starting at sql[i] (just after ":("); on success sets i after "):".
bool readInline(const QByteArray& sql, int& i, SqlBoundValue& v)
{
    const int n = sql.size();
    skipBlanks(sql, i);
    if (i >= n)
        return false;
    if (sql[i] == '\'' || sql[i] == '"') {
        if (!readQuoted(sql, i, v))
            return false;
    } else if (sql.mid(i, 4).toLower() == "null") {
        // Only four characters were compared, in any letter case; a longer word such as "nullable"
        // is refused below, where "):" must follow.
        v.kind = SqlBoundValue::Null;
        i += 4;
    } else if (!readNumber(sql, i, v)) {
        return false;
    }
    skipBlanks(sql, i);
    if (i + 1 < n && sql[i] == ')' && sql[i + 1] == ':') {
        i += 2;
        return true;
    }
    return false;
}

} // namespace

// "ID=:(15): AND Fam=:('O''Neil'):" becomes "ID=? AND Fam=?" with the Integer 15 and the Text
// O'Neil.
QByteArray ExtractInlineParameters(const QByteArray& sql, std::vector<SqlBoundValue>& values)
{
    values.clear();
    QByteArray out;
    out.reserve(sql.size());
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // copy an SQL literal or quoted name as it stands
            const int start = i++;
            while (i < n) {
                if (sql[i] == c) {
                    // A doubled quote belongs to the literal, so the scan must not stop there, or
                    // a ":(" later in the same literal would be taken for a value.
                    if (i + 1 < n && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            out += sql.mid(start, i - start);
            continue;
        }
        if (c == ':' && i + 1 < n && sql[i + 1] == '(') {
            // Reads ahead with its own index; i moves on only once the value and its "):" have
            // been read.
            int j = i + 2;
            SqlBoundValue v;
            if (!readInline(sql, j, v)) {
                // Values already gathered must go too, because the returned statement still
                // carries them inline and has no '?' put in for them.
                values.clear();
                return sql;
            }
            values.push_back(std::move(v));
            out += '?';
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace ketrilon
