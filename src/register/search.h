#pragma once
// Finding a patient in the register as the user types: the statement that asks the server
// for the first record whose name parts (or SNILS) begin with the typed text.

#include <QString>
#include <QStringList>

namespace ketrilon {

// column + " like ?" with the part followed by "%", inline: "fam like :('АБ%'):".
QString LikeCondition(const QString& column, const QString& value);
// The text split at each blank (two blanks give an empty part); one condition per part that
// has a column of its own, joined by " AND "; further parts are ignored.
QString LikeConditions(const QString& text, const QStringList& columns);
// The search statement for the typed text in the MO and year the list shows: a text with a
// digit searches the SNILS, any other the surname, first name and patronymic. Empty when the
// text is blanks only (nothing is asked).
QString SearchStatement(const QString& text, qint64 mo, const QString& year);

} // namespace ketrilon
