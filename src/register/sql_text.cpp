/*
 * Supplies the SQL fragments that the list, count and search statements are put together from.
 * SqlMOCondition, SqlPeriodCondition and SqlYearExpression give bare conditions; SqlWhereClause
 * and SqlAppendCondition attach conditions to a statement. The conditions on MO and creation time
 * use the alias r, which the statement must give to Recs.
 */
#include "register/sql_text.h"

#include "platform/rest/timelog.h"
#include "schema/sql_params.h"

namespace ketrilon {

const QString AllYearsText = QStringLiteral("Все года");

QString SqlMOCondition(qint64 mo)
{
    return FormatSql(QStringLiteral("r.mo = ?"), {mo});
}

QString SqlPeriodCondition(const QDate& begin, const QDate& end)
{
    const qint64 from = rest::TimeLogFromDateTime(QDateTime(begin, QTime(0, 0), Qt::UTC));
    // BETWEEN includes both ends, so the last second of the end day still belongs to the period.
    const qint64 to = rest::TimeLogFromDateTime(QDateTime(end, QTime(23, 59, 59), Qt::UTC));
    return FormatSql(QStringLiteral("r.Created BETWEEN ? AND ?"), {from, to});
}

QString SqlYearExpression(const QString& column, const QString& year)
{
    // SQLite adds before it shifts: the shift by 26 bits drops seconds, minutes, hours, day and
    // month, and the mask leaves the year. The year goes in unquoted, so it must be a number.
    return column + QStringLiteral(" >> 6+6+5+5+4 & 4095 ") + QStringLiteral(" = ") + year;
}

QString SqlAddYearCondition(const QString& condition, const QString& year)
{
    if (year == AllYearsText)
        return condition;
    QString out = condition;
    if (!out.isEmpty())
        out += QStringLiteral(" AND ");
    return out + SqlYearExpression(QStringLiteral("r.Created"), year);
}

QString SqlWhereClause(const QString& condition)
{
    QString stripped = condition;
    while (!stripped.isEmpty() && stripped.front().unicode() <= 0x20)
        stripped.remove(0, 1);
    while (!stripped.isEmpty() && stripped.back().unicode() <= 0x20)
        stripped.chop(1);
    if (stripped.isEmpty())
        return condition;
    return QStringLiteral(" WHERE ") + condition;
}

QString SqlAppendCondition(const QString& statement, const QString& condition)
{
    if (condition.isEmpty())
        return statement;
    // The word is looked for anywhere in the statement, in any case. Conditions must be appended
    // before ORDER BY or GROUP BY.
    if (statement.toLower().contains(QLatin1String("where")))
        return statement + QStringLiteral(" AND ") + condition;
    return statement + QStringLiteral(" WHERE ") + condition;
}

QString SqlDateEquals(const QString& column, const QDateTime& date)
{
    if (!date.isValid())
        return QStringLiteral(" AND ") + column + QStringLiteral(" = \"\" ");
    // Labels the wall-clock value as UTC without shifting it: 10:30 is written as 10:30Z in every
    // time zone.
    const QDateTime utc(date.date(), date.time(), Qt::UTC);
    const QString iso = utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
    return FormatSql(QStringLiteral(" AND ") + column + QStringLiteral(" = ? "), {iso});
}

QString SqlToggleOrder(const QString& current, const QString& templ)
{
    // Any order not ending in " ASC", even an empty one, becomes ascending. Every "?" of the
    // template gets the same direction.
    const QString direction = current.endsWith(QLatin1String(" ASC")) ? QStringLiteral("DESC") : QStringLiteral("ASC");
    QString out = templ;
    return out.replace(QLatin1Char('?'), direction);
}

} // namespace ketrilon
