#pragma once
// The register list: its statement, the seven categories, the per-MO count statement of a
// category, the year list, the cursor rule after a reload and the count text.

#include <QDate>
#include <QString>
#include <QStringList>

class TSQLTable;

extern QString ListOrderBy; // " ORDER BY r.id ASC" once the main window exists

const QStringList& FilterCategories();
QString CategoryCondition(const QString& statement, int category);
QString CategoryCountQuery(int category, const QDate& begin, const QDate& end); // for CurrentMO
QString CategoryCountQuery(int category, const QDate& begin, const QDate& end, qint64 mo);

// The statement of the list for the year text of cbbCurrentYear, the category index of
// cbbFilter (-1 for none) and, when districtIndex > 0, the district of cbbFilterMO.
QString RegisterListStatement(const QString& year, int category, int districtIndex = -1,
                              const QString& district = QString());
extern const QString ListSelect;

// "Все года", then 2015 up to the current year, in this order, so that a stored index keeps
// naming the same year on every workstation.
QStringList YearItems(int currentYear);

// The row the cursor goes to after a reload: the last row after an add (action 0), else the
// remembered row (0 counts as 1), or the last row when the list is now shorter.
int CursorRowAfterReload(int currentAction, int rememberedRow, int rowCount);

QString CountText(int records); // "Кол-во записей: N"
