/*
 * Builds the SQL of the register list and of the counts per category, and holds the small rules
 * around the list, such as its years and the cursor row. Both statements grow by appending: MO
 * first, then year or period, then category, with the ordering or grouping last. The helpers of
 * sql_text.h choose between WHERE and AND.
 */
#include "register/register_list.h"

#include "register/sql_text.h"

namespace ketrilon {

const QString DefaultListOrderBy = QStringLiteral(" ORDER BY r.id ASC");

// The order of the columns must match the ListColumn enum, by which the grid rules read the cells.
// The inner joins leave out records whose MO or diagnosis has no match.
const QString ListSelect = QStringLiteral(
    "select r.id, ss, Fam, Im, Ot, Sex, Dr, r.Region, Locality, DateMO, DateKOD, dp.Code as DSPred, r.mo, "
    "MOCreator, DateLSLastNazn, DateLSLastVipis, status  FROM Recs r INNER JOIN MO on r.MO = MO.ID "
    "INNER JOIN Diagnose dp on r.DSPred = dp.id ");

const QStringList& FilterCategories()
{
    static const QStringList list = {
        QStringLiteral("Все льготники"),
        QStringLiteral("Явившиеся в ООД"),
        QStringLiteral("Не явившиеся в ООД до 30 дней"),
        QStringLiteral("Не явившиеся в ООД после 30 дней"),
        QStringLiteral("Отказались от лечения"),
        QStringLiteral("Умерли"),
        QStringLiteral("Не явившиеся в ООД в связи с отказом/смертью"),
    };
    return list;
}

// The numbers are positions in FilterCategories. Index 0, -1 and unknown values add no condition.
QString CategoryCondition(const QString& statement, int category)
{
    switch (category) {
    case 1:
        return SqlAppendCondition(statement, QStringLiteral("Date(DateKOD) is not null"));
    case 2:
        // Referred on 1 March, a patient stays here through 31 March and falls under category 3
        // from 1 April. The null test is needed because "not status in (1, 2)" is not true for a
        // null status.
        return SqlAppendCondition(statement, QStringLiteral("Date(DateKOD) is null AND Date(DateMO, '+30 day') >= date('now')  AND (status is null or not status in (1, 2))"));
    case 3:
        return SqlAppendCondition(statement, QStringLiteral("Date(DateKOD) is null AND Date(DateMO, '+30 day') < date('now')  AND (status is null or not status in (1, 2))"));
    case 4:
        return SqlAppendCondition(statement, QStringLiteral("status = 1"));
    case 5:
        return SqlAppendCondition(statement, QStringLiteral("status = 2"));
    case 6:
        return SqlAppendCondition(statement, QStringLiteral("Date(DateKOD) is null AND status in (1, 2)"));
    default:
        return statement;
    }
}

QString CategoryCountQuery(int category, const QDate& begin, const QDate& end, qint64 mo)
{
    QString sql = QStringLiteral("select mo, Count(id) as cnt  FROM Recs r ");
    sql = SqlAppendCondition(sql, SqlMOCondition(mo));
    sql = SqlAppendCondition(sql, SqlPeriodCondition(begin, end));
    sql = CategoryCondition(sql, category);
    // Because of the grouping, an MO without matching records gives no row at all, not a count of
    // 0.
    return sql + QStringLiteral(" GROUP BY ") + QStringLiteral("mo");
}

QString RegisterListStatement(qint64 mo, const QString& year, int category, const QString& orderBy,
                              int districtIndex, const QString& district)
{
    QString sql = ListSelect + SqlWhereClause(SqlAddYearCondition(SqlMOCondition(mo), year));
    if (districtIndex > 0) {
        QString quoted = district;
        // Doubled apostrophes keep a district name with an apostrophe inside its SQL literal.
        quoted.replace(QLatin1Char('\''), QLatin1String("''"));
        sql = SqlAppendCondition(sql, QStringLiteral("r.Region = '") + quoted + QStringLiteral("' "));
    }
    sql = CategoryCondition(sql, category);
    // The order goes last, since a condition can't follow it, and must bring its own leading
    // blank.
    return sql + orderBy;
}

QStringList YearItems(int currentYear)
{
    QStringList items{AllYearsText};
    // The list reaches 2018 even when the workstation's clock shows an earlier year.
    for (int y = 2015; y <= qMax(currentYear, 2018); ++y)
        items << QString::number(y);
    return items;
}

int CursorRowAfterReload(int currentAction, int rememberedRow, int rowCount)
{
    // An empty list counts as one row, so the result is never below 1. Remembered row 12 in a list
    // of 9 gives 9.
    const int last = qMax(rowCount, 1);
    if (currentAction == 0)
        return last;
    const int row = rememberedRow <= 0 ? 1 : rememberedRow;
    return row > last ? last : row;
}

QString CountText(int records)
{
    return QStringLiteral("Кол-во записей: ") + QString::number(records);
}

} // namespace ketrilon
