#pragma once
// Bound values inlined into SQL text the way the framework does it: in a format text each
// '%' takes the next argument written raw, each '?' takes the next parameter written as
// ":(value):" (numbers plain, texts quoted with inner quotes doubled). The server side takes
// such values out again and binds them.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <vector>

namespace ketrilon {

// ":(15):", ":('O''Neil'):", ":(''):", ":(2.25):", ":(1):" for true. A QDateTime is written
// as DateTimeToSQL (a text with the U+FFF1 date marker).
QString InlineParameter(const QVariant& value);
QString FormatSql(const QString& format, const QVariantList& args, const QVariantList& params);
inline QString FormatSql(const QString& format, const QVariantList& params)
{
    return FormatSql(format, {}, params);
}

// "\uFFF1" + ISO 8601, or "" for no date: a date value for a '?' parameter.
QString DateToSQL(const QDate& date);
QString DateTimeToSQL(const QDateTime& dt);

// A value taken out of a statement.
struct SqlBoundValue
{
    enum Kind { Null, Integer, Float, Text, Blob } kind = Null;
    qint64 integer = 0;
    double number = 0;
    QByteArray bytes; // UTF-8 text or blob bytes
};

// Replaces every ":( ... ):" outside string literals by '?' and returns the values in order.
// When any inline value cannot be read, the statement is returned unchanged with no values
// (it then runs as written, and usually fails), as the framework does.
QByteArray ExtractInlineParameters(const QByteArray& sql, std::vector<SqlBoundValue>& values);

} // namespace ketrilon
