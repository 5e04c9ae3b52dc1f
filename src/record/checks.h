#pragma once
// The checks and key filters of the record pages, as plain functions: SNILS, ICD-10 codes,
// dates, the colour a value earns, and the filters that shape what is typed.

#include <QDate>
#include <QString>

namespace ketrilon {

// Highlight colours (TColor values).
constexpr int ColourValid = 65408;      // green
constexpr int ColourInvalid = 1381887;  // red
constexpr int ColourNeutral = 12632256; // silver
constexpr int ColourRequired = 16765600; // light blue background of required controls

QString SnilsDigits(const QString& text); // characters 1-3, 5-7, 9-11, 13-14
bool SnilsChecksumValid(const QString& value);
// Valid: not empty (after trimming), contains "-", and the checksum holds.
bool SnilsValid(const QString& text);

// The colour a text control earns: empty gives silver when optional, red otherwise.
int TextColour(const QString& text, bool optional);
// The colour a date control earns: empty as above; a year of 1900 or earlier, or a date after
// today, red; otherwise green.
int DateColour(const QDate& date, bool optional, const QDate& today);

// Surname, first name and patronymic: Cyrillic letters, blank, hyphen and apostrophe, at most
// NameMaxLength characters. Why a text cannot be one (a sentence to show at the field), or
// nothing when it can.
constexpr int NameMaxLength = 28;
QString NameProblem(const QString& text);

// A date as it is typed: digits get their dots as they come ("15031980" -> "15.03.1980"), a
// separator typed (".", ",", "/", "-", blank) ends the day or month, which a single digit
// then fills to two ("1.3." -> "01.03."). At most dd.mm.yyyy.
QString ShapeTypedDate(const QString& typed);
// The date of such a text: dd.mm.yyyy, or dd.mm.yy whose year is taken in the century that
// puts it no later than `today`'s year. Null for anything else or an impossible date.
QDate TypedDate(const QString& text, const QDate& today);
// Why a date entry is refused, or nothing: "не заполнено" (empty and required), "неверная
// дата", "в будущем", "раньше 1901 года" (the colour rule of DateColour).
QString DateProblem(const QString& text, const QDate& date, bool optional, const QDate& today);
// Why a SNILS is refused, or nothing: "не заполнено", "неполный номер", "неверное
// контрольное число".
QString SnilsProblem(const QString& text);

// The result of a key filter: the text and caret after the key, and whether the key itself
// still goes to the control (false when the filter consumed or suppressed it).
struct KeyOutcome
{
    QString text;
    int caret;
    QChar key;     // the key to insert (possibly replaced)
    bool pass;     // false: suppressed
};

// SNILS typed as 123-456-789 01: separators added as digits arrive, Backspace after a
// separator removes it with the digit before.
KeyOutcome FilterSnilsKey(QChar key, const QString& text, int caret);
// A digit typed over a selection of the SNILS (Ctrl+A and a digit): the selection goes, the
// digit takes its place and the digits are laid out again with their separators. The caret
// ends after the typed digit.
KeyOutcome TypeOverSnils(QChar digit, const QString& text, int selectionStart, int selectionLength);
// ICD-10 codes: a letter, two digits, the point (added before a fourth digit), a digit.
KeyOutcome FilterDiagnosisKey(QChar key, const QString& text, int caret, int selectionLength);
// The search box: upper case; Backspace, Enter, blank, "+", "-", digits, Cyrillic capitals.
QChar FilterSearchKey(QChar key); // a null QChar when suppressed

} // namespace ketrilon
