// The result table: both JSON layouts of the captures, zero rows, single records, lookups.
#include "schema/sql_table.h"

#include <QtTest>
#include <limits>

using namespace ketrilon;

// Feeds literal JSON to TSQLTable::Parse and checks the table through its accessors. Row 0 holds
// the column names, data rows count from 1 and columns from 0. A slot with a _data twin runs once
// for each row the twin adds, and QFETCH picks the values by column name. Slots parse their own
// input, so they share no table and need no order. A failed parse gives a result that tests false
// and puts its message in the optional error string.
class TestSqlTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void layoutsGiveTheSameTable_data();
    void layoutsGiveTheSameTable();
    void zeroRows_data();
    void zeroRows();
    void singleRecordObject();
    void valueKinds();
    void floatsAsIntegers_data();
    void floatsAsIntegers();
    void textsAsIntegers_data();
    void textsAsIntegers();
    void columnLookupIgnoresCase();
    void rowsWithOtherMemberOrder();
    void outOfRangeCellsAreEmpty();
    void malformed_data();
    void malformed();
    void reorderRows();
};

void TestSqlTable::layoutsGiveTheSameTable_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("expanded") << QByteArray(
        "[{\"ID\":1,\"SS\":\"123-456-781 01\",\"Fam\":\"Смирнов\"},"
        "{\"ID\":2,\"SS\":\"123-456-782 02\",\"Fam\":\"Орлова\"}]\n");
    // The values are one flat list: the first fieldCount entries are the names, the rest follow
    // row by row. Here 3 names and 2 rows of 3 cells make 9 entries.
    QTest::newRow("non-expanded") << QByteArray(
        "{\"fieldCount\":3,\"values\":[\"ID\",\"SS\",\"Fam\",1,\"123-456-781 01\",\"Смирнов\","
        "2,\"123-456-782 02\",\"Орлова\"],\"rowCount\":2}\n");
}

void TestSqlTable::layoutsGiveTheSameTable()
{
    QFETCH(QByteArray, json);
    QString error;
    auto t = TSQLTable::Parse(json, &error);
    // QVERIFY2 leaves the slot on failure, so the checks below never dereference a failed parse.
    QVERIFY2(t, qPrintable(error));
    QCOMPARE(t->FieldCount(), 3);
    QCOMPARE(t->RowCount(), 2);
    QCOMPARE(t->FieldName(0), QString("ID"));
    QCOMPARE(t->Get(0, 2), QString("Fam"));
    QCOMPARE(t->GetAsInt64(2, 0), 2);
    QCOMPARE(t->Get(1, 1), QString("123-456-781 01"));
    QCOMPARE(t->Get(2, 2), QString::fromUtf8("Орлова"));
    QCOMPARE(t->FieldIndexID(), 0);
}

void TestSqlTable::zeroRows_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("fields");
    // Columns survive without rows, so a lookup by name still works on an empty result.
    QTest::newRow("names only") << QByteArray(
        "{\"fieldCount\":10,\"values\":[\"ID\",\"LogonName\",\"DisplayName\",\"PasswordHashHexa\","
        "\"GroupRights\",\"MO\",\"Role\",\"MOReadOnly\",\"DateB\",\"DateE\"],\"rowCount\":0}\n")
                                << 10;
    QTest::newRow("no columns, expanded") << QByteArray("[]\n") << 0;
    // This must be taken as a header without values, not as a single record, which would give one
    // row with one column.
    QTest::newRow("no columns, non-expanded") << QByteArray("{\"FieldCount\":0}") << 0;
}

void TestSqlTable::zeroRows()
{
    QFETCH(QByteArray, json);
    QFETCH(int, fields);
    auto t = TSQLTable::Parse(json);
    QVERIFY(t);
    QCOMPARE(t->RowCount(), 0);
    QCOMPARE(t->FieldCount(), fields);
    // Only the ten-name input has this column; DateE is the last of the ten, hence index 9.
    if (fields == 10)
        QCOMPARE(t->FieldIndex(u"datee"), 9);
}

void TestSqlTable::singleRecordObject()
{
    // An object without fieldCount is one record, and its six members become the columns.
    const QByteArray json =
        "{\"ID\":3,\"Created\":136010576632,\"Fam\":\"Новиков\",\"CommentMO\":\"кавычка ' и "
        "\\\"двойная\\\"\",\"DateKOD\":\"\",\"Status\":0}";
    auto t = TSQLTable::Parse(json);
    QVERIFY(t);
    QCOMPARE(t->RowCount(), 1);
    QCOMPARE(t->FieldCount(), 6);
    // The number needs more than 32 bits, so a cell that passed through an int would fail here.
    QCOMPARE(t->GetAsInt64(1, 1), Q_INT64_C(136010576632));
    QCOMPARE(t->Get(1, 3), QString::fromUtf8("кавычка ' и \"двойная\""));
    QCOMPARE(t->Get(1, 4), QString());
    // QString compares null and empty as equal, so the kind is what tells an empty text from a
    // JSON null.
    QCOMPARE(t->Kind(1, 4), CellKind::Text);
}

void TestSqlTable::valueKinds()
{
    // The blob text starts with the bytes EF BF B0, followed by base64. The literal is split after
    // \xB0 because a hex escape takes in all hex digits that follow, and A is one.
    const QByteArray json =
        "[{\"id\":1,\"Fam\":\"Smith\",\"Score\":1.5,\"Big\":1234567890123,\"Photo\":null,"
        "\"Blob\":\"\xEF\xBF\xB0" "AQJiaW5hcnk=\",\"Esc\":\"\\u0001\\t\\u0416\\ud83d\\ude00\",\"B\":true}]\n";
    auto t = TSQLTable::Parse(json);
    QVERIFY(t);
    QCOMPARE(t->Kind(1, 0), CellKind::Integer);
    QCOMPARE(t->Kind(1, 2), CellKind::Float);
    QCOMPARE(t->GetAsFloat(1, 2), 1.5);
    QCOMPARE(t->GetAsInt64(1, 3), Q_INT64_C(1234567890123));
    QVERIFY(t->IsNull(1, 4));
    QCOMPARE(t->Get(1, 4), QString());
    QCOMPARE(t->GetBlob(1, 5), QByteArray("\x01\x02" "binary"));
    QCOMPARE(t->Get(1, 6), QString::fromUtf8("\x01\tЖ\xF0\x9F\x98\x80"));
    // JSON true reads as the integer 1.
    QCOMPARE(t->GetAsInteger(1, 7), 1);
}

void TestSqlTable::floatsAsIntegers_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("value");
    QTest::newRow("fraction") << QByteArray("1.5") << true << Q_INT64_C(1);
    // The fraction is cut towards zero: rounding or flooring would give -3.
    QTest::newRow("negative fraction") << QByteArray("-2.9") << true << Q_INT64_C(-2);
    QTest::newRow("large, in range") << QByteArray("9.2e18") << true << Q_INT64_C(9200000000000000000);
    QTest::newRow("beyond the range") << QByteArray("1.5e300") << false << Q_INT64_C(0);
    QTest::newRow("below the range") << QByteArray("-1e19") << false << Q_INT64_C(0);
    // The largest qint64 is 2^63 - 1, which turns into exactly 2^63 as a double. A check for "not
    // above the largest" made in doubles would let this value through.
    QTest::newRow("two to the 63rd") << QByteArray("9.223372036854775808e18") << false << Q_INT64_C(0);
}

void TestSqlTable::floatsAsIntegers()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, ok);
    QFETCH(qint64, value);
    auto t = TSQLTable::Parse("[{\"n\":" + number + "}]");
    QVERIFY(t);
    QCOMPARE(t->Kind(1, 0), CellKind::Float);
    // Starts as the opposite of the expected flag, so a call that leaves it unset fails the last
    // check.
    bool good = !ok;
    QCOMPARE(t->GetAsInt64(1, 0, &good), value);
    QCOMPARE(good, ok);
}

// Integers read from a cell's text: the common digits fast, every other form as Qt reads it.
void TestSqlTable::textsAsIntegers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("value");
    QTest::newRow("digits") << QByteArray("136010576632") << true << Q_INT64_C(136010576632);
    QTest::newRow("negative") << QByteArray("-42") << true << Q_INT64_C(-42);
    QTest::newRow("minus zero") << QByteArray("-0") << true << Q_INT64_C(0);
    QTest::newRow("leading zeros") << QByteArray("007") << true << Q_INT64_C(7);
    QTest::newRow("plus sign") << QByteArray("+5") << true << Q_INT64_C(5);
    QTest::newRow("blanks around") << QByteArray(" 5 ") << true << Q_INT64_C(5);
    QTest::newRow("largest") << QByteArray("9223372036854775807") << true << Q_INT64_C(9223372036854775807);
    // The smallest value has no plain literal: 9223372036854775808 is already out of range before
    // the minus applies.
    QTest::newRow("smallest") << QByteArray("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
    // Overflow must give 0 and a failure, not wrap round to the smallest value.
    QTest::newRow("one past the largest") << QByteArray("9223372036854775808") << false << Q_INT64_C(0);
    QTest::newRow("empty") << QByteArray("") << false << Q_INT64_C(0);
    // The whole text has to be a number; the leading 12 is not returned.
    QTest::newRow("digits then letters") << QByteArray("12a") << false << Q_INT64_C(0);
    // Unlike the JSON number 1.5, which reads as 1, the same digits in quotes are refused.
    QTest::newRow("a fraction as text") << QByteArray("1.5") << false << Q_INT64_C(0);
}

void TestSqlTable::textsAsIntegers()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(qint64, value);
    // The quotes make the cell a text, so the conversion starts from characters and not from a
    // parsed number.
    auto t = TSQLTable::Parse("[{\"n\":\"" + text + "\"}]");
    QVERIFY(t);
    bool good = !ok;
    QCOMPARE(t->GetAsInt64(1, 0, &good), value);
    QCOMPARE(good, ok);
}

void TestSqlTable::columnLookupIgnoresCase()
{
    auto t = TSQLTable::Parse(
        "[{\"ID\":1,\"Date(r.DateNazn)\":\"2018-02-05\",\"Name\":\"Тамоксифен\",\"cnt_all\":4}]\n");
    QVERIFY(t);
    QCOMPARE(t->FieldIndex(u"id"), 0);
    QCOMPARE(t->FieldIndex(u"date(r.datenazn)"), 1);
    QCOMPARE(t->FieldIndex(u"NAME"), 2);
    QCOMPARE(t->FieldIndex(u"CNT_ALL"), 3);
    QCOMPARE(t->FieldIndex(u"missing"), -1);
    // With no column called ID, RowID serves as the ID column.
    auto rowid = TSQLTable::Parse("[{\"RowID\":7}]");
    QCOMPARE(rowid->FieldIndexID(), 0);
}

void TestSqlTable::rowsWithOtherMemberOrder()
{
    // The first row fixes the columns a and b. Later members go to their column by name, so the
    // swapped second row still reads 3, 4, and the b absent from the third reads as null.
    auto t = TSQLTable::Parse("[{\"a\":1,\"b\":2},{\"b\":4,\"a\":3},{\"a\":5}]");
    QVERIFY(t);
    QCOMPARE(t->RowCount(), 3);
    QCOMPARE(t->GetAsInt64(2, 0), 3);
    QCOMPARE(t->GetAsInt64(2, 1), 4);
    QCOMPARE(t->GetAsInt64(3, 0), 5);
    QVERIFY(t->IsNull(3, 1));

    // later rows' keys are matched in place when written as the first row wrote them; a key
    // written with an escape, or one that only begins with a name, is still read as a key
    auto k = TSQLTable::Parse("[{\"ab\":\"x\\\"y\",\"c\":1},{\"\\u0061b\":\"p\\\\q\",\"c\":2},"
                              "{\"abc\":7,\"ab\":\"z\",\"c\":3}]");
    QVERIFY(k);
    QCOMPARE(k->RowCount(), 3);
    // The key abc appears only in the third row: it adds no column, and its 7 must not land in ab.
    QCOMPARE(k->FieldCount(), 2);
    QCOMPARE(k->Get(1, 0), QStringLiteral("x\"y"));
    QCOMPARE(k->Get(2, 0), QStringLiteral("p\\q"));
    QCOMPARE(k->GetAsInt64(2, 1), 2);
    QCOMPARE(k->Get(3, 0), QStringLiteral("z"));
    QCOMPARE(k->GetAsInt64(3, 1), 3);
}

void TestSqlTable::outOfRangeCellsAreEmpty()
{
    auto t = TSQLTable::Parse("[{\"id\":1}]");
    QVERIFY(t);
    // Row 2 is the first past the end, since the single record is row 1.
    QCOMPARE(t->Get(2, 0), QString());
    QCOMPARE(t->Get(-1, 0), QString());
    QCOMPARE(t->Get(1, 1), QString());
    bool ok = true;
    t->GetAsInt64(2, 0, &ok);
    QVERIFY(!ok);
}

void TestSqlTable::malformed_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("text") << QByteArray("Bad Request");
    QTest::newRow("truncated") << QByteArray("[{\"ID\":1,\"Fam\":\"Sm");
    // The last quote is escaped, so the string is still open where the input ends.
    QTest::newRow("truncated after an escape") << QByteArray("[{\"ID\":1,\"Fam\":\"Sm\\\"");
    // The cut key agrees with the known name ID as far as it goes, so matching in place has to
    // stop at the end of the input.
    QTest::newRow("later key cut short") << QByteArray("[{\"ID\":1},{\"ID");
    // Two names leave one cell, half a row.
    QTest::newRow("values not whole rows") << QByteArray("{\"fieldCount\":2,\"values\":[\"a\",\"b\",1],\"rowCount\":1}");
    // One name leaves two cells, so two rows, against a rowCount of 1.
    QTest::newRow("rowCount mismatch") << QByteArray("{\"fieldCount\":1,\"values\":[\"a\",1,2],\"rowCount\":1}");
    QTest::newRow("nested value") << QByteArray("[{\"a\":[1]}]");
    QTest::newRow("trailing") << QByteArray("[{\"a\":1}] x");
    // a count with more digits than any 64-bit number is an error, not an exception
    QTest::newRow("huge count") << QByteArray("{\"fieldCount\":99999999999999999999999,\"values\":[],\"rowCount\":0}");
}

void TestSqlTable::malformed()
{
    QFETCH(QByteArray, json);
    QString error;
    QVERIFY(!TSQLTable::Parse(json, &error));
    QVERIFY(!error.isEmpty());
}

void TestSqlTable::reorderRows()
{
    auto t = TSQLTable::Parse("{\"fieldCount\":2,\"values\":[\"id\",\"n\",1,\"a\",2,\"b\",3,\"c\"],\"rowCount\":3}");
    QVERIFY(t);
    // The list names the old row for each new place: row 1 takes old row 3 (c), row 2 takes old
    // row 1 (a), row 3 takes old row 2 (b). Read the other way round it would give b, c, a. The
    // names in row 0 stay put.
    t->ReorderRows({3, 1, 2});
    QCOMPARE(t->Get(0, 1), QString("n"));
    QCOMPARE(t->Get(1, 1), QString("c"));
    QCOMPARE(t->Get(2, 1), QString("a"));
    QCOMPARE(t->Get(3, 1), QString("b"));
}

QTEST_GUILESS_MAIN(TestSqlTable)
#include "test_sql_table.moc"
