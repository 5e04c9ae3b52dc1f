// The reference files' reader and the import's line rules: encodings, line ends, values,
// refused lines with their numbers; the matching of existing rows; the maintenance rules.
#include "admin/import_rules.h"
#include "admin/maintenance.h"
#include "client/clock.h"
#include "platform/csv/semicolon_file.h"
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "schema/records.h"
#include "schema/sql_model.h"
#include "schema/sql_table.h"

#include <QStringDecoder>
#include <QtTest>

using namespace ketrilon;

namespace {

// Writes the byte order mark and then two bytes for each UTF-16 code unit. М is U+041C, so it
// becomes 1C 04 in little endian and 04 1C in big endian. A character outside the basic plane
// would go out as its two surrogates, in order.
QByteArray utf16(const QString& text, bool littleEndian)
{
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return out;
}

// "Морфин" in Windows-1251.
const QByteArray kMorphin1251("\xCC\xEE\xF0\xF4\xE8\xED");
const QString kMorphin = QString::fromUtf8("Морфин");

// Takes the same path as a file without a byte order mark, so the line tests also pass through the
// decoding. Cyrillic text is recognised there as UTF-8, and plain ASCII reads the same in either
// encoding.
csv::File fileOf(const QString& text)
{
    return csv::ParseFile(text.toUtf8());
}

// Joins the line numbers in the order of refusal, for instance "3,5", so one comparison covers how
// many lines were refused and which.
QString refusedText(const QList<RefusedLine>& refused)
{
    QStringList parts;
    for (const RefusedLine& r : refused)
        parts << QString::number(r.line);
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestImportReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void encodings_data();
    void encodings();
    void windows1251MatchesIcu();
    void lines_data();
    void lines();
    void values_data();
    void values();
    void referenceLines_data();
    void referenceLines();
    void analginWithoutEndDate();
    void upperCaseCyrillic();
    void usersLines_data();
    void usersLines();
    void existingRowsFirstByIdWins();
    void dosesKeyedByFormAndDose();
    void drugsKeyedByNameAndForm();
    void sameValues();
    void reportText();
    void exitCodes();
    void corrections_data();
    void corrections();
    void doctorPositions_data();
    void doctorPositions();
};

void TestImportReader::encodings_data()
{
    // The expected text never includes the byte order mark: it decides the encoding and is then
    // dropped.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("text");
    const QString cyr = QString::fromUtf8("Name\r\nМорфин;ёЁ");
    QTest::newRow("UTF-8 BOM") << (QByteArray("\xEF\xBB\xBF") + cyr.toUtf8()) << int(csv::Encoding::Utf8Bom) << cyr;
    // The mark alone settles the encoding, even when nothing after it needs UTF-8. The same kind
    // of text without a mark is reported as Windows-1251 further down.
    QTest::newRow("UTF-8 BOM, ASCII only") << QByteArray("\xEF\xBB\xBFName") << int(csv::Encoding::Utf8Bom)
                                           << QStringLiteral("Name");
    QTest::newRow("UTF-16LE BOM") << utf16(cyr, true) << int(csv::Encoding::Utf16LE) << cyr;
    QTest::newRow("UTF-16BE BOM") << utf16(cyr, false) << int(csv::Encoding::Utf16BE) << cyr;
    QTest::newRow("no BOM, UTF-8 Cyrillic") << cyr.toUtf8() << int(csv::Encoding::Utf8) << cyr;
    QTest::newRow("no BOM, Windows-1251 Cyrillic")
        << (QByteArray("Name\r\n") + kMorphin1251) << int(csv::Encoding::Windows1251) << QStringLiteral("Name\r\n") + kMorphin;
    // Pure ASCII gives no evidence for UTF-8. The report says Windows-1251, and the text is the
    // same either way.
    QTest::newRow("no BOM, ASCII only") << QByteArray("Code;Desc\nC00;x") << int(csv::Encoding::Windows1251)
                                        << QStringLiteral("Code;Desc\nC00;x");
    // one byte that cannot be UTF-8 makes the whole file Windows-1251
    QTest::newRow("no BOM, UTF-8 then a stray 1251 byte")
        << (QString::fromUtf8("ё;").toUtf8() + QByteArray("\xB9")) << int(csv::Encoding::Windows1251)
        << (QString::fromUtf8("С‘;") + QChar(0x2116));
    // C0 AF is a two-byte spelling of the slash that UTF-8 forbids. A lenient decoder would accept
    // it; here it has to count as invalid, so the bytes are read as the Windows-1251 letters А and
    // Ї.
    QTest::newRow("no BOM, overlong UTF-8 form") << QByteArray("\xC0\xAF") << int(csv::Encoding::Windows1251)
                                                 << (QString(QChar(0x0410)) + QChar(0x0407));
    // An empty file is no error and falls into the same default as plain ASCII.
    QTest::newRow("empty") << QByteArray() << int(csv::Encoding::Windows1251) << QString();
}

void TestImportReader::encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, encoding);
    QFETCH(QString, text);
    const csv::DecodedText decoded = csv::DecodeText(bytes);
    // The names are compared instead of the enum values, so a failed test prints readable
    // encodings.
    QCOMPARE(csv::EncodingName(decoded.encoding), csv::EncodingName(csv::Encoding(encoding)));
    QCOMPARE(decoded.text, text);
}

void TestImportReader::windows1251MatchesIcu()
{
    // Qt finds this codec by name only when it is built with ICU, so the test is skipped elsewhere
    // and the table is then covered by the fixed samples alone.
    QStringDecoder icu("windows-1251");
    if (!icu.isValid())
        QSKIP("this Qt has no ICU codec to compare with");
    QByteArray all;
    // Starts at the blank, leaving the control characters out. With the one exception below, 223
    // byte values are compared in a single string.
    for (int b = 0x20; b < 0x100; ++b)
        if (b != 0x98) // unassigned: the table keeps U+0098, ICU a substitute
            all += char(b);
    QCOMPARE(csv::DecodeWindows1251(all), icu.decode(all));
}

void TestImportReader::lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("records"); // "number:text"
    QTest::newRow("CR LF") << "H\r\na\r\nb" << "H" << QStringList{"2:a", "3:b"};
    QTest::newRow("LF") << "H\na\nb" << "H" << QStringList{"2:a", "3:b"};
    QTest::newRow("CR") << "H\ra\rb" << "H" << QStringList{"2:a", "3:b"};
    // Each break is recognised by itself, so one file may mix all three kinds; CR LF counts as one
    // break and not as two.
    QTest::newRow("mixed") << "H\r\na\nb\rc" << "H" << QStringList{"2:a", "3:b", "4:c"};
    // A break ends a line and does not open a new one, so nothing follows the last break.
    QTest::newRow("final CR LF makes no line") << "H\r\na\r\n" << "H" << QStringList{"2:a"};
    QTest::newRow("final LF makes no line") << "H\na\n" << "H" << QStringList{"2:a"};
    QTest::newRow("final CR makes no line") << "H\ra\r" << "H" << QStringList{"2:a"};
    QTest::newRow("blank lines inside count") << "H\r\n\r\na\r\n\r\n" << "H" << QStringList{"2:", "3:a", "4:"};
    QTest::newRow("header only") << "Name" << "Name" << QStringList{};
    QTest::newRow("header only, with its break") << "Name\r\n" << "Name" << QStringList{};
    QTest::newRow("empty") << "" << "" << QStringList{};
}

void TestImportReader::lines()
{
    QFETCH(QString, text);
    QFETCH(QString, header);
    QFETCH(QStringList, records);
    const csv::File file = fileOf(text);
    QCOMPARE(file.header, header);
    QStringList got;
    // Number and text are joined, so a shifted number fails the test just as a wrong text does.
    for (const csv::Line& l : file.records)
        got << QStringLiteral("%1:%2").arg(l.number).arg(l.text);
    QCOMPARE(got, records);
}

void TestImportReader::values_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("plain") << "a;b;c" << false << QStringList{"a", "b", "c"};
    // Three separators make four values; the empty ones at the start and the end count too.
    QTest::newRow("empty values kept") << ";a;;" << false << QStringList{"", "a", "", ""};
    // A semicolon inside quotes still separates. These files have no quoting rule that could
    // protect it.
    QTest::newRow("quotes kept") << "\"a\";\"b;c\"" << false << QStringList{"\"a\"", "\"b", "c\""};
    QTest::newRow("quotes stripped") << "\"a\";\"b\";c" << true << QStringList{"a", "b", "c"};
    QTest::newRow("one pair stripped") << "\"\"a\"\"" << true << QStringList{"\"a\""};
    // The line is split first and the quotes are stripped afterwards, value by value. Here the
    // parts are "a and b", each with a quote at one end only, so nothing is removed.
    QTest::newRow("unpaired quote kept") << "\"a;b\"" << true << QStringList{"\"a", "b\""};
    // One character cannot be both the opening and the closing quote, so the value stays; the two
    // quotes of the next row are a pair and leave an empty value.
    QTest::newRow("lone quote kept") << "\"" << true << QStringList{"\""};
    QTest::newRow("empty quoted") << "\"\"" << true << QStringList{""};
    QTest::newRow("blanks kept") << " a ; b" << false << QStringList{" a ", " b"};
}

void TestImportReader::values()
{
    QFETCH(QString, line);
    QFETCH(bool, strip);
    QFETCH(QStringList, values);
    QCOMPARE(csv::SplitValues(line, strip), values);
}

void TestImportReader::referenceLines_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("refusedLines");
    QTest::addColumn<QString>("firstReason"); // a part of the first refusal's text
    QTest::newRow("MO: short line and bad date")
        << "MO.csv"
        << "Name;FullName;Address;Region;Login;TFOMSCode;DateB;DateE\r\n"
           "A;B;C;D;E;F;01.01.2014;\r\n"
           "A;B;C\r\n"
           "A2;B;C;D;E;F;2014-01-01;\r\n"
           "A3;B;C;D;E;F;31.02.2014;\r\n"
        << 2 << "3,5" << "значений 3, нужно 8";
    QTest::newRow("ls: bad dates, extra values ignored")
        << "ls.csv"
        << "Name;Form;DateB;DateE\n"
           "X;Y;01.02.2015;;extra\n"
           "X;Y;вчера;\n"
           "X;Y;01.02.2015;1.2\n"
        << 1 << "3,4" << "«вчера» в поле DateB";
    // The blank line is refused under its own number, and the line after it is still imported.
    QTest::newRow("podtv: blank line refused, rest imported")
        << "podtv.csv" << "Name\r\nA\r\n\r\nB" << 2 << "3" << "пустая строка";
    QTest::newRow("doz: a line without its second value") << "doz.csv" << "Form;Doz\r\nA;1\r\nA\r\nB;2" << 2 << "3"
                                                          << "значений 1, нужно 2";
    QTest::newRow("header only") << "MKB10.csv" << "Code;Desc\r\n" << 0 << "" << "";
}

void TestImportReader::referenceLines()
{
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFETCH(int, records);
    QFETCH(QString, refusedLines);
    QFETCH(QString, firstReason);
    const auto& specs = ReferenceFiles();
    // The table, the key fields and the quote rule come from the import's own list of files, so a
    // wrong entry there shows up here too.
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const ReferenceFileSpec& s) { return s.fileName == file; });
    // Needed before the iterator is dereferenced, in case a file name is not in the list.
    QVERIFY(spec != specs.end());
    const ParsedFile parsed = ParseReferenceFile(fileOf(text), *spec->table, spec->keyFields, spec->stripQuotes);
    QCOMPARE(int(parsed.records.size()), records);
    QCOMPARE(refusedText(parsed.refused), refusedLines);
    // first() needs a non-empty list. The comparison of the refused lines above has already ended
    // the test if the expected refusal is missing.
    if (!firstReason.isEmpty())
        QVERIFY2(parsed.refused.first().reason.contains(firstReason), qPrintable(parsed.refused.first().reason));
    // Counts all lines after the header, the blank and the refused ones included.
    QCOMPARE(parsed.linesRead, fileOf(text).records.size());
}

void TestImportReader::analginWithoutEndDate()
{
    // The closing semicolon supplies the fourth value as an empty one. An empty date is accepted
    // and leaves the field invalid, unlike a text that cannot be read as a date.
    const ParsedFile parsed = ParseReferenceFile(fileOf(QString::fromUtf8("Name;Form;DateB;DateE\r\nАНАЛЬГИН;ТАБЛЕТКИ;01.02.2015;")),
                                                 TSQLLS::Info(), {"Name"}, false);
    QCOMPARE(int(parsed.records.size()), 1);
    // The records come back by their base type. The cast holds because the file was parsed with
    // this very table's description.
    const auto& ls = static_cast<const TSQLLS&>(*parsed.records[0].record);
    QCOMPARE(ls.Name, QString::fromUtf8("АНАЛЬГИН"));
    QCOMPARE(ls.DateB, rest::MakeDateTime(2015, 2, 1));
    QVERIFY(!ls.DateE.isValid());
}

void TestImportReader::upperCaseCyrillic()
{
    // The sample mixes a code in Latin letters, the letter ё, which lies outside the main Cyrillic
    // range, and a Latin letter beyond ASCII, so an ASCII-only conversion to upper case would
    // fail.
    const ParsedFile parsed = ParseReferenceFile(fileOf(QString::fromUtf8("Code;Desc\r\nc18.5;ёлка и щука, Ølm")),
                                                 TSQLDiagnose::Info(), {"Code"}, false);
    QCOMPARE(int(parsed.records.size()), 1);
    const auto& d = static_cast<const TSQLDiagnose&>(*parsed.records[0].record);
    QCOMPARE(d.Code, QStringLiteral("C18.5"));
    QCOMPARE(d.Desc, QString::fromUtf8("ЁЛКА И ЩУКА, ØLM"));
    // the key is the value as the file writes it; it matches the stored upper-case one
    QCOMPARE(parsed.records[0].key, MatchKey(QStringList{"C18.5"}));
}

// The columns are display name, logon name, password, group, MO and role, as in the header that
// usersLines puts before each line.
void TestImportReader::usersLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason");
    QTest::newRow("good") << QString::fromUtf8("Иванова И.И.;ИВАНОВА;Demo1;3;2;1") << true << "";
    // the sign-in dialog sends the logon name in upper case: this one could never sign in
    QTest::newRow("lower-case logon name") << QString::fromUtf8("Иванова И.И.;ивАнова;DEMO1;3;2;1") << false
                                           << "«ивАнова» со строчными буквами";
    QTest::newRow("lower-case Latin logon name") << "Ivanov;Ivanov;DEMO;1;0;1" << false << "строчными";
    // the framework's administrator, whom the maintenance commands sign in by this very name
    QTest::newRow("the administrator Admin") << "Admin;Admin;DEMO;1;0;2" << true << "";
    QTest::newRow("short") << QString::fromUtf8("Иванова;ИВАНОВА;X;3;2") << false << "значений 5, нужно 6";
    // Two blanks are treated as a blank line and not as a line with one value, so the reason
    // differs from that of a short line.
    QTest::newRow("blank") << "  " << false << "пустая строка";
    QTest::newRow("group not a number") << "A;B;C;три;2;1" << false << "группа «три»";
    // The whole value must be a number; digits followed by a letter are refused, not cut to 2.
    QTest::newRow("MO not a number") << "A;B;C;3;2a;1" << false << "МО «2a»";
    QTest::newRow("role out of range") << "A;B;C;3;2;5" << false << "роль «5»";
    QTest::newRow("no logon name") << "A;;C;3;2;1" << false << "пустой логин";
}

void TestImportReader::usersLines()
{
    QFETCH(QString, line);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);
    const ParsedFile parsed = ParseUsersFile(fileOf(QStringLiteral("DisplayName;LogonName;Password;Group;MO;Role\r\n") + line));
    QCOMPARE(parsed.linesRead, 1);
    QCOMPARE(int(parsed.records.size()), accepted ? 1 : 0);
    if (!accepted) {
        QCOMPARE(parsed.refused.size(), 1);
        // The tested line follows the header, so its number is 2.
        QCOMPARE(parsed.refused[0].line, 2);
        QVERIFY2(parsed.refused[0].reason.contains(reason), qPrintable(parsed.refused[0].reason));
        return;
    }
    const auto& u = static_cast<const TSQLUser&>(*parsed.records[0].record);
    // An accepted logon name is stored exactly as written, which matters for Admin, the one
    // accepted row with lower-case letters in it.
    QCOMPARE(u.LogonName, line.split(';')[1]);
    if (QByteArray(QTest::currentDataTag()) != "good")
        return; // the values of the good line below
    QCOMPARE(u.DisplayName, QString::fromUtf8("Иванова И.И.")); // texts as written
    // The file holds the password as text and the record only its hash, taken with the same
    // function that is called here.
    QCOMPARE(u.PasswordHashHexa, QString::fromLatin1(rest::PasswordHashHexa("Demo1")));
    QCOMPARE(u.GroupRights, 3);
    QCOMPARE(u.MO, 2);
    QCOMPARE(int(u.Role), int(urMO));
    // The file has no columns for this field and the two dates, so the parser has to set the
    // values itself.
    QCOMPARE(u.MOReadOnly, 0);
    QCOMPARE(u.DateB, rest::MakeDateTime(2014, 1, 1));
    QVERIFY(!u.DateE.isValid());
}

void TestImportReader::existingRowsFirstByIdWins()
{
    // rows as the server may return them: not in ID order, one key twice in other cases
    const auto table = TSQLTable::Parse(QString::fromUtf8(R"([{"ID":9,"Name":"гистологически"},)"
                                                          R"({"ID":4,"Name":"ГИСТОЛОГИЧЕСКИ"},)"
                                                          R"({"ID":6,"Name":"ЦИТОЛОГИЧЕСКИ "}])")
                                            .toUtf8());
    QVERIFY(table);
    // The index leads from a match key to a row number of the table, not to an ID; idOf below
    // turns the row into its ID and gives 0 for a key that is absent.
    const QHash<QString, int> index = IndexExistingRows(*table, {"Name"});
    const auto idOf = [&](const QString& value) {
        const auto it = index.constFind(MatchKey(QStringList{value}));
        return it == index.constEnd() ? 0 : table->GetAsInt64(*it, table->FieldIndexID());
    };
    // The key ignores case, so it fits both rows, 9 and 4. The lower ID wins although row 9 comes
    // first in the reply, which keeps the choice independent of the server's order.
    QCOMPARE(idOf(QString::fromUtf8("Гистологически")), 4);
    QCOMPARE(idOf(QString::fromUtf8("ЦИТОЛОГИЧЕСКИ ")), 6);
    QCOMPARE(idOf(QString::fromUtf8("ЦИТОЛОГИЧЕСКИ")), 0); // blanks count: keys as the file writes them
}

void TestImportReader::dosesKeyedByFormAndDose()
{
    const ParsedFile parsed = ParseReferenceFile(
        fileOf(QString::fromUtf8("Form;Doz\r\nТаблетки;10 мг\r\nКапсулы;10 мг\r\nтаблетки;10 МГ")), TSQLLSDoz::Info(),
        {"Form", "Doz"}, false);
    // The parser keeps a repeated key as a record of its own; finding the repetition is left to
    // whoever compares the keys.
    QCOMPARE(int(parsed.records.size()), 3);
    // With the dose alone as key, 10 мг for tablets and 10 мг for capsules would fall together
    // into one row.
    QVERIFY(parsed.records[0].key != parsed.records[1].key); // one dose text in two forms
    QCOMPARE(parsed.records[0].key, parsed.records[2].key);
}

void TestImportReader::drugsKeyedByNameAndForm()
{
    const auto& specs = ReferenceFiles();
    const auto ls = std::find_if(specs.begin(), specs.end(), [](const ReferenceFileSpec& s) { return s.fileName == "ls.csv"; });
    QVERIFY(ls != specs.end());
    // The third line repeats the first in lower case and adds a start date. Its key must still be
    // the same, since the dates are values to update and not part of the key.
    const ParsedFile parsed = ParseReferenceFile(
        fileOf(QString::fromUtf8("Name;Form;DateB;DateE\r\nТРАМАДОЛ;КАПСУЛЫ;;\r\nТРАМАДОЛ;РАСТВОР;;\r\nтрамадол;капсулы;01.01.2016;")),
        *ls->table, ls->keyFields, false);
    QCOMPARE(int(parsed.records.size()), 3);
    QVERIFY(parsed.records[0].key != parsed.records[1].key); // one drug in two forms: two rows
    QCOMPARE(parsed.records[0].key, parsed.records[2].key);  // the same drug and form again
}

void TestImportReader::sameValues()
{
    TSQLLS a, b;
    a.Name = b.Name = "X";
    a.DateB = rest::MakeDateTime(2015, 2, 1);
    // The same day is made in two ways, once from numbers and once from text, and must compare as
    // equal; otherwise an unchanged row would be taken for a changed one.
    b.DateB = rest::Iso8601ToDateTime("2015-02-01");
    // The ID of b stays unset, as in a record just read from a file, so counting it would make a
    // stored row differ from its own line.
    a.ID = 1; // the ID is not a value
    QVERIFY(SameValues(a, b));
    // One date that is set on one side only is enough to make the records differ.
    b.DateE = rest::MakeDateTime(2016, 1, 1);
    QVERIFY(!SameValues(a, b));
}

void TestImportReader::reportText()
{
    ImportReport r;
    r.file = "ls.csv";
    r.table = "LS";
    // The sample is consistent in itself: one line added, one updated, one unchanged and one
    // refused make the four that were read.
    r.linesRead = 4;
    r.added = 1;
    r.updated = 1;
    r.unchanged = 1;
    r.refused = {{3, QString::fromUtf8("«вчера» в поле DateB не читается как дата")}};
    const QString text = FormatImportReport(r);
    QVERIFY2(text.startsWith(QString::fromUtf8("ls.csv → LS: строк 4, добавлено 1, обновлено 1, без изменений 1, отклонено 1\n")),
             qPrintable(text));
    QVERIFY(text.contains(QString::fromUtf8("  строка 3: «вчера»")));
    // The same report now gets an error as well, and the text must then say that the file was not
    // imported.
    r.error = QString::fromUtf8("файл не найден: /x/ls.csv");
    QVERIFY(FormatImportReport(r).contains(QString::fromUtf8("НЕ ИМПОРТИРОВАН: файл не найден")));
}

void TestImportReader::exitCodes()
{
    ImportReport clean, refused, failed;
    refused.refused = {{2, "x"}};
    failed.error = "x";
    // The code is 0 when all files went through cleanly, 2 when lines were refused and 1 when a
    // file failed. A failure outranks refused lines, wherever it stands in the list.
    QCOMPARE(ImportExitCode({clean, clean}), 0);
    QCOMPARE(ImportExitCode({clean, refused}), 2);
    QCOMPARE(ImportExitCode({refused, failed, clean}), 1);
}

void TestImportReader::corrections_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("statement"); // empty: refused
    // A value for a number field goes into the statement bare, while a text is put in quotes, as
    // the rows below show.
    QTest::newRow("created time") << "Recs;Created;135270533869;ID;419"
                                  << "update Recs set Created = :(135270533869): WHERE ID = :(419):";
    // The stray blank is the very thing being corrected, so trimming the last value would make the
    // condition miss the rows it is meant for.
    QTest::newRow("leading blank kept") << QString::fromUtf8("Recs;Locality;С. ВЕРХНЕЕ;Locality; С. ВЕРХНЕЕ")
                                        << QString::fromUtf8("update Recs set Locality = :('С. ВЕРХНЕЕ'): WHERE Locality = :(' С. ВЕРХНЕЕ'):");
    // Table and field names are matched without regard to case and written as the model spells
    // them. The value stays inside its quotes with each quote doubled, so the rest of it cannot
    // become part of the statement.
    QTest::newRow("quote in a value is bound") << "recs;region;O'NEIL;REGION;x' or 1=1 --"
                                               << "update Recs set Region = :('O''NEIL'): WHERE Region = :('x'' or 1=1 --'):";
    QTest::newRow("unknown table") << "Recs2;Region;A;Region;B" << "";
    // A field name cannot be bound as a value can, so it must be the name of a field in the table.
    QTest::newRow("unknown field") << "Recs;Region=1,Fam;A;Region;B" << "";
    QTest::newRow("number field, text value") << "Recs;MO;пять;ID;1" << "";
    // The condition on the ID accepts a number only; the text after the 1 makes the whole line
    // refused.
    QTest::newRow("ID not a number") << "Recs;Region;A;ID;1 or 1" << "";
    QTest::newRow("short") << "Recs;Region;A;Region" << "";
}

void TestImportReader::corrections()
{
    QFETCH(QString, line);
    QFETCH(QString, statement);
    // The model supplies the tables, the fields and their types that a line is checked against.
    const auto model = CreateModel();
    const CorrectionsFile parsed =
        ParseCorrections(fileOf(QStringLiteral("Table;Field;Value;WhereField;WhereValue\r\n") + line), *model);
    QCOMPARE(parsed.linesRead, 1);
    if (statement.isEmpty()) {
        QCOMPARE(parsed.corrections.size(), 0);
        // A refused line must be reported by its number and must leave no statement behind.
        QCOMPARE(refusedText(parsed.refused), QStringLiteral("2"));
    } else {
        QCOMPARE(parsed.corrections.size(), 1);
        QCOMPARE(parsed.corrections[0].statement, statement);
        QCOMPARE(parsed.corrections[0].line, 2);
    }
}

// A record may hold either the position of a doctor in a list, counted from 1, or already that
// doctor's ID. With the list 30, 10, 20 the position 3 becomes the ID 20.
void TestImportReader::doctorPositions_data()
{
    QTest::addColumn<int>("vrachMO");
    QTest::addColumn<int>("vrachKOD");
    QTest::addColumn<int>("newVrachMO");
    QTest::addColumn<int>("newVrachKOD");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QVariantList>("moDoctors"); // IDs in list order
    QTest::addColumn<int>("alreadyIds");
    // the MO's doctors in list order (A, B, C) have the IDs 30, 10, 20; the dispensary's 7, 8
    const QVariantList abc{30, 10, 20};
    QTest::newRow("third of the list") << 3 << 0 << 20 << 0 << true << abc << 0;
    // The two fields are looked up in two different lists, so the same position 1 gives 30 for the
    // one and 7 for the other.
    QTest::newRow("first of each list") << 1 << 1 << 30 << 7 << true << abc << 0;
    QTest::newRow("no doctor") << 0 << 0 << 0 << 0 << false << abc << 0;
    // Position 4 of three and position 3 of two lead to nobody. Both values are kept as they are,
    // and the record does not count as changed.
    QTest::newRow("past the lists") << 4 << 3 << 4 << 3 << false << abc << 0;
    // The fields are converted independently: 9 fits neither a position nor an ID and stays, while
    // position 2 becomes 8.
    QTest::newRow("only the dispensary's") << 9 << 2 << 9 << 8 << true << abc << 0;
    // a register that holds doctor IDs already keeps them
    QTest::newRow("IDs of both lists already") << 20 << 7 << 20 << 7 << false << abc << 2;
    // 10 is found among the IDs and is kept and counted, though the other field of the same record
    // is still a position and is converted.
    QTest::newRow("an ID beside a position") << 10 << 2 << 10 << 8 << true << abc << 1;
    // an ID that is also a position of the list (ID 4 of a list of five): an ID, not a position
    QTest::newRow("an ID that is also a position") << 4 << 0 << 4 << 0 << false << QVariantList{20, 3, 4, 9, 11} << 1;
    // 2 is not an ID in this list, so it is read as a position and becomes 3. That result is
    // itself an ID of the list, so the test for an ID has to come before the one for a position,
    // or a repeated run would turn 3 into 4.
    QTest::newRow("a position whose doctor has a small ID") << 2 << 0 << 3 << 0 << true << QVariantList{20, 3, 4, 9, 11}
                                                            << 0;
}

void TestImportReader::doctorPositions()
{
    QFETCH(int, vrachMO);
    QFETCH(int, vrachKOD);
    QFETCH(int, newVrachMO);
    QFETCH(int, newVrachKOD);
    QFETCH(bool, changed);
    QFETCH(QVariantList, moDoctors);
    QFETCH(int, alreadyIds);
    // The order has to be preserved, as a position means nothing without it.
    QList<TID> list;
    for (const QVariant& id : moDoctors)
        list << id.toLongLong();
    TSQLRecs r;
    r.VrachMO = vrachMO;
    r.VrachKOD = vrachKOD;
    int ids = 0;
    // The record is changed in place, so the fields can be compared only after this call. The
    // count of values that were IDs already comes back through the pointer.
    QCOMPARE(ConvertRecordPositions(r, list, {7, 8}, &ids), changed);
    QCOMPARE(r.VrachMO, newVrachMO);
    QCOMPARE(r.VrachKOD, newVrachKOD);
    QCOMPARE(ids, alreadyIds);
}

QTEST_GUILESS_MAIN(TestImportReader)
#include "test_import_reader.moc"
