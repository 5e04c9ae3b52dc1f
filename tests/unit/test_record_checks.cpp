// The record pages' checks, key filters and text functions, from tables of cases.
#include "record/checks.h"
#include "client/clock.h"
#include "record/lookups.h"
#include "record/text_functions.h"

#include <QtTest>

using namespace ketrilon;

namespace {

// Types keys into a text through a filter, as the edit would: "\b" is Backspace.
QString typeSnils(const QString& keys)
{
    // Plays the part of the edit: the caret sits at the end of the text and nothing is selected.
    // The loop adds one character a key, so the dashes and the blank in the results have to come
    // from the text the filter hands back.
    QString text;
    for (QChar k : keys) {
        const KeyOutcome o = FilterSnilsKey(k == QLatin1Char('\b') ? QChar(8) : k, text, int(text.size()));
        // Taken before the pass check because the filter may change the text whether or not it
        // lets the key through.
        text = o.text;
        if (!o.pass)
            continue;
        // Looks at the key the filter returned, not the one typed. A passed Backspace cuts one
        // character here; a separator that has to go with it must be cut by the filter.
        if (o.key.unicode() == 8)
            text.chop(1);
        else
            text.insert(o.caret, o.key);
    }
    return text;
}

// Same loop for a diagnosis code, with keys put in upper case before the filter sees them. There
// is no Backspace branch, so a "\b" that passed would be inserted as a character; keep it out of
// the tables.
QString typeCode(const QString& keys)
{
    QString text;
    for (QChar k : keys) {
        const KeyOutcome o = FilterDiagnosisKey(k.toUpper(), text, int(text.size()), 0);
        text = o.text;
        // The limit of five characters is kept here, not asked of the filter: once the text is
        // "C18.5", a further 9 is dropped even if it passes.
        if (o.pass && text.size() < 5)
            text.insert(o.caret, o.key.toUpper());
    }
    return text;
}

} // namespace

// QtTest finds the private slots through the meta object and runs them in the order declared. A
// slot ending in _data is not a test: it fills the table for the slot of the same name, which then
// runs once a row.
class TestRecordChecks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void snils_data();
    void snils();
    void snilsTyping_data();
    void snilsTyping();
    void codeTyping_data();
    void codeTyping();
    void searchKeys();
    void dates_data();
    void dates();
    void textColours();
    void textFunctions();
    void doctorNames_data();
    void doctorNames();
    void moRule();
    void names_data();
    void names();
    void typedDates_data();
    void typedDates();
    void problems_data();
    void problems();
    void snilsTypedOver_data();
    void snilsTypedOver();
};

// The control pair is the sum of the nine digits weighted 9 down to 1. For 112-233-445 that is
// 9+8+14+12+15+12+12+8+5 = 95, so 95 is taken and 96 refused.
void TestRecordChecks::snils_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("valid") << "112-233-445 95" << true;
    QTest::newRow("wrong check") << "112-233-445 96" << false;
    // The weighted sum is 7+4+27+18+8 = 64 here and 65 in the next row, so 00 matches neither.
    QTest::newRow("too small for a check") << "001-001-998 00" << false;
    QTest::newRow("first with a check") << "001-001-999 00" << false;
    QTest::newRow("no control digits") << "112-233-445" << false;
    QTest::newRow("empty") << "" << false;
    // The right digits are not enough: the separators must be in place, though blanks around the
    // whole number are forgiven.
    QTest::newRow("no separators") << "11223344595" << false;
    QTest::newRow("blanks around") << " 112-233-445 95 " << true;
    // These digits sum to 0, which agrees with the pair 00, yet the number is refused: a matching
    // pair alone does not make it valid.
    QTest::newRow("sum 100 gives 00") << "000-000-000 00" << false;
    QTest::newRow("letters") << "1A2-233-445 95" << false;
}

void TestRecordChecks::snils()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(SnilsValid(text), valid);
    // These two do not depend on the row. SnilsChecksumValid takes the bare eleven digits that
    // SnilsValid refuses for want of separators.
    QCOMPARE(SnilsDigits("123-456-789 01"), QString("12345678901"));
    QVERIFY(SnilsChecksumValid("11223344595"));
}

// After ten digits the text is "123-456-789 0". Backspace must take the 0 and the blank before it,
// or the text would end in a separator; the dash in "123-4" goes the same way.
void TestRecordChecks::snilsTyping_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("eleven digits") << "12345678901" << "123-456-789 01";
    QTest::newRow("a twelfth is refused") << "123456789012" << "123-456-789 01";
    QTest::newRow("letters refused") << "12a3" << "123";
    QTest::newRow("backspace after the blank") << "1234567890\b" << "123-456-789";
    QTest::newRow("backspace after a dash") << "1234\b" << "123";
    QTest::newRow("backspace in a group") << "12345\b" << "123-4";
}

void TestRecordChecks::snilsTyping()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QCOMPARE(typeSnils(keys), text);
    // Tab never cuts what was typed
    QVERIFY(FilterSnilsKey(QChar(9), "123-4", 5).pass);
    // Checked apart from pass, since the filter can let a key through and still return a changed
    // text.
    QCOMPARE(FilterSnilsKey(QChar(9), "123-4", 5).text, QString("123-4"));
}

// For "C185" the text is "C18" when the 5 arrives; the filter supplies the point and the caret
// after it, and the 5 lands behind. A typed point must not be doubled by that.
void TestRecordChecks::codeTyping_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("C185 is C18.5") << "C185" << "C18.5";
    QTest::newRow("typed point taken") << "C18.7" << "C18.7";
    QTest::newRow("digit first: nothing") << "1" << "";
    // A refused key leaves the text as it was, so the digits after the D still follow the C.
    QTest::newRow("second letter refused") << "CD18" << "C18";
    QTest::newRow("lower case") << "d12" << "D12";
    QTest::newRow("five at most") << "C18599" << "C18.5";
}

void TestRecordChecks::codeTyping()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QCOMPARE(typeCode(keys), text);
    // a wholly selected text takes only a letter
    QVERIFY(!FilterDiagnosisKey('1', "C18", 0, 3).pass);
    // The last two arguments are the start and length of the selection. With 0 and 3 the whole of
    // "C18" would be replaced, so the key becomes the first character and has to be a letter.
    QVERIFY(FilterDiagnosisKey('D', "C18", 0, 3).pass);
    QVERIFY(!FilterDiagnosisKey('1', "C18", 0, 0).pass); // caret before the letter
}

// A refused key comes back as a null QChar, an accepted one in upper case. ё needs its own row: а
// to А is a step of 0x20, but ё (0x0451) to Ё (0x0401) is a step of 0x50. The Latin a is refused
// although it looks like the Cyrillic one.
void TestRecordChecks::searchKeys()
{
    QCOMPARE(FilterSearchKey(QChar(0x0430)), QChar(0x0410)); // а -> А
    QCOMPARE(FilterSearchKey('5'), QChar('5'));
    QCOMPARE(FilterSearchKey(QChar(0x0451)), QChar(0x0401)); // ё -> Ё
    QVERIFY(FilterSearchKey('a').isNull());
    QVERIFY(FilterSearchKey('*').isNull());
}

// The rows sit on both sides of the limits: today passes and tomorrow does not. The optional flag
// changes the colour of an empty date, but does not excuse a date in the future.
void TestRecordChecks::dates_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("optional");
    QTest::addColumn<int>("colour");
    // The test slot passes the same day to DateColour as its own literal; change both together, or
    // the rows for today and tomorrow lose their meaning.
    const QDate today(2018, 3, 15);
    QTest::newRow("1900") << QDate(1900, 1, 1) << false << ColourInvalid;
    QTest::newRow("1901") << QDate(1901, 1, 1) << false << ColourValid;
    QTest::newRow("tomorrow") << today.addDays(1) << false << ColourInvalid;
    QTest::newRow("today") << today << false << ColourValid;
    QTest::newRow("empty required") << QDate() << false << ColourInvalid;
    QTest::newRow("empty optional") << QDate() << true << ColourNeutral;
    QTest::newRow("optional tomorrow") << today.addDays(1) << true << ColourInvalid;
}

void TestRecordChecks::dates()
{
    QFETCH(QDate, date);
    QFETCH(bool, optional);
    QFETCH(int, colour);
    QCOMPARE(DateColour(date, optional, QDate(2018, 3, 15)), colour);
}

// As with dates, the flag settles the colour of an empty value: invalid when required, neutral
// when optional.
void TestRecordChecks::textColours()
{
    QCOMPARE(TextColour("", false), ColourInvalid);
    QCOMPARE(TextColour("", true), ColourNeutral);
    QCOMPARE(TextColour("  ", false), ColourValid); // blanks are not empty
}

void TestRecordChecks::textFunctions()
{
    // Pins the clock that TodayText and the two-digit years depend on, so that the expected texts
    // do not change with the day of the run.
    Clock::SetFixed(QDateTime(QDate(2018, 3, 15), QTime(9, 5)));
    // A missing date given as a QDateTime has a word of its own, while an empty string given to
    // DateTextFromString stays empty.
    QCOMPARE(DateText(false, QDateTime()), QString("отсутствует"));
    QCOMPARE(DateText(false, QDateTime(QDate(2018, 1, 24), QTime(0, 0))), QString("24.01.2018"));
    QCOMPARE(TodayText(true), QString("15.03.2018 09:05"));
    QCOMPARE(DateTextFromString("2018-03-05T14:07:00", true), QString("05.03.2018 14:07"));
    // A time with an offset is turned into UTC: 14:07 less three hours is 11:07. Without an
    // offset, as in the case before, the time is shown as it stands.
    QCOMPARE(DateTextFromString("2018-03-05T14:07:00+03:00", true), QString("05.03.2018 11:07"));
    QCOMPARE(DateTextFromString("", true), QString());
    QCOMPARE(DateTextFromString("05.03.2018", false), QString("05.03.2018"));
    QCOMPARE(DateTextFromString("2018-03-05", false), QString("05.03.2018")); // as the exports read it
    // Starts as true so that the false checked below must have been written by the call.
    bool ok = true;
    QCOMPARE(DateTextFromString("nonsense", false, &ok), QString());
    QVERIFY(!ok);
    // two-digit years: the 99 years up to the current one
    QCOMPARE(StringToDate("01.02.15").date(), QDate(2015, 2, 1));
    // With the clock in 2018 the window runs from 1919 to 2018: 18 is the last year read as 20xx,
    // and 19 falls back to 1919.
    QCOMPARE(StringToDate("01.02.45").date(), QDate(1945, 2, 1));
    QCOMPARE(StringToDate("01.02.18").date(), QDate(2018, 2, 1));
    QCOMPARE(StringToDate("01.02.19").date(), QDate(1919, 2, 1));
    QVERIFY(!StringToDate("").isValid());
    QVERIFY(!StringToDate("31.02.2018", &ok).isValid());
    QVERIFY(!ok);
    // The clock is shared by the whole program, so the pinned time is replaced before other tests
    // run.
    Clock::SetFixed(QDateTime());
}

// First name and patronymic shrink to an initial with a point. An empty part loses its letter but
// keeps its point and blank, which gives "Г. ." and ". .".
void TestRecordChecks::doctorNames_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("text");
    QTest::newRow("full") << QStringList{"АБВ", "ГДЕ", "ЖЗИ", "ХИРУРГ"} << "АБВ Г. Ж., ХИРУРГ";
    QTest::newRow("no patronymic") << QStringList{"АБВ", "ГДЕ", "", "ХИРУРГ"} << "АБВ Г. ., ХИРУРГ";
    QTest::newRow("no name") << QStringList{"АБВ", "", "", "ТЕРАПЕВТ"} << "АБВ . ., ТЕРАПЕВТ";
}

void TestRecordChecks::doctorNames()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, text);
    // The parts go by position: surname, first name, patronymic, speciality. A row must hold four
    // strings, since the indexing does not allow for fewer.
    QCOMPARE(DoctorDisplayName(parts[0], parts[1], parts[2], parts[3]), text);
}

void TestRecordChecks::moRule()
{
    int mo = 0, creator = 0;
    // The first argument is the choice, where 0 stands for the user's own MO given second; the
    // last two are written by the call.
    ApplyMOChoice(0, 15, mo, creator); // own MO chosen
    QCOMPARE(mo, 15);
    QCOMPARE(creator, 0);
    ApplyMOChoice(7, 15, mo, creator); // on behalf of another MO
    QCOMPARE(mo, 7);
    QCOMPARE(creator, 15);
    // Set to a value other than 0 so that the next call would show up if it cleared the creator.
    creator = 3;
    ApplyMOChoice(0, 15, mo, creator); // MOCreator stays as it was
    QCOMPARE(mo, 15);
    QCOMPARE(creator, 3);
    QCOMPARE(LechMetodItems().size(), 5);
}

// The limit is tried on both sides, 28 and 29 letters, and the message carries the length that was
// entered. An empty name is taken here, so requiring one is left to another check.
void TestRecordChecks::names_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem"); // empty: taken
    const QString onlyRussian = QString::fromUtf8("только русские буквы, пробел, дефис и апостроф");
    QTest::newRow("capitals") << QString::fromUtf8("ИВАНОВ") << QString();
    QTest::newRow("small letters and ё") << QString::fromUtf8("пётр") << QString();
    // Both the straight and the typographic apostrophe are taken.
    QTest::newRow("hyphen, blank, apostrophes") << QString::fromUtf8("САЛТЫКОВ-ЩЕДРИН Д'АРТ Д’ОР") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("28 letters") << QString(28, QChar(0x0410)) << QString();
    QTest::newRow("Latin") << QString("IVANOV") << onlyRussian;
    QTest::newRow("Latin mixed in") << QString::fromUtf8("ИВAНОВ") << onlyRussian; // a Latin A
    // The emoji takes two QChars, a surrogate pair, and neither half may pass for a letter.
    QTest::newRow("emoji") << QString::fromUtf8("АННА😀") << onlyRussian;
    QTest::newRow("tab") << QString::fromUtf8("ИВАНО\tВИЧ") << onlyRussian;
    QTest::newRow("control character") << QString::fromUtf8("ИВАН") + QChar(1) << onlyRussian;
    QTest::newRow("digit") << QString::fromUtf8("ИВАН2") << onlyRussian;
    QTest::newRow("29 letters") << QString(29, QChar(0x0410)) << QString::fromUtf8("не длиннее 28 знаков (введено 29)");
    QTest::newRow("a pasted 504") << QString(504, QChar(0x0411)) << QString::fromUtf8("не длиннее 28 знаков (введено 504)");
}

void TestRecordChecks::names()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);
    QCOMPARE(NameProblem(text), problem);
}

// Shaping and reading are separate steps. Shaping sets the dots, pads a single digit closed by a
// separator and drops digits beyond the eighth, but does not ask whether the day exists:
// "31.02.2020" is well shaped and still gives no date.
void TestRecordChecks::typedDates_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shaped");
    QTest::addColumn<QDate>("date");
    QTest::newRow("eight digits") << "15031980" << "15.03.1980" << QDate(1980, 3, 15);
    QTest::newRow("with dots") << "15.03.1980" << "15.03.1980" << QDate(1980, 3, 15);
    QTest::newRow("digits so far") << "1503" << "15.03" << QDate();
    QTest::newRow("a third digit gets its dot") << "150" << "15.0" << QDate();
    QTest::newRow("single digits with dots") << "1.3.1980" << "01.03.1980" << QDate(1980, 3, 1);
    QTest::newRow("other separators") << "15/03-1980" << "15.03.1980" << QDate(1980, 3, 15);
    // Read against 16.12.2026: 80 would be 2080, after today's year, so it becomes 1980, while 24
    // and 26 stay in this century.
    QTest::newRow("two-digit year, last century") << "150380" << "15.03.80" << QDate(1980, 3, 15);
    QTest::newRow("two-digit year, this century") << "01.02.24" << "01.02.24" << QDate(2024, 2, 1);
    QTest::newRow("two-digit year of today") << "16.12.26" << "16.12.26" << QDate(2026, 12, 16);
    QTest::newRow("more digits than a date") << "1503198012" << "15.03.1980" << QDate(1980, 3, 15);
    QTest::newRow("impossible day") << "31022020" << "31.02.2020" << QDate();
    QTest::newRow("impossible month") << "01132020" << "01.13.2020" << QDate();
    QTest::newRow("three-digit year") << "01.01.198" << "01.01.198" << QDate();
    QTest::newRow("empty") << "" << "" << QDate();
}

void TestRecordChecks::typedDates()
{
    QFETCH(QString, typed);
    QFETCH(QString, shaped);
    QFETCH(QDate, date);
    QCOMPARE(ShapeTypedDate(typed), shaped);
    QCOMPARE(ShapeTypedDate(shaped), shaped); // shaping again changes nothing
    // Reads the shaped text, not the raw keys, with today passed in so that the century does not
    // depend on the clock.
    QCOMPARE(TypedDate(shaped, QDate(2026, 12, 16)), date);
}

// The checks run while the table is being built; the test slot merely compares the stored message
// with the expected one.
void TestRecordChecks::problems_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("expected");
    const QDate today(2026, 12, 16);
    // DateProblem gets the text as well as the date because "" and "15.03" both read as a null
    // date: the text tells "not filled in" from "wrong date".
    auto date = [today](const QString& text, bool optional) {
        return DateProblem(text, TypedDate(text, today), optional, today);
    };
    QTest::newRow("required date empty") << date("", false) << QString::fromUtf8("не заполнено");
    QTest::newRow("optional date empty") << date("", true) << QString();
    QTest::newRow("date unfinished") << date("15.03", false) << QString::fromUtf8("неверная дата");
    QTest::newRow("no such day") << date("30.02.2000", false) << QString::fromUtf8("неверная дата");
    QTest::newRow("tomorrow") << date("17.12.2026", false) << QString::fromUtf8("в будущем");
    QTest::newRow("today") << date("16.12.2026", false) << QString();
    // The last day refused. Being optional does not lift the limits on a date that has been
    // entered.
    QTest::newRow("1900") << date("31.12.1900", true) << QString::fromUtf8("раньше 1901 года");
    QTest::newRow("snils empty") << SnilsProblem("") << QString::fromUtf8("не заполнено");
    QTest::newRow("snils short") << SnilsProblem("123-456") << QString::fromUtf8("неполный номер");
    QTest::newRow("snils checksum") << SnilsProblem("112-233-445 96") << QString::fromUtf8("неверное контрольное число");
    QTest::newRow("snils valid") << SnilsProblem("112-233-445 95") << QString();
}

void TestRecordChecks::problems()
{
    QFETCH(QString, problem);
    QFETCH(QString, expected);
    QCOMPARE(problem, expected);
}

// Digits left over are grouped afresh. Replacing "112" by 7 leaves 7 and 23344595, nine digits,
// hence "723-344-595". The caret ends behind the 7, one past the start of the selection.
void TestRecordChecks::snilsTypedOver_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("caret");
    QTest::newRow("all selected") << "112-233-445 95" << 0 << 14 << "7" << 1;
    QTest::newRow("first group") << "112-233-445 95" << 0 << 3 << "723-344-595" << 1;
    // Position 5 counts the dash: it is the first 3 of "233". The control pair stays 95 though it
    // no longer fits, as typing does not check the sum.
    QTest::newRow("middle digit") << "112-233-445 95" << 5 << 1 << "112-273-445 95" << 6;
    QTest::newRow("the checksum") << "112-233-445 95" << 12 << 2 << "112-233-445 7" << 13;
}

void TestRecordChecks::snilsTypedOver()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QString, after);
    QFETCH(int, caret);
    const KeyOutcome o = TypeOverSnils(QLatin1Char('7'), text, start, length);
    QCOMPARE(o.text, after);
    QCOMPARE(o.caret, caret);
    // TypeOverSnils has already put the 7 into the text, so a key let through as well would enter
    // it twice.
    QVERIFY(!o.pass); // the edit gets the text, not the key
}

// Runs on QCoreApplication, without a GUI. The moc file is included below because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestRecordChecks)
#include "test_record_checks.moc"
