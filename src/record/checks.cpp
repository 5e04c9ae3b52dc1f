/*
 * Checks and shapes what is typed into the fields of a record: names, dates, SNILS numbers,
 * diagnosis codes and search text. The problem functions return an empty string when they find
 * nothing wrong and otherwise a short reason to show, while the colour functions reduce a value to
 * a neutral, valid or invalid mark. The field filters take one key with the text and caret before
 * it and return the text, caret and key to use, and whether the key is still to be inserted.
 * Nothing is kept between calls, and the current day is passed in by the caller.
 */
#include "record/checks.h"

#include "record/text_functions.h"

#include <QStringList>

namespace ketrilon {

namespace {

// Backspace, Tab and Enter, which arrive as characters and must not be refused as wrong input.
bool isControlKey(QChar key)
{
    return key.unicode() == 8 || key.unicode() == 9 || key.unicode() == 13;
}

bool isLetter(QChar c)
{
    return c.isLetter();
}

} // namespace

// An empty name passes here. Length is tested first, so a text that is both too long and has wrong
// characters gets the length message.
QString NameProblem(const QString& text)
{
    if (text.size() > NameMaxLength)
        return QStringLiteral("не длиннее %1 знаков (введено %2)").arg(NameMaxLength).arg(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Ё and ё lie outside the unbroken range from А to я and need their own tests.
        const bool cyrillic = (u >= 0x0410 && u <= 0x044F) || u == 0x0401 || u == 0x0451;
        if (!cyrillic && u != ' ' && u != '-' && u != '\'' && u != 0x2019)
            return QStringLiteral("только русские буквы, пробел, дефис и апостроф");
    }
    return QString();
}

// Rebuilds the date from its digits, so pasted and typed text come out alike: "01021985" and
// "1/2/1985" both give "01.02.1985". Only the shape is made here; whether such a day exists is
// left to TypedDate.
QString ShapeTypedDate(const QString& typed)
{
    QStringList parts; // the day and the month, once complete
    QString current;
    for (const QChar c : typed) {
        if (c.isDigit() && c.unicode() < 128) {
            // The point appears only with the third digit: "01" stays "01", and "010" becomes
            // "01.0". Adding it at once would bring it back each time it was erased.
            if (parts.size() < 2 && current.size() == 2) {
                parts << current;
                current.clear();
            }
            if (parts.size() == 2 && current.size() == 4)
                break; // the year is complete: nothing more is taken
            current += c;
        } else if (c == QLatin1Char('.') || c == QLatin1Char(',') || c == QLatin1Char('/') || c == QLatin1Char('-') ||
                   c == QLatin1Char(' ')) {
            // A separator closes a started day or month and pads it, so "5." becomes "05."; with
            // nothing typed in the part, or in the year, it is ignored.
            if (parts.size() < 2 && !current.isEmpty()) {
                parts << current.rightJustified(2, QLatin1Char('0'));
                current.clear();
            }
        }
    }
    QString out = parts.join(QLatin1Char('.'));
    if (!parts.isEmpty())
        out += QLatin1Char('.');
    return out + current;
}

QDate TypedDate(const QString& text, const QDate& today)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[0].size() != 2 || parts[1].size() != 2 ||
        (parts[2].size() != 4 && parts[2].size() != 2))
        return QDate();
    bool okDay = false, okMonth = false, okYear = false;
    const int day = parts[0].toInt(&okDay);
    const int month = parts[1].toInt(&okMonth);
    int year = parts[2].toInt(&okYear);
    if (!okDay || !okMonth || !okYear)
        return QDate();
    // A two-digit year is placed so that it does not lie after the current one: in 2024, 24 means
    // 2024 and 25 means 1925.
    if (parts[2].size() == 2) {
        const int century = today.year() / 100 * 100;
        year += year <= today.year() % 100 ? century : century - 100;
    }
    return QDate(year, month, day); // null when there is no such day
}

// `date` is expected to be the parsed form of `text`. Emptiness is tested on the text first,
// because an empty field has no valid date either and would be called wrong instead of unfilled.
QString DateProblem(const QString& text, const QDate& date, bool optional, const QDate& today)
{
    if (text.trimmed().isEmpty())
        return optional ? QString() : QStringLiteral("не заполнено");
    if (!date.isValid())
        return QStringLiteral("неверная дата");
    if (date > today)
        return QStringLiteral("в будущем");
    if (date.year() <= 1900)
        return QStringLiteral("раньше 1901 года");
    return QString();
}

QString SnilsProblem(const QString& text)
{
    const QString t = TrimControls(text);
    if (t.isEmpty())
        return QStringLiteral("не заполнено");
    if (SnilsValid(t))
        return QString();
    // A full number, such as 123-456-789 64, has 14 characters. Only a text of that length with a
    // hyphen is told that its control number is wrong.
    if (t.size() < 14 || !t.contains(QLatin1Char('-')))
        return QStringLiteral("неполный номер");
    return QStringLiteral("неверное контрольное число");
}

// Picks digits by position, so the separators must stand at 3, 7 and 11: "123-456-789 64" gives
// "12345678964".
QString SnilsDigits(const QString& text)
{
    return text.mid(0, 3) + text.mid(4, 3) + text.mid(8, 3) + text.mid(12, 2);
}

// Takes the number with separators or as bare digits. The nine digits are weighted 9 down to 1:
// for 123456789 the sum is 165, and 165 % 101 = 64 must equal the last two digits.
bool SnilsChecksumValid(const QString& input)
{
    QString value = TrimControls(input);
    if (value.isEmpty())
        return false;
    if (value.contains(QLatin1Char('-')))
        value = SnilsDigits(value);
    bool ok = false;
    const qint64 number = value.left(9).toLongLong(&ok);
    // The control number applies only to numbers above 001-001-998; lower ones are refused.
    if (!ok || number <= 1001998)
        return false;
    int sum = 0;
    for (int i = 0; i < 9; ++i) {
        if (!value[i].isDigit())
            return false;
        sum += value[i].digitValue() * (9 - i);
    }
    if (sum > 101)
        sum %= 101;
    // A remainder of 100 does not fit two digits and counts as 00: a sum of 201 leaves 100 and so
    // becomes 0.
    if (sum == 100 || sum == 101)
        sum = 0;
    const QString control = value.mid(9);
    const int check = control.toInt(&ok);
    return ok && !control.isEmpty() && check == sum;
}

// Stricter than the checksum alone: bare digits without a hyphen pass there but not here.
bool SnilsValid(const QString& text)
{
    const QString t = TrimControls(text);
    return !t.isEmpty() && t.contains(QLatin1Char('-')) && SnilsChecksumValid(t);
}

int TextColour(const QString& text, bool optional)
{
    if (text.isEmpty())
        return optional ? ColourNeutral : ColourInvalid;
    return ColourValid;
}

int DateColour(const QDate& date, bool optional, const QDate& today)
{
    if (!date.isValid())
        return optional ? ColourNeutral : ColourInvalid;
    // The same limits as in DateProblem; change both together, or the colour and the message will
    // disagree.
    if (date.year() <= 1900 || date > today)
        return ColourInvalid;
    return ColourValid;
}

// Replaces the selection by replaying the remaining digits through FilterSnilsKey, which sets the
// separators anew. With "45" selected in "123-456", typing 9 leaves 1236, inserts after three
// digits and gives "123-96" with the caret at 5. The digit is already in the text, so the outcome
// does not pass the key on.
KeyOutcome TypeOverSnils(QChar digit, const QString& text, int selectionStart, int selectionLength)
{
    QString digits;
    int before = 0; // digits before the selection
    for (int i = 0; i < text.size(); ++i) {
        if (i >= selectionStart && i < selectionStart + selectionLength)
            continue;
        if (text[i].isDigit()) {
            digits += text[i];
            before += i < selectionStart ? 1 : 0;
        }
    }
    digits.insert(before, digit);
    QString shaped;
    int caret = 0;
    for (int i = 0; i < digits.size(); ++i) {
        const KeyOutcome o = FilterSnilsKey(digits[i], shaped, int(shaped.size()));
        if (!o.pass)
            break; // eleven digits at most
        shaped = o.text + o.key;
        if (i == before)
            caret = int(shaped.size());
    }
    return {shaped, caret, digit, false};
}

KeyOutcome FilterSnilsKey(QChar key, const QString& text, int caret)
{
    if (isControlKey(key)) {
        // Backspace after a separator takes the separator with the digit; Tab and Enter never
        // cut what was typed
        if (key.unicode() == 8 && caret >= 2 && caret - 2 < text.size()) {
            // In "123-4" with the caret at 5, Backspace leaves "123". The cut is made here, so the
            // key is not passed on; otherwise the 3 would go too.
            const QChar before = text[caret - 2];
            if (before == QLatin1Char('-') || before == QLatin1Char(' '))
                return {text.left(caret - 2), caret - 2, key, false};
        }
        return {text, caret, key, true};
    }
    if (text.size() > 13 || !key.isDigit())
        return {text, caret, key, false};
    QString t = text;
    int c = caret;
    // The separator comes with the digit after it, not with the one before: "123" and a 4 give
    // "123-", and the passed key then makes "123-4".
    if (caret == 3 || caret == 7) {
        t += QLatin1Char('-');
        c = int(t.size());
    } else if (caret == 11) {
        t += QLatin1Char(' ');
        c = int(t.size());
    }
    return {t, c, key, true};
}

KeyOutcome FilterDiagnosisKey(QChar key, const QString& text, int caret, int selectionLength)
{
    if (isControlKey(key))
        return {text, caret, key, true};
    // An empty or fully selected field starts a new code, which must begin with a letter.
    if (text.isEmpty() || text.size() == selectionLength)
        return {text, caret, key, isLetter(key)};
    if (isLetter(text[0])) {
        if (isLetter(key) || caret == 0)
            return {text, caret, key, false};
    } else if (key.isDigit()) {
        return {text, caret, key, false};
    }
    // Reached only when the text does not begin with a letter, so the missing letter can still be
    // typed.
    if (isLetter(key))
        return {text, caret, key, true};
    if (text.size() == 3 && caret == 3) {
        // the point comes by itself: C185 is typed as C18.5, and a typed point is taken too
        if (key == QLatin1Char('.'))
            return {text, caret, key, true};
        if (key.isDigit())
            return {text + QLatin1Char('.'), caret + 1, key, true};
        return {text, caret, key, false};
    }
    return {text, caret, key, key.isDigit()};
}

// Raising the key first lets small Russian letters match the range from А to Я; the capital is
// what the caller gets. A null character means the key is refused.
QChar FilterSearchKey(QChar key)
{
    const QChar k = key.toUpper();
    const ushort u = k.unicode();
    if (u == 8 || u == 13 || u == ' ' || u == '+' || u == '-' || (u >= '0' && u <= '9') || u == 0x0401 ||
        (u >= 1040 && u <= 1071))
        return k;
    return QChar();
}

} // namespace ketrilon
