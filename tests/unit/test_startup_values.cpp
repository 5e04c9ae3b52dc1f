// Start-up values: config.xml, settings, the folders, the version gate and its texts, option
// numbers.
#include "client/session.h"
#include "client/config.h"
#include "client/options.h"
#include "client/paths.h"
#include "client/settings.h"
#include "record/text_functions.h"

#include <QBuffer>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace ketrilon;

// Calls the configuration, settings, folder, version and number functions directly and compares
// results, written bytes and returned flags. Most slots take their cases from a _data twin, while
// files and folders are made in temporary directories that go away with the slot. The process
// environment is the state the slots share: init runs before each test function and clears the
// server host variable, and settingsLookup removes the password variables it sets.
class TestStartupValues : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void readConfig_data();
    void readConfig();
    void writtenBytes();
    void loadAndSaveFiles();
    void saveToUnwritableFolder();
    void settingsLookup();
    void foldersBase_data();
    void foldersBase();
    void versionGate_data();
    void versionGate();
    void floatText_data();
    void floatText();
    void optionNumbers_data();
    void optionNumbers();
    void optionText();
};

void TestStartupValues::init()
{
    // loadAndSaveFiles leaves this variable set, and settingsLookup, which runs later, expects the
    // built-in 127.0.0.1. Without this line it would see 10.9.9.9.
    qunsetenv("KETRILON_DEFAULT_SERVER_HOST");
}

void TestStartupValues::readConfig_data()
{
    QTest::addColumn<QByteArray>("xml");
    // The outcome travels as an int, so the column needs no metatype for the enum; readConfig
    // casts its result the same way.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    const QByteArray normal = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n\t<connection>\r\n\t\t<ip>10.1.2.3</ip>\r\n\t\t<port>8068</port>\r\n\t</connection>\r\n</config>\r\n";
    QTest::newRow("normal") << normal << int(ConfigRead::Read) << "10.1.2.3" << "8068";
    // The three bytes of the mark come before the XML declaration and must not count as content.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + normal << int(ConfigRead::Read) << "10.1.2.3" << "8068";
    // The root element may have any name; only the elements below it matter.
    QTest::newRow("other root name") << QByteArray("<settings><connection><ip>h</ip><port>1</port></connection></settings>")
                                     << int(ConfigRead::Read) << "h" << "1";
    // A well-formed file without a connection has its own outcome, apart from Failed, and leaves
    // the caller's values alone.
    QTest::newRow("no connection") << QByteArray("<config><other/></config>") << int(ConfigRead::NoConnection) << "old" << "old";
    // The port is there, yet it is not handed over: host and port change together or not at all.
    QTest::newRow("no ip") << QByteArray("<config><connection><port>1</port></connection></config>") << int(ConfigRead::Failed) << "old" << "old";
    QTest::newRow("no port") << QByteArray("<config><connection><ip>h</ip></connection></config>") << int(ConfigRead::Failed) << "old" << "old";
    QTest::newRow("not XML") << QByteArray("ip=1.2.3.4") << int(ConfigRead::Failed) << "old" << "old";
    // The connection is complete before the unclosed x breaks the document. The values may
    // therefore be stored only once the whole document has been read.
    QTest::newRow("broken after connection") << QByteArray("<config><connection><ip>h</ip><port>1</port></connection><x></config>")
                                             << int(ConfigRead::Failed) << "old" << "old";
    // The port is kept as text and not checked for being a number.
    QTest::newRow("port is plain text") << QByteArray("<config><connection><ip>h</ip><port>80a</port></connection></config>")
                                        << int(ConfigRead::Read) << "h" << "80a";
    QTest::newRow("escaped text") << QByteArray("<config><connection><ip>a&amp;b</ip><port>1</port></connection></config>")
                                  << int(ConfigRead::Read) << "a&b" << "1";
}

void TestStartupValues::readConfig()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, outcome);
    QFETCH(QString, host);
    QFETCH(QString, port);
    // The buffer works on xml itself and does not copy it, so xml has to outlive it.
    QBuffer buffer(&xml);
    buffer.open(QIODevice::ReadOnly);
    // Known starting values show whether a failed read left both strings untouched.
    QString h = "old", p = "old";
    QCOMPARE(int(ReadConfig(buffer, h, p)), outcome);
    QCOMPARE(h, host);
    QCOMPARE(p, port);
}

void TestStartupValues::writtenBytes()
{
    // The comparison is byte for byte, so CRLF line ends, tabs and the final line end are all part
    // of the format.
    QCOMPARE(ConfigDocument("127.0.0.1", "8068"),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n\t<connection>\r\n"
                        "\t\t<ip>127.0.0.1</ip>\r\n\t\t<port>8068</port>\r\n\t</connection>\r\n</config>\r\n"));
    // Empty values keep their opening and closing tags and do not shrink to a self-closing
    // element.
    QCOMPARE(ConfigDocument("", ""), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n\t<connection>\r\n"
                                                "\t\t<ip></ip>\r\n\t\t<port></port>\r\n\t</connection>\r\n</config>\r\n"));
    // what it writes, it reads back
    QByteArray doc = ConfigDocument(QString::fromUtf8("сервер<&>"), "1");
    QBuffer b(&doc);
    b.open(QIODevice::ReadOnly);
    QString h, p;
    // The host holds <, & and > as well as Cyrillic letters, so this passes only if the writer
    // escapes and encodes them as the reader expects.
    QCOMPARE(ReadConfig(b, h, p), ConfigRead::Read);
    QCOMPARE(h, QString::fromUtf8("сервер<&>"));
}

void TestStartupValues::loadAndSaveFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    // Set before LoadConfig, because with no file at the path the host comes from this variable.
    qputenv("KETRILON_DEFAULT_SERVER_HOST", "10.9.9.9");
    auto session = std::make_unique<Session>();
    // missing: the default connection, created at exit
    LoadConfig(*session, path);
    QCOMPARE(session->ServerHost, QString("10.9.9.9"));
    QCOMPARE(session->ServerPort, QString("8068"));
    QVERIFY(SaveConfig(*session, path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // SaveConfig has to create the file, since nothing existed at this path before.
    QCOMPARE(f.readAll(), ConfigDocument("10.9.9.9", "8068"));
    f.close();

    // other root name: read, and rewritten with the root config
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<settings><connection><ip>h</ip><port>2</port></connection></settings>");
    f.close();
    // A fresh session, so the host checked below can only come from the file and not from the case
    // before.
    session = std::make_unique<Session>();
    LoadConfig(*session, path);
    QCOMPARE(session->ServerHost, QString("h"));
    QVERIFY(SaveConfig(*session, path));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), ConfigDocument("h", "2"));
    f.close();

    // no connection: values stay empty and are written empty
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<config/>");
    f.close();
    session = std::make_unique<Session>();
    LoadConfig(*session, path);
    QVERIFY(session->ServerHost.isEmpty() && session->ServerPort.isEmpty());
    QVERIFY(SaveConfig(*session, path));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), ConfigDocument("", ""));
}

void TestStartupValues::saveToUnwritableFolder()
{
    Session session;
    session.ServerHost = "h";
    session.ServerPort = "1";
    // The parent folder does not exist, so the save must report failure through its result.
    QVERIFY(!SaveConfig(session, "/nonexistent-folder/config.xml"));
}

void TestStartupValues::settingsLookup()
{
    qputenv("KETRILON_SERVICE_PASSWORD", "from-env");
    QCOMPARE(Settings::ServicePassword().value, QString("from-env"));
    QVERIFY(!Settings::ServicePassword().isHash);
    qputenv("KETRILON_SERVICE_PASSWORD_HASH", "ABCDEF");
    // Both variables are set at this point: the hash wins over the plain password, and its letters
    // are lowered.
    QCOMPARE(Settings::ServicePassword().value, QString("abcdef"));
    QVERIFY(Settings::ServicePassword().isHash);
    // Both variables have to go before the default below can show.
    qunsetenv("KETRILON_SERVICE_PASSWORD_HASH");
    qunsetenv("KETRILON_SERVICE_PASSWORD");
    // the demo server's value is the shipped default
    QCOMPARE(Settings::ServicePassword().value, QString("ketrilon-demo-service"));
    QCOMPARE(Settings::DefaultServerHost(), QString("127.0.0.1"));
}

void TestStartupValues::foldersBase_data()
{
    // folders made under a scratch folder; the program lies in `program`
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("besideProgram"); // else the user's application-data folder
    QTest::addColumn<QString>("shipped");    // relative to the scratch folder; empty: none
    QTest::newRow("build tree: data beside the program")
        << QStringList{"app/data"} << "app" << true << "app/data";
    // Without data in either place the program's own folder is still the base, and no shipped
    // folder is reported.
    QTest::newRow("unpacked copy without data")
        << QStringList{"app"} << "app" << true << "";
    // The data is found relative to the program: from usr/bin up one level, then
    // share/ketrilon/data. Only this layout moves the base to the user's folder.
    QTest::newRow("installed: bin and share/ketrilon/data")
        << QStringList{"usr/bin", "usr/share/ketrilon/data"} << "usr/bin" << false << "usr/share/ketrilon/data";
    QTest::newRow("data beside the program wins over a share folder")
        << QStringList{"usr/bin/data", "usr/share/ketrilon/data"} << "usr/bin" << true << "usr/bin/data";
}

void TestStartupValues::foldersBase()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, program);
    QFETCH(bool, besideProgram);
    QFETCH(QString, shipped);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    for (const QString& f : folders)
        QVERIFY(QDir(scratch.path()).mkpath(f));
    // The closing slash matters: FoldersBase is compared as a string, and both possible answers
    // end in one.
    const QString appPath = scratch.filePath(program) + "/";
    // The expected folders follow from appPath only while no override is in force.
    SetFoldersBaseOverride(QString());
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/";
    QCOMPARE(FoldersBase(appPath), besideProgram ? appPath : userFolder);
    QCOMPARE(InstalledLayout(appPath), !besideProgram);
    // The empty case is handled apart, because filePath of an empty name would give the scratch
    // folder itself.
    QCOMPARE(ShippedDataFolder(appPath), shipped.isEmpty() ? QString() : QDir(scratch.filePath(shipped)).absolutePath());
}

void TestStartupValues::versionGate_data()
{
    QTest::addColumn<float>("server");
    QTest::addColumn<bool>("outdated");
    // As a float 2.4 is about 2.4000001, so set against the double 2.4 it would already count as
    // newer. The gate must still let it pass.
    QTest::newRow("2.4 passes") << 2.4f << false;
    QTest::newRow("2.41 refused") << 2.41f << true;
    // A server number below the client's is no reason to refuse; only a higher one is.
    QTest::newRow("missing option gives 2.2") << float(2.2) << false;
    QTest::newRow("3 refused") << 3.0f << true;
}

void TestStartupValues::versionGate()
{
    QFETCH(float, server);
    QFETCH(bool, outdated);
    QCOMPARE(ClientIsOutdated(ClientVersion, server), outdated);
}

void TestStartupValues::floatText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Widened to double, 2.41f is about 2.41000009; the text must not show that tail.
    QTest::newRow("2.41") << double(2.41f) << "2.41";
    QTest::newRow("2.5") << 2.5 << "2.50";
    QTest::newRow("2.4 single") << double(2.4f) << "2.40";
    // The value is first rounded to three significant digits, then written with two decimals:
    // 12.345 becomes 12.3 and then 12.30.
    QTest::newRow("three digits") << 12.345 << "12.30";
    QTest::newRow("rounds up") << 2.419 << "2.42";
    QTest::newRow("zero") << 0.0 << "0.00";
}

void TestStartupValues::floatText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FloatText(3, value), text);
}

void TestStartupValues::optionNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("dot") << "2.41" << true << 2.41;
    // A comma is accepted as the decimal separator as well as a dot.
    QTest::newRow("comma") << "2,41" << true << 2.41;
    QTest::newRow("integer") << "3" << true << 3.0;
    QTest::newRow("blanks") << " 2.2 " << true << 2.2;
    // The whole text must be one number, so the leading 1.0 is not taken.
    QTest::newRow("version text") << "1.0.0.0" << false << 0.0;
    QTest::newRow("words") << "new" << false << 0.0;
    // An empty text is a failure, not the number 0.
    QTest::newRow("empty") << "" << false << 0.0;
}

void TestStartupValues::optionNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    double v = 0;
    QCOMPARE(ParseOptionNumber(text, &v), ok);
    // After a refused text the number is not compared, so the test sets no rule for what v then
    // holds.
    if (ok)
        QCOMPARE(v, value);
}

void TestStartupValues::optionText()
{
    // A bool becomes a capitalised word, not 1 or 0.
    QCOMPARE(OptionText(true), QString("True"));
    QCOMPARE(OptionText(false), QString("False"));
    QCOMPARE(OptionText(3), QString("3"));
    double v = 0;
    QVERIFY(ParseOptionNumber(OptionText(2.2), &v)); // whatever the workstation's separator
    // QCOMPARE allows doubles a small relative difference, so the round trip need not be exact to
    // the last bit.
    QCOMPARE(v, 2.2);
}

// Supplies main with a QCoreApplication, so the test needs no display. The moc file has to be
// included after it because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestStartupValues)
#include "test_startup_values.moc"
