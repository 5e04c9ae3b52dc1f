// Reading BIFF8 workbook streams written by another program: sheets, shared strings across
// CONTINUE records, every cell kind, and malformed streams.
#include "platform/xls/biff_reader.h"
#include "platform/xls/compound_file.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

namespace {

// A fixture that cannot be opened and a container that cannot be parsed both give an empty array.
// The tests on good files then fail at their own read, because an empty stream is rejected as
// malformed.
QByteArray workbookOf(const char* name)
{
    QFile f(QStringLiteral(KETRILON_FIXTURES "/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    xls::CompoundFile cf;
    if (!cf.read(f.readAll(), nullptr))
        return QByteArray();
    return cf.stream("Workbook");
}

} // namespace

// Each slot ending in _data supplies rows for the slot of the same name, which QtTest runs once
// per row. The other slots run once.
class TestBiffReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void smallTemplate();
    void largeSheetWithContinuedStrings();
    void rkValues_data();
    void rkValues();
    void stringsSplitAcrossContinue();
    void malformed_data();
    void malformed();
};

void TestBiffReader::smallTemplate()
{
    xls::BiffReader r;
    QString error;
    QVERIFY2(r.read(workbookOf("xlwt_template.xls"), &error), qPrintable(error));
    QCOMPARE(r.sheets().size(), 2);
    QCOMPARE(r.sheets()[0].name, QString::fromUtf8("Лист1"));
    QCOMPARE(r.sheets()[1].name, QString::fromUtf8("Второй"));
    // Cells are keyed by row and column, both counted from 0, so {1, 3} is the fourth column of
    // the second row.
    const auto& c = r.cells(0);
    QCOMPARE(c.at({0, 0}).text, QString::fromUtf8("№"));
    QCOMPARE(c.at({0, 3}).text, QString::fromUtf8("Количество"));
    QCOMPARE(c.at({1, 1}).text, QString::fromUtf8("ИВАНОВ"));
    QCOMPARE(c.at({1, 0}).kind, xls::XlsCell::Number);
    QCOMPARE(c.at({1, 0}).number, 1.0);
    QCOMPARE(c.at({1, 3}).number, 30.0);
    QCOMPARE(c.at({3, 0}).text, QString::fromUtf8("Итого"));
    QCOMPARE(r.rowCount(0), 4);
    QCOMPARE(r.columnCount(0), 4);
    QVERIFY(r.cells(1).empty());
}

void TestBiffReader::largeSheetWithContinuedStrings()
{
    const QByteArray wb = workbookOf("xlwt_large.xls");
    std::vector<xls::BiffRecord> records;
    QVERIFY(xls::ReadBiffRecords(wb, records, nullptr));
    int continues = 0;
    // Each comparison adds 0 or 1, so this counts the records of type 0x003C.
    for (const xls::BiffRecord& rec : records)
        continues += rec.type == 0x003C;
    QVERIFY(continues > 0); // the fixture does exercise CONTINUE
    xls::BiffReader r;
    QString error;
    QVERIFY2(r.read(wb, &error), qPrintable(error));
    // 3000 rows with two text columns make 6000 strings. None is shared, since each text carries
    // its row's number.
    QCOMPARE(r.sharedStrings().size(), 6000);
    QCOMPARE(r.rowCount(0), 3000);
    QCOMPARE(r.columnCount(0), 4);
    const auto& c = r.cells(0);
    // Both ends and rows between them are checked, since one string misread at a record boundary
    // would shift those after it. Row 1499 must hold 1500, a text with 1500, a Latin text with
    // 1499, and 2250.
    for (int row : {0, 1, 1499, 2048, 2999}) {
        QCOMPARE(c.at({row, 0}).number, double(row + 1));
        QCOMPARE(c.at({row, 1}).text, QString::fromUtf8("ПАЦИЕНТ НОМЕР %1 ИЗ РЕГИСТРА").arg(row + 1));
        QCOMPARE(c.at({row, 2}).text, QStringLiteral("Latin text %1").arg(row));
        QCOMPARE(c.at({row, 3}).number, (row + 1) * 1.5);
    }
}

void TestBiffReader::rkValues_data()
{
    QTest::addColumn<quint32>("rk");
    QTest::addColumn<double>("value");
    // The two low bits are flags: bit 1 marks an integer, bit 0 a division by 100. The value sits
    // above them, so 2 is stored as 10.
    QTest::newRow("integer 2") << quint32((2 << 2) | 2) << 2.0;
    // The sign must survive the shift back down: -7 is stored as 0xFFFFFFE6.
    QTest::newRow("negative integer") << quint32((quint32(-7) << 2) | 2) << -7.0;
    QTest::newRow("integer / 100") << quint32((123 << 2) | 3) << 1.23;
    // With both flags clear the value is the upper half of a double, whose lower 32 bits are zero.
    QTest::newRow("float 1.5") << quint32(0x3FF80000) << 1.5;
}

void TestBiffReader::rkValues()
{
    QFETCH(quint32, rk);
    QFETCH(double, value);
    QCOMPARE(xls::BiffReader::DecodeRk(rk), value);
}

void TestBiffReader::stringsSplitAcrossContinue()
{
    // two strings; the second ("АБВГ", wide) is split after "АБ", and the continuation says
    // that the rest is stored compressed ("cd")
    QByteArray sst;
    auto add16 = [&](quint16 v) { sst.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto add32 = [&](quint32 v) { add16(quint16(v & 0xFFFF)); add16(quint16(v >> 16)); };
    // The table opens with two counts, all references and then the distinct strings, both 2 here.
    add32(2);
    add32(2);
    add16(2);
    sst.append('\0').append("ab");
    // The length counts characters over both parts: two before the boundary and two after it.
    add16(4);
    sst.append('\1');
    add16(0x0410);
    add16(0x0411);
    // Offset 20 in the joined data: 8 bytes of counts, 5 of the first string, 7 of the second so
    // far.
    const int boundary = int(sst.size());
    // The continuation starts with a flag byte of its own, which is not one of the four
    // characters.
    sst.append('\0').append("cd");
    QStringList out;
    QString error;
    QVERIFY2(xls::BiffReader::ParseSst(sst, {boundary}, out, &error), qPrintable(error));
    QCOMPARE(out, QStringList({"ab", QString::fromUtf8("АБcd")}));
}

void TestBiffReader::malformed_data()
{
    QTest::addColumn<QByteArray>("stream");
    const QByteArray good = workbookOf("xlwt_template.xls");
    QTest::newRow("empty") << QByteArray();
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    QTest::newRow("not BIFF8") << QByteArray("\x09\x08\x04\x00\x00\x05\x10\x00", 8);
    QByteArray longer = good;
    qToLittleEndian<quint16>(0xFFFF, longer.data() + 2); // the first record claims 65535 bytes
    QTest::newRow("record longer than the stream") << longer;
    // cut just before the last sheet's end
    std::vector<xls::BiffRecord> records;
    xls::ReadBiffRecords(good, records, nullptr);
    qint64 lastEof = 0;
    for (const xls::BiffRecord& r : records)
        if (r.type == 0x000A)
            lastEof = r.offset;
    QTest::newRow("a sheet without its end") << good.left(int(lastEof));
    // A record takes at least the four bytes of its header, so a cut of three always lands inside
    // the one before.
    QTest::newRow("cut inside a record") << good.left(int(lastEof) - 3);
}

void TestBiffReader::malformed()
{
    QFETCH(QByteArray, stream);
    xls::BiffReader r;
    QString error;
    QVERIFY(!r.read(stream, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestBiffReader)
#include "test_biff_reader.moc"
