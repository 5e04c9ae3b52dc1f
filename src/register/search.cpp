/*
 * Turns what the user types into a query for matching record ids. SearchStatement strips the text,
 * picks the columns by whether it holds a digit, and has LikeConditions pair the words with those
 * columns. The MO and year conditions are then added, which keeps the search within the list
 * shown.
 */
#include "register/search.h"

#include "register/sql_text.h"
#include "schema/sql_params.h"

namespace ketrilon {

QString LikeCondition(const QString& column, const QString& value)
{
    return FormatSql(column + QStringLiteral(" like ?"), {QVariant(value + QLatin1Char('%'))});
}

QString LikeConditions(const QString& text, const QStringList& columns)
{
    if (columns.isEmpty())
        return {};
    const QStringList parts = text.split(QLatin1Char(' '));
    QString condition = LikeCondition(columns[0], parts[0]);
    // "Иванов  П" with two blanks gives an empty middle part, whose pattern "%" fits any first
    // name, so "П" is matched with the patronymic.
    for (int i = 1; i < parts.size() && i < columns.size(); ++i)
        condition += QStringLiteral(" AND ") + LikeCondition(columns[i], parts[i]);
    return condition;
}

QString SearchStatement(const QString& text, qint64 mo, const QString& year)
{
    // A leading blank left in place would make the first part empty and shift the surname to the
    // first-name column.
    int b = 0, e = int(text.size());
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    const QString stripped = text.mid(b, e - b);
    if (stripped.isEmpty())
        return {};
    bool digit = false;
    for (QChar c : stripped)
        digit = digit || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    const QString names = digit ? LikeConditions(stripped, {QStringLiteral("ss")})
                                : LikeConditions(stripped, {QStringLiteral("fam"), QStringLiteral("im"), QStringLiteral("ot")});
    const QString statement = SqlAppendCondition(QStringLiteral("select id  FROM Recs r "), names);
    return SqlAppendCondition(statement, SqlAddYearCondition(SqlMOCondition(mo), year));
}

} // namespace ketrilon
