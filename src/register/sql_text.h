#pragma once
// The fragments every register query is built from. The server parses what these produce,
// so blanks, case and punctuation are part of the contract.

#include <QDate>
#include <QString>

namespace ketrilon {

QString SqlMOCondition(qint64 mo);                            // "r.mo = :(15):"
QString SqlPeriodCondition(const QDate& begin, const QDate& end);
QString SqlYearExpression(const QString& column, const QString& year);
QString SqlAddYearCondition(const QString& condition, const QString& year);
QString SqlWhereClause(const QString& condition);
QString SqlAppendCondition(const QString& statement, const QString& condition);
QString SqlDateEquals(const QString& column, const QDateTime& date);
QString SqlToggleOrder(const QString& current, const QString& templ);

extern const QString AllYearsText; // "Все года"

} // namespace ketrilon
