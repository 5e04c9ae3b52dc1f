#pragma once
// The register list: its statement, the seven categories, the per-MO count statement of a
// category, the year list, the cursor rule after a reload and the count text.

#include <QDate>
#include <QString>
#include <QStringList>

namespace ketrilon {

class TSQLTable;

// The order of the list as the list page starts with it.
extern const QString DefaultListOrderBy; // " ORDER BY r.id ASC"

const QStringList& FilterCategories();
QString CategoryCondition(const QString& statement, int category);
QString CategoryCountQuery(int category, const QDate& begin, const QDate& end, qint64 mo);

// The statement of the list of MO `mo` for the year text of cbbCurrentYear, the category index
// of cbbFilter (-1 for none) and, when districtIndex > 0, the district of cbbFilterMO, in the
// list page's order (ListOrderBy).
QString RegisterListStatement(qint64 mo, const QString& year, int category, const QString& orderBy,
                              int districtIndex = -1, const QString& district = QString());
extern const QString ListSelect;
// The columns of ListSelect, in its order.
enum ListColumn {
    lcId, lcSS, lcFam, lcIm, lcOt, lcSex, lcDr, lcRegion, lcLocality, lcDateMO, lcDateKOD, lcDSPred, lcMO,
    lcMOCreator, lcDateLSLastNazn, lcDateLSLastVipis, lcStatus
};

// "Все года", then 2015 up to the current year, in this order, so that a stored index keeps
// naming the same year on every workstation.
QStringList YearItems(int currentYear);

// The row the cursor goes to after a reload: the last row after an add (action 0), else the
// remembered row (0 counts as 1), or the last row when the list is now shorter.
int CursorRowAfterReload(int currentAction, int rememberedRow, int rowCount);

QString CountText(int records); // "Кол-во записей: N"

} // namespace ketrilon
