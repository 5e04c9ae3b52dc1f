// The compound file of .xls workbooks: reading another program's file, writing one that an
// independent reader opens, round trips, and malformed input.
#include "platform/xls/compound_file.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Byte i is (31 * i + seed) modulo 256, so seed 0 starts 0, 31, 62. Tests give streams different
// seeds, so that contents stored under the wrong name do not compare equal.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed) & 0xFF);
    return b;
}

// Empty when the fixture cannot be opened, which the reading tests then report as a failed read.
QByteArray fixture()
{
    QFile f(QStringLiteral(KETRILON_FIXTURES "/xlwt_template.xls"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The system's interpreter comes first because the python3-xlrd package installs its module for
// that one, not for another python3 that may precede it in the PATH.
QString debianPython()
{
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

} // namespace

class TestCompoundFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsAnotherProgramsFile();
    void roundTrip_data();
    void roundTrip();
    void replacedStreamKeepsTheOthers();
    void independentReaderOpensWhatWeWrite();
    void malformed_data();
    void malformed();
};

void TestCompoundFile::readsAnotherProgramsFile()
{
    xls::CompoundFile cf;
    QString error;
    QVERIFY2(cf.read(fixture(), &error), qPrintable(error));
    QVERIFY(cf.hasStream("Workbook"));
    const QByteArray wb = cf.stream("workbook"); // names compare without case
    QVERIFY(wb.size() > 100);
    QCOMPARE(qFromLittleEndian<quint16>(wb.constData()), quint16(0x0809)); // BOF
}

void TestCompoundFile::roundTrip_data()
{
    QTest::addColumn<QList<int>>("sizes");
    // Streams below 4096 bytes are stored in the mini stream, larger ones in ordinary sectors.
    // 4095 and 4096 stand on the two sides of that limit, and 0 is a stream without any sector.
    QTest::newRow("small and big") << QList<int>{300, 10000, 0, 4095, 4096};
    // A mini sector has 64 bytes, so 64 fills one exactly and 65 needs a second.
    QTest::newRow("only mini") << QList<int>{1, 64, 65, 200};
    // 9 MiB take 18432 sectors of 512 bytes. A FAT sector maps 128 of them, which makes 144 FAT
    // sectors, while the header has room for 109. The rest must be listed in sectors of their own.
    QTest::newRow("beyond 109 FAT sectors") << QList<int>{9 * 1024 * 1024, 100};
}

void TestCompoundFile::roundTrip()
{
    QFETCH(QList<int>, sizes);
    xls::CompoundFile out;
    for (int i = 0; i < sizes.size(); ++i)
        out.setStream(QStringLiteral("Stream%1").arg(i), pattern(sizes[i], i));
    const QByteArray bytes = out.write();
    // The header and every sector take 512 bytes, so a file never ends in a partial one.
    QCOMPARE(bytes.size() % 512, 0);
    xls::CompoundFile in;
    QString error;
    QVERIFY2(in.read(bytes, &error), qPrintable(error));
    QCOMPARE(in.streamNames().size(), sizes.size());
    for (int i = 0; i < sizes.size(); ++i)
        QCOMPARE(in.stream(QStringLiteral("Stream%1").arg(i)), pattern(sizes[i], i));
}

void TestCompoundFile::replacedStreamKeepsTheOthers()
{
    xls::CompoundFile cf;
    QVERIFY(cf.read(fixture(), nullptr));
    const QStringList names = cf.streamNames();
    QByteArray others;
    // Both loops walk the same list of names, so the joined contents compare equal whatever order
    // the second reader lists its streams in.
    for (const QString& n : names)
        if (n != "Workbook")
            others += cf.stream(n);
    cf.setStream("Workbook", pattern(20000, 7));
    xls::CompoundFile again;
    QVERIFY(again.read(cf.write(), nullptr));
    // Replacing must reuse the entry: a second "Workbook" would raise the count.
    QCOMPARE(again.streamNames().size(), names.size());
    QCOMPARE(again.stream("Workbook"), pattern(20000, 7));
    QByteArray othersAgain;
    for (const QString& n : names)
        if (n != "Workbook")
            othersAgain += again.stream(n);
    QCOMPARE(othersAgain, others);
}

void TestCompoundFile::independentReaderOpensWhatWeWrite()
{
    QProcess probe;
    probe.start(debianPython(), {"-c", "import xlrd"});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        QSKIP("python3-xlrd is not installed: the independent reader is missing");
    // the fixture's streams, laid out anew by our writer
    xls::CompoundFile cf;
    QVERIFY(cf.read(fixture(), nullptr));
    QTemporaryDir dir;
    const QString path = dir.filePath("rewritten.xls");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(cf.write(f, nullptr));
    // Closed before the other process starts, so that buffered bytes have reached the file.
    f.close();
    QProcess p;
    p.start(debianPython(), {"-c", "import sys, xlrd\n"
                                   "b = xlrd.open_workbook(sys.argv[1])\n"
                                   "s = b.sheet_by_index(0)\n"
                                   "print(b.nsheets, s.cell_value(1, 1), int(s.cell_value(1, 3)))",
                             path});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // Two sheets, then the name and the quantity from the second row. int() in the script turns
    // the 30.0 of the cell into 30.
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString::fromUtf8("2 ИВАНОВ 30"));
}

void TestCompoundFile::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = fixture();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("wrong signature") << QByteArray("PK\x03\x04") + good.mid(4);
    QTest::newRow("truncated") << good.left(good.size() / 2);
    // The header is intact, but the sectors it points to are gone.
    QTest::newRow("header only") << good.left(512);
    // the FAT's first sector pointing at itself: a loop
    QByteArray loop = good;
    // The header holds the number of the first FAT sector at byte 76 and that of the first
    // directory sector at byte 48. Sector n starts at 512 + n * 512, after the header.
    const quint32 fatSector = qFromLittleEndian<quint32>(good.constData() + 76);
    const quint32 dirSector = qFromLittleEndian<quint32>(good.constData() + 48);
    // The FAT entry of the directory's first sector now names that sector itself, so a reader
    // following the chain would never reach its end.
    qToLittleEndian<quint32>(dirSector, loop.data() + 512 + int(fatSector) * 512 + int(dirSector) * 4);
    QTest::newRow("broken sector chain") << loop;
    // a stream claiming more bytes than the file holds
    QByteArray longer = good;
    const int dirAt = 512 + int(dirSector) * 512;
    // Directory entries take 128 bytes, four to a sector. Entry 0 is the root, so the search
    // starts at 1. Byte 66 is the kind of entry, 2 for a stream, and the size stands at byte 120.
    for (int e = 1; e < 4; ++e)
        if (longer[dirAt + e * 128 + 66] == 2)
            qToLittleEndian<quint32>(0x7FFFFFF0u, longer.data() + dirAt + e * 128 + 120);
    QTest::newRow("stream longer than the file") << longer;
}

void TestCompoundFile::malformed()
{
    QFETCH(QByteArray, bytes);
    xls::CompoundFile cf;
    QString error;
    QVERIFY(!cf.read(bytes, &error));
    // A refusal must also carry a message, not just return false.
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestCompoundFile)
#include "test_compound_file.moc"
