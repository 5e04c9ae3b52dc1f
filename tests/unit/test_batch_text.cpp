// How many commands a batch's text holds, read from its structure alone so that a batch far
// over its cap is refused before it is parsed: never more than the parse finds, whatever the
// strings and values inside hold.
#include "rest_server.h"

#include <QtTest>

using namespace ketrilon;

using server::RestServer;

class TestBatchText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void count_data();
    void count();
    void countsOnlyUpToEnough();
};

void TestBatchText::count_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("commands");
    QTest::newRow("whole") << QByteArray(R"(["POST@Recs",{"SS":"A"},"PUT@Recs",{"RowID":2},"DELETE@Recs",3])") << 3;
    QTest::newRow("of a table") << QByteArray(R"({"Recs":["POST",{"SS":"A"},"DELETE",3]})") << 2;
    QTest::newRow("blanks everywhere")
        << QByteArray(" \n{ \"Recs\" :\t[ \"POST\" , { \"SS\" : \"A\" } ,\r\n \"DELETE\" , 3 ] } ") << 2;
    QTest::newRow("empty") << QByteArray("[]") << 0;
    QTest::newRow("options are no commands")
        << QByteArray(R"(["automaticTransactionPerRow",1000,"options",["x",1],"POST@Recs",{"SS":"A"}])") << 1;
    QTest::newRow("commas and brackets in values")
        << QByteArray(R"(["POST@Recs",{"SS":"a,b]c}","Fam":[1,2,{"x":"]"}]},"POST@Recs",{"SS":"\",]"}])") << 2;
    QTest::newRow("escaped quote before a comma") << QByteArray(R"({"Recs":["POST",{"SS":"\\"},"POST",{}]})") << 2;
    QTest::newRow("a verb that merely begins with options") << QByteArray(R"(["optionsX",1])") << 1;
    QTest::newRow("key with a bracket") << QByteArray(R"({"Re[cs":["POST",{},"POST",{}]})") << 2;
    QTest::newRow("no batch: an object") << QByteArray(R"({"SS":"A"})") << 0;
    QTest::newRow("no batch: a string") << QByteArray(R"("POST")") << 0;
    QTest::newRow("no batch: unclosed") << QByteArray(R"(["POST",{},"POST",{})") << 0;
    QTest::newRow("no batch: nothing") << QByteArray() << 0;
}

void TestBatchText::count()
{
    QFETCH(QByteArray, body);
    QFETCH(int, commands);
    QCOMPARE(RestServer::CountBatchCommands(body, 1000), qsizetype(commands));
}

// A batch of 100,000 commands is told apart from one within a cap of 1,000 after its first
// thousand commands, however it ends: even unclosed.
void TestBatchText::countsOnlyUpToEnough()
{
    QByteArray body = "[";
    for (int i = 0; i < 100000; ++i)
        body += (i ? "," : "") + QByteArray(R"("POST@Recs",{"SS":"H"})");
    QCOMPARE(RestServer::CountBatchCommands(body, 1000), qsizetype(1001));
    QCOMPARE(RestServer::CountBatchCommands(body + "]", 1000), qsizetype(1001));
    QCOMPARE(RestServer::CountBatchCommands(body + "]", 200000), qsizetype(100000));
    QCOMPARE(RestServer::CountBatchCommands(body, 200000), qsizetype(0)); // unclosed: no batch
}

QTEST_GUILESS_MAIN(TestBatchText)
#include "test_batch_text.moc"
