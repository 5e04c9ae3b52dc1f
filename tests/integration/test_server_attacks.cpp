// What one hostile but signed-in workstation tries against our register server, each as the
// attack itself or its smaller equivalent: stalling the others (slow function calls, large
// answers and bodies, large batches, held connections), getting past the sign-in delay or
// locking a user out with it, and getting past the rights (a refused batch half written, values
// rounded by the rights check, chosen IDs, a silenced audit trail, the workstations' service
// credential used for more than the client asks of it). While a stalling attack
// runs, another workstation still signs in and loads its list within a generous bound. These
// are the server's own policy: against another server (KETRILON_TEST_SERVER) they are skipped.
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "fixtures.h"
#include "test_client.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"
#include "test_server.h"

#include <QFile>
#include <QTcpSocket>
#include <QtTest>

using namespace ketrilon;

using namespace rest;

namespace {

const QString kPassword = QStringLiteral("MO-PASS-3");
// what "answers at once" means while an attack runs: generous, the attacks take tens of seconds
constexpr qint64 kAtOnceMs = 2000;

TSQLRecs patient(qint64 mo, const QString& ss)
{
    TSQLRecs r;
    r.SS = ss;
    r.Fam = QString::fromUtf8("ПРОВЕРОЧНАЯ");
    r.Im = QString::fromUtf8("АННА");
    r.Sex = QString::fromUtf8("Ж");
    r.Dr = MakeDateTime(1971, 4, 2);
    r.MO = int(mo);
    r.DateMO = MakeDateTime(2021, 2, 11);
    r.DSPred = 1;
    return r;
}

int statusOf(const QByteArray& answer)
{
    const QList<QByteArray> first = answer.left(answer.indexOf("\r\n")).split(' ');
    return first.size() > 1 ? first[1].toInt() : 0;
}

// A raw connection of the attacker, from a loopback address of its own when one is given.
std::unique_ptr<QTcpSocket> connectFrom(const TestServer& server, const QString& from = QString())
{
    auto s = std::make_unique<QTcpSocket>();
    if (!from.isEmpty())
        s->bind(QHostAddress(from));
    s->connectToHost(server.host, server.port.toUShort());
    if (!s->waitForConnected(5000))
        return nullptr;
    return s;
}

// The answer on a socket, read until its Content-Length is whole or the server closes; empty
// when nothing came within `waitMs`.
QByteArray readAnswer(QTcpSocket& s, int waitMs = 60000)
{
    QByteArray in;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        in += s.readAll();
        const int end = in.indexOf("\r\n\r\n");
        if (end > 0) {
            static const QRegularExpression cl(QStringLiteral("Content-Length: *(\\d+)"),
                                               QRegularExpression::CaseInsensitiveOption);
            const auto m = cl.match(QString::fromLatin1(in.left(end)));
            if (m.hasMatch() && in.size() >= end + 4 + m.captured(1).toInt())
                break;
        }
        if (!s.waitForReadyRead(100) && s.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return in + s.readAll();
}

QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {})
{
    return method + ' ' + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// A sign-in on a raw connection from `from`: `userName` as sent, the proof made with `login`
// and `password`. The answer's status, or 0 when `waitMs` is 0 (the answer is not waited for).
int rawSignIn(const TestServer& server, const QString& from, const QByteArray& userName, const QString& login,
              const QString& password, int waitMs = 30000)
{
    auto s = connectFrom(server, from);
    if (!s)
        return -1;
    s->write(request("GET", "/root/Auth?UserName=" + userName));
    const QByteArray nonce =
        QJsonDocument::fromJson(readAnswer(*s).split('\n').last()).object().value("result").toString().toLatin1();
    const QByteArray clientNonce = RandomNonceHex();
    const QByteArray proof = PasswordProof("root", nonce, clientNonce, login, PasswordHashHexa(password));
    s->write(request("GET", "/root/Auth?UserName=" + userName + "&Password=" + proof + "&ClientNonce=" + clientNonce));
    s->waitForBytesWritten(5000);
    if (!waitMs) {
        s.release()->setParent(QCoreApplication::instance()); // left open for its delayed answer
        return 0;
    }
    return statusOf(readAnswer(*s, waitMs));
}

// Whether the server closed the socket within `waitMs`.
bool closedWithin(QTcpSocket& s, int waitMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs && s.state() == QAbstractSocket::ConnectedState) {
        s.waitForReadyRead(100);
        s.readAll();
    }
    return s.state() != QAbstractSocket::ConnectedState;
}

} // namespace

class TestServerAttacks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void slowStatements_data();
    void slowStatements();
    void heavyAccountYields();
    void pastLimitsPaceTheAccount();
    void movedStatementCutShort();
    void largeValuesAndColumns();
    void statementMemory_data();
    void statementMemory();
    void bodiesAndAnswersHeld();
    void largeBatches();
    void heldConnections();
    void signInByIdSpelling();
    void guesserElsewhereLocksNoOneOut();
    void sessionsPerAccount();
    void refusedBatchWritesNothing_data();
    void refusedBatchWritesNothing();
    void integerFields_data();
    void integerFields();
    void chosenIds();
    void auditTrailStaysWhole_data();
    void auditTrailStaysWhole();
    void serviceAccountCredential();

private:
    // A server with two MOs, an MO user each ("MO-A", "MO-B") and a patient of each MO.
    bool startRegion(const QStringList& args);
    std::unique_ptr<TestClient> signIn(const QString& login, const QString& password = kPassword) const;
    // Another workstation signs in as MO B's user and loads its list: the milliseconds it
    // took, or -1 when either failed.
    qint64 otherWorkstationMs() const;
    QByteArray signedTarget(const std::unique_ptr<TestClient>& c, const QByteArray& url);

    std::unique_ptr<TSQLModel> model_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<TestClient> admin_;
    qint64 moA_ = 0;
    qint64 moB_ = 0;
    qint64 patientA_ = 0;
    qint64 patientB_ = 0;
    quint32 tick_ = 0x100000;
};

void TestServerAttacks::initTestCase()
{
    if (TestServer::external())
        QSKIP("ketrilon-server's own limits and rights, on servers of its own");
    model_ = CreateModel();
}

bool TestServerAttacks::startRegion(const QStringList& args)
{
    admin_.reset();
    server_ = std::make_unique<TestServer>();
    QString error;
    if (!server_->start(args, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    admin_ = signIn(server_->adminLogin, server_->adminPassword);
    if (!admin_->HasSession())
        return false;
    for (qint64* mo : {&moA_, &moB_}) {
        TSQLMO m;
        m.Name = QStringLiteral("MO %1").arg(mo == &moA_ ? "A" : "B");
        *mo = admin_->Add(m);
        if (*mo <= 0 || AddMOUser(*admin_, QStringLiteral("MO-%1").arg(mo == &moA_ ? "A" : "B"), kPassword, *mo) <= 0)
            return false;
    }
    TSQLRecs a = patient(moA_, QStringLiteral("400-000-000 01"));
    TSQLRecs b = patient(moB_, QStringLiteral("400-000-000 02"));
    patientA_ = admin_->Add(a);
    patientB_ = admin_->Add(b);
    return patientA_ > 0 && patientB_ > 0;
}

std::unique_ptr<TestClient> TestServerAttacks::signIn(const QString& login, const QString& password) const
{
    auto c = std::make_unique<TestClient>(*model_, server_->host, server_->port);
    c->SetTimeouts({10000, 60000, 60000});
    c->SetUser(login, password);
    return c;
}

qint64 TestServerAttacks::otherWorkstationMs() const
{
    QElapsedTimer t;
    t.start();
    auto c = signIn(QStringLiteral("MO-B"));
    if (!c->HasSession())
        return -1;
    auto list = c->ExecuteList(FormatSql("select r.ID, SS, Fam, Im, Ot, Dr, r.MO from Recs r where r.MO = ? order by r.ID",
                                         {moB_}));
    if (!list || list->RowCount() < 1)
        return -1;
    return t.elapsed();
}

QByteArray TestServerAttacks::signedTarget(const std::unique_ptr<TestClient>& c, const QByteArray& url)
{
    const SessionInfo si = c->Connection().session();
    return "/" + SignUrl(url, si.id, si.privateKey, ++tick_);
}

void TestServerAttacks::slowStatements_data()
{
    QTest::addColumn<bool>("leadingSlash");
    QTest::addColumn<QByteArray>("learn");  // run quickly many times first, when given
    QTest::addColumn<QByteArray>("attack"); // then sent four times at once
    const QByteArray printfCall = "SELECT ifnull(length(printf('%.*c', 2000000000, 'x')),0) FROM MO LIMIT 1";
    const QByteArray counting = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                                "SELECT max(x) + min(MO.ID) FROM c, MO";
    QTest::newRow("one call of ten seconds") << true << QByteArray() << printfCall;
    QTest::newRow("target without its slash") << false << QByteArray()
                                              << QByteArray(counting).replace("%1", "10000000000");
    QTest::newRow("quick shape, then large values")
        << true << QByteArray(counting).replace("%1", ":(2):") << QByteArray(counting).replace("%1", ":(10000000000):");
    QTest::newRow("printf learned quick") << true
                                          << QByteArray("SELECT length(printf('%.*c', :(1):, 'x')) FROM MO LIMIT 1")
                                          << QByteArray("SELECT length(printf('%.*c', :(2000000000):, 'x')) FROM MO LIMIT 1");
}

void TestServerAttacks::slowStatements()
{
    QFETCH(bool, leadingSlash);
    QFETCH(QByteArray, learn);
    QFETCH(QByteArray, attack);
    QVERIFY(startRegion({QStringLiteral("--threads"), QStringLiteral("2"), QStringLiteral("--statement-time-limit-ms"),
                         QStringLiteral("4000")}));
    auto attacker = signIn(QStringLiteral("MO-A"));
    QVERIFY(attacker->HasSession());
    auto target = [&] {
        const QByteArray t = signedTarget(attacker, "root");
        return leadingSlash ? t : t.mid(1);
    };
    for (int i = 0; !learn.isEmpty() && i < 40; ++i) {
        auto s = connectFrom(*server_);
        QVERIFY(s);
        s->write(request("GET", target(), learn));
        QCOMPARE(statusOf(readAnswer(*s)), 200);
    }
    std::vector<std::unique_ptr<QTcpSocket>> sent;
    for (int i = 0; i < 4; ++i) {
        sent.push_back(connectFrom(*server_));
        QVERIFY(sent.back());
        sent.back()->write(request("GET", target(), attack));
        QVERIFY(sent.back()->waitForBytesWritten(5000));
    }
    QTest::qWait(300);
    const qint64 ms = otherWorkstationMs();
    QVERIFY2(ms >= 0 && ms < kAtOnceMs, qPrintable(QString::number(ms)));
    for (auto& s : sent)
        QCOMPARE(statusOf(readAnswer(*s)), 400);
}

// An account that used far more than its share of the SQL threads' processor time: its next
// long statements go on at the lowest priority and leave the SQL thread to the others, even
// where there is only one; its colleague at the same login still gets her list.
void TestServerAttacks::heavyAccountYields()
{
    QVERIFY(startRegion({QStringLiteral("--sql-threads"), QStringLiteral("1"), QStringLiteral("--sql-share-ms"),
                         QStringLiteral("200"), QStringLiteral("--statement-time-limit-ms"), QStringLiteral("5000")}));
    const QByteArray endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000000000) "
                               "SELECT max(x) + min(MO.ID) FROM c, MO";
    auto attacker = signIn(QStringLiteral("MO-A"));
    QVERIFY(attacker->HasSession());
    // its first statement is moved once it has taken 250 ms of processor and cancelled a second
    // later: far over its share
    QVERIFY(!attacker->ExecuteList(QString::fromLatin1(endless)));
    QCOMPARE(attacker->lastResponse().status, 400);

    auto sent = connectFrom(*server_);
    QVERIFY(sent);
    sent->write(request("GET", signedTarget(attacker, "root"), endless));
    QVERIFY(sent->waitForBytesWritten(5000));
    QTest::qWait(300);
    const qint64 ms = otherWorkstationMs();
    QVERIFY2(ms >= 0 && ms < kAtOnceMs, qPrintable(QString::number(ms)));
    QElapsedTimer t;
    t.start();
    auto colleague = signIn(QStringLiteral("MO-A"));
    QVERIFY(colleague->HasSession());
    // the list the other workstation has just loaded, for her own MO: a statement known to be
    // light is never held back for her account's share (one the server has never seen would
    // wait, as the attacker's own do)
    auto list = colleague->ExecuteList(
        FormatSql("select r.ID, SS, Fam, Im, Ot, Dr, r.MO from Recs r where r.MO = ? order by r.ID", {moA_}));
    QVERIFY(list && list->RowCount() == 1);
    QVERIFY2(t.elapsed() < kAtOnceMs, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(statusOf(readAnswer(*sent)), 400);
}

// A statement stopped at one of its limits counts as its account's whole share: the account's
// next statement of a shape not known to be light waits for the window to pass, however short
// it would be, while a colleague's list of a shape known to be light and another MO's
// workstation are answered at once.
void TestServerAttacks::pastLimitsPaceTheAccount()
{
    QVERIFY(startRegion({QStringLiteral("--max-answer-bytes"), QStringLiteral("100000")}));
    const QString list = FormatSql("select r.ID, SS, Fam, r.MO from Recs r where r.MO = ? order by r.ID", {moA_});
    auto other = signIn(QStringLiteral("MO-B"));
    QVERIFY(other->ExecuteList(list)); // the list's shape is known, and light
    auto attacker = signIn(QStringLiteral("MO-A"));
    QVERIFY(!attacker->ExecuteList(QStringLiteral("SELECT zeroblob(200000) AS c FROM MO LIMIT 1")));
    QCOMPARE(attacker->lastResponse().status, 400);
    QVERIFY(attacker->lastResponse().body.contains("Answer too large"));

    auto sent = connectFrom(*server_);
    QVERIFY(sent);
    sent->write(request("GET", signedTarget(attacker, "root"), "SELECT count(*) + 1 AS n FROM Recs"));
    QVERIFY(sent->waitForBytesWritten(5000));
    QElapsedTimer t;
    t.start();
    auto colleague = signIn(QStringLiteral("MO-A"));
    auto rows = colleague->ExecuteList(list);
    QVERIFY(rows && rows->RowCount() == 1);
    QVERIFY2(t.elapsed() < kAtOnceMs, qPrintable(QString::number(t.elapsed())));
    const qint64 ms = otherWorkstationMs();
    QVERIFY2(ms >= 0 && ms < kAtOnceMs, qPrintable(QString::number(ms)));
    QVERIFY(!sent->waitForReadyRead(1000)); // still waiting
}

// A statement of an account over its share, once moved to the lowest priority, is cancelled
// after the short limit of a moved statement, long before the time limit, with the time
// limit's answer; the others' lists go on.
void TestServerAttacks::movedStatementCutShort()
{
    QVERIFY(startRegion({QStringLiteral("--sql-threads"), QStringLiteral("1"), QStringLiteral("--sql-share-ms"),
                         QStringLiteral("200"), QStringLiteral("--statement-time-limit-ms"), QStringLiteral("30000"),
                         QStringLiteral("--sql-moved-limit-ms"), QStringLiteral("500")}));
    auto attacker = signIn(QStringLiteral("MO-A"));
    QVERIFY(attacker->HasSession());
    QElapsedTimer t;
    t.start();
    // over its share once it has taken 250 ms of processor, when it is moved
    QVERIFY(!attacker->ExecuteList(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                                  "SELECT max(x) + min(MO.ID) FROM c, MO")));
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(attacker->lastResponse().status, 400);
    QVERIFY2(attacker->lastResponse().body.contains("Statement cancelled: it ran longer than"),
             attacker->lastResponse().body.constData());
    QVERIFY(otherWorkstationMs() >= 0);
}

void TestServerAttacks::largeValuesAndColumns()
{
    // SQLite holds the row whole (312 MB): here its memory is one limit for all statements, so
    // that the answer cap is what stops it (a statement's own budget would refuse the row first)
    QVERIFY(startRegion({QStringLiteral("--max-answer-bytes"), QStringLiteral("4000000"),
                         QStringLiteral("--sql-statement-memory-mb"), QStringLiteral("0")}));
    auto attacker = signIn(QStringLiteral("MO-A"));
    // eighty values each just under the cap: refused at the first past it, not once their text is
    // built (about 400 MB more than SQLite's own copy of the row)
    QByteArray wide = "SELECT ";
    for (int i = 0; i < 80; ++i)
        wide += (i ? ", " : "") + QByteArray("zeroblob(3900000) AS c") + QByteArray::number(i);
    wide += " FROM MO LIMIT 1";
    const qint64 before = server_->peakMemoryKb();
    QVERIFY(!attacker->ExecuteList(QString::fromLatin1(wide)));
    QCOMPARE(attacker->lastResponse().status, 400);
    QVERIFY(attacker->lastResponse().body.contains("Answer too large"));
    if (before > 0) {
        const qint64 grown = server_->peakMemoryKb() - before;
        const qint64 rowKb = 80 * 3900000 / 1024;
        QVERIFY2(grown < rowKb + 100 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KB").arg(grown)));
    }
    // an answer has few columns (asked by another MO's user: the attacker's own next
    // statements wait for its share)
    auto other = signIn(QStringLiteral("MO-B"));
    QByteArray many = "SELECT ";
    for (int i = 0; i < 300; ++i)
        many += (i ? ", " : "") + QByteArray::number(i);
    many += " FROM MO LIMIT 1";
    QVERIFY(!other->ExecuteList(QString::fromLatin1(many)));
    QCOMPARE(other->lastResponse().status, 400);
    QVERIFY(other->ExecuteList(QStringLiteral("SELECT * FROM Recs")));
}

void TestServerAttacks::statementMemory_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("its own budget, a quarter of SQLite's memory")
        << QStringList{QStringLiteral("--sql-memory-mb"), QStringLiteral("96")}
        << QByteArray("more memory than one statement may use (24 MB)");
    QTest::newRow("no budget of its own")
        << QStringList{QStringLiteral("--sql-memory-mb"), QStringLiteral("96"), QStringLiteral("--sql-statement-memory-mb"),
                       QStringLiteral("0")}
        << QByteArray("the server's SQL memory of 96 MB");
}

void TestServerAttacks::statementMemory()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, answer);
    QVERIFY(startRegion(args));
    auto attacker = signIn(QStringLiteral("MO-A"));
    // each value is small; the aggregate grows to about 300 MB
    QVERIFY(!attacker->ExecuteList(QStringLiteral(
        "SELECT length(json_group_array(hex(zeroblob(500000 + 0 * x)))) FROM "
        "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c LIMIT 300), MO")));
    QCOMPARE(attacker->lastResponse().status, 400);
    QVERIFY2(attacker->lastResponse().body.contains(answer), attacker->lastResponse().body.constData());
    // the server's memory is whole again (the attacker's own next statements wait for its share)
    QVERIFY(signIn(QStringLiteral("MO-B"))->ExecuteList(QStringLiteral("SELECT count(*) FROM Recs")));
    QVERIFY(otherWorkstationMs() >= 0);
}

void TestServerAttacks::bodiesAndAnswersHeld()
{
    QVERIFY(startRegion({QStringLiteral("--memory-budget-mb"), QStringLiteral("40"), QStringLiteral("--max-requests-per-session"),
                         QStringLiteral("3"), QStringLiteral("--body-timeout-seconds"), QStringLiteral("8")}));
    auto attacker = signIn(QStringLiteral("MO-A"));
    auto other = signIn(QStringLiteral("MO-A")); // a second session of the same account
    // Requests arrive on connections of their own, in no set order: of those sent together,
    // the ones refused answer at once and the others wait for their bodies.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    auto send = [&](const QByteArray& url, int length) {
        auto s = connectFrom(*server_);
        s->write("PUT " + signedTarget(attacker, url) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 QByteArray::number(length) + "\r\n\r\n[");
        s->waitForBytesWritten(5000);
        held.push_back(std::move(s));
    };
    auto refusedOfLast = [&](size_t n) {
        QTest::qWait(500);
        int refused = 0;
        for (size_t i = held.size() - n; i < held.size();) {
            if (statusOf(readAnswer(*held[i], 1500)) == 503) {
                ++refused;
                held.erase(held.begin() + long(i));
                --n;
            } else {
                ++i;
            }
        }
        return refused;
    };
    // bodies announced at 15 MB, sent but for their last byte: one of three passes the budget
    for (int i = 0; i < 3; ++i)
        send("root/Batch", 15000000);
    QCOMPARE(refusedOfLast(3), 1);
    // a session's requests in flight are capped (3): of two more, one is refused
    for (int i = 0; i < 2; ++i)
        send("root/Recs/" + QByteArray::number(patientA_), 1000);
    const qint64 ms = otherWorkstationMs();
    QVERIFY2(ms >= 0 && ms < kAtOnceMs, qPrintable(QString::number(ms)));
    QCOMPARE(refusedOfLast(2), 1);
    // a body that does not come whole in its time closes its connection (the old limit: 30 s)
    QVERIFY(closedWithin(*held.front(), 20000));
    // the budget is given back: a large body is read again
    held.clear();
    // answers never read hold their memory until written: the second passes the budget
    const QByteArray large = "SELECT zeroblob(5000000 + 0 * MO.ID) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                             "SELECT x + 1 FROM c) SELECT x FROM c LIMIT 4), MO LIMIT 4";
    auto unread = connectFrom(*server_);
    unread->setReadBufferSize(1);
    unread->write(request("GET", signedTarget(other, "root"), large));
    QTest::qWait(1500);
    auto second = connectFrom(*server_);
    second->write(request("GET", signedTarget(attacker, "root"), large));
    const QByteArray refused = readAnswer(*second);
    QVERIFY2(statusOf(refused) == 503, refused.constData());
    unread.reset();
    QTest::qWait(300);
    auto later = signIn(QStringLiteral("MO-A"));
    const QByteArray batch = "[\"PUT@Recs\",{\"RowID\":" + QByteArray::number(patientA_) + ",\"Stad\":\"I\"}" +
                             QByteArray(100000, ' ') + "]";
    QCOMPARE(later->Request("PUT", "root/Batch", batch).status, 200);
}

void TestServerAttacks::largeBatches()
{
    QVERIFY(startRegion({QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--max-batch-items"),
                         QStringLiteral("50")}));
    auto attacker = signIn(QStringLiteral("MO-A"));
    // an MO user's batch over the cap is refused whole
    QByteArray items = "{\"Recs\":[";
    for (int i = 0; i < 51; ++i)
        items += QByteArray(i ? "," : "") + "\"PUT\",{\"RowID\":" + QByteArray::number(patientA_) + ",\"Stad\":\"I\"}";
    items += "]}";
    const rest::RestResponse r = attacker->Request("PUT", "root/Recs/Batch", items);
    QCOMPARE(r.status, 413);
    // an administrator's long batch holds the writer: neither sign-in nor reads wait for it,
    // on the one worker thread
    QByteArray big = "{\"MO\":[";
    for (int i = 0; i < 100000; ++i)
        big += QByteArray(i ? "," : "") + "\"POST\",{\"Name\":\"BATCH " + QByteArray::number(i) + "\"}";
    big += "]}";
    auto s = connectFrom(*server_);
    s->write(request("PUT", signedTarget(admin_, "root/MO/Batch"), big));
    QVERIFY(s->waitForBytesWritten(10000));
    QTest::qWait(500);
    const qint64 ms = otherWorkstationMs();
    const QByteArray answer = readAnswer(*s);
    QVERIFY2(ms >= 0 && ms < kAtOnceMs, qPrintable(QString::number(ms)));
    QCOMPARE(statusOf(answer), 200);
}

void TestServerAttacks::heldConnections()
{
    QVERIFY(startRegion({QStringLiteral("--max-connections"), QStringLiteral("64"), QStringLiteral("--max-connections-per-address"),
                         QStringLiteral("8"), QStringLiteral("--header-timeout-seconds"), QStringLiteral("2")}));
    // another loopback address stands for the attacker's machine
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(connectFrom(*server_, QStringLiteral("127.0.0.2")));
        QVERIFY(held.back());
        held.back()->write("G"); // a header begun, never ended
    }
    QTest::qWait(200);
    auto over = connectFrom(*server_, QStringLiteral("127.0.0.2"));
    QVERIFY(over);
    over->write(request("GET", "/root/Timestamp"));
    QCOMPARE(statusOf(readAnswer(*over, 10000)), 503);
    const qint64 ms = otherWorkstationMs();
    QVERIFY2(ms >= 0 && ms < kAtOnceMs, qPrintable(QString::number(ms)));
    // a header not whole within its time closes the connection (the old limit: 30 s)
    for (auto& s : held)
        QVERIFY(closedWithin(*s, 15000));
}

void TestServerAttacks::signInByIdSpelling()
{
    QVERIFY(startRegion({}));
    auto ids = admin_->ExecuteList(QStringLiteral("SELECT ID FROM User WHERE LogonName = 'MO-A'"));
    QVERIFY(ids);
    const QByteArray id = QByteArray::number(ids->GetAsInt64(1, 0));
    const QString login = QStringLiteral("MO-A");
    QCOMPARE(rawSignIn(*server_, QString(), "MO-A", login, kPassword), 200);
    // no sign-in by ID, however spelled, even with the proof of the right login and password;
    // so no spelling gets past the account's delay either
    for (const QByteArray& spelling : {id, "0" + id, "000" + id})
        QCOMPARE(rawSignIn(*server_, QString(), spelling, login, kPassword), 403);
}

void TestServerAttacks::guesserElsewhereLocksNoOneOut()
{
    QVERIFY(startRegion({}));
    // a guesser at another address: after a few failures it is answered slowly, unchecked
    const QString elsewhere = QStringLiteral("127.0.0.3");
    for (int i = 0; i < 5; ++i)
        QCOMPARE(rawSignIn(*server_, elsewhere, "MO-A", QStringLiteral("MO-A"), QStringLiteral("guess")), 403);
    rawSignIn(*server_, elsewhere, "MO-A", QStringLiteral("MO-A"), QStringLiteral("guess"), 0); // waits for the delay
    // while its delay runs, the user at her own workstation is checked at once and let in
    QElapsedTimer t;
    t.start();
    auto user = signIn(QStringLiteral("MO-A"));
    QVERIFY(user->HasSession());
    QVERIFY2(t.elapsed() < kAtOnceMs, qPrintable(QString::number(t.elapsed())));
}

void TestServerAttacks::sessionsPerAccount()
{
    QVERIFY(startRegion({QStringLiteral("--max-sessions-per-account"), QStringLiteral("3")}));
    std::vector<std::unique_ptr<TestClient>> sessions;
    for (int i = 0; i < 4; ++i) {
        sessions.push_back(signIn(QStringLiteral("MO-A")));
        QVERIFY(sessions.back()->HasSession());
    }
    // the oldest was closed, the three newest live (asked raw: the client would sign in again)
    for (int i = 0; i < 4; ++i) {
        auto s = connectFrom(*server_);
        s->write(request("GET", signedTarget(sessions[size_t(i)], "root/MO/" + QByteArray::number(moA_))));
        QCOMPARE(statusOf(readAnswer(*s)), i == 0 ? 403 : 200);
    }
    // another account is not touched
    QVERIFY(admin_->ExecuteList(QStringLiteral("SELECT count(*) FROM MO")));
}

void TestServerAttacks::refusedBatchWritesNothing_data()
{
    QTest::addColumn<QByteArray>("commands"); // %A: MO A's patient, %B: MO B's, %M: MO A
    QTest::newRow("own row, then another MO's") << QByteArray(
        "\"PUT\",{\"RowID\":%A,\"Stad\":\"IV\"},\"PUT\",{\"RowID\":%B,\"Stad\":\"IV\"}");
    QTest::newRow("two inserts, then a refused delete") << QByteArray(
        "\"POST\",{\"SS\":\"BATCH-1\",\"MO\":%M},\"POST\",{\"SS\":\"BATCH-2\",\"MO\":%M},\"DELETE\",%B");
    QTest::newRow("in chunks of one") << QByteArray(
        "\"automaticTransactionPerRow\",1,\"options\",0,\"PUT\",{\"RowID\":%A,\"Stad\":\"IV\"},"
        "\"POST\",{\"SS\":\"BATCH-3\",\"MO\":%M},\"PUT\",{\"RowID\":%B,\"Stad\":\"IV\"}");
}

void TestServerAttacks::refusedBatchWritesNothing()
{
    QFETCH(QByteArray, commands);
    QVERIFY(startRegion({}));
    auto trail = [&] { return admin_->Count(QStringLiteral("SELECT count(*) FROM AuditTrail")); };
    const qint64 audited = trail();
    auto attacker = signIn(QStringLiteral("MO-A"));
    commands.replace("%A", QByteArray::number(patientA_)).replace("%B", QByteArray::number(patientB_))
        .replace("%M", QByteArray::number(moA_));
    QCOMPARE(attacker->Request("PUT", "root/Recs/Batch", "{\"Recs\":[" + commands + "]}").status, 403);
    TSQLRecs back;
    QVERIFY(admin_->Retrieve(patientA_, back));
    QVERIFY(back.Stad.isEmpty());
    QCOMPARE(admin_->Count(QStringLiteral("SELECT count(*) FROM Recs WHERE SS LIKE 'BATCH-%'")), 0);
    QCOMPARE(trail(), audited);
}

void TestServerAttacks::integerFields_data()
{
    QTest::addColumn<QByteArray>("values"); // %M: the user's MO
    QTest::addColumn<int>("status");
    QTest::newRow("MO with a fraction") << QByteArray("\"MO\":%M.4") << 400;
    QTest::newRow("MO a hair over") << QByteArray("\"MO\":%M.0000001") << 400;
    QTest::newRow("creator with a fraction") << QByteArray("\"MO\":%M,\"MOCreator\":2.4") << 400;
    QTest::newRow("MO written as a whole float") << QByteArray("\"MO\":%M.0") << 201;
}

void TestServerAttacks::integerFields()
{
    QFETCH(QByteArray, values);
    QFETCH(int, status);
    QVERIFY(startRegion({}));
    auto user = signIn(QStringLiteral("MO-A"));
    values.replace("%M", QByteArray::number(moA_));
    QCOMPARE(user->Request("POST", "root/Recs", "{\"SS\":\"INT-1\"," + values + "}").status, status);
    QCOMPARE(admin_->Count(QStringLiteral("SELECT count(*) FROM Recs WHERE typeof(MO) <> 'integer' OR "
                                          "typeof(MOCreator) NOT IN ('integer', 'null')")),
             0);
}

void TestServerAttacks::chosenIds()
{
    QVERIFY(startRegion({}));
    auto user = signIn(QStringLiteral("MO-A"));
    const QByteArray mo = QByteArray::number(moA_);
    QCOMPARE(user->Request("POST", "root/Recs", "{\"RowID\":9223372036854775807,\"SS\":\"ID-1\",\"MO\":" + mo + "}").status, 403);
    QCOMPARE(user->Request("PUT", "root/Batch", "[\"POST@Recs\",{\"ID\":5000,\"SS\":\"ID-2\",\"MO\":" + mo + "}]").status, 403);
    QCOMPARE(admin_->Count(QStringLiteral("SELECT count(*) FROM Recs WHERE SS LIKE 'ID-%' OR ID >= 5000")), 0);
    // inserts without an ID, and the administrator's chosen ID, as before
    QCOMPARE(user->Request("POST", "root/Recs", "{\"SS\":\"ID-3\",\"MO\":" + mo + "}").status, 201);
    QCOMPARE(admin_->Request("POST", "root/Recs", "{\"RowID\":7000,\"SS\":\"ID-4\",\"MO\":" + mo + "}").status, 201);
}

void TestServerAttacks::auditTrailStaysWhole_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("trigger deleting audit rows")
        << QStringLiteral("CREATE TRIGGER quiet AFTER INSERT ON AuditTrail BEGIN DELETE FROM AuditTrail WHERE ID = new.ID; END");
    QTest::newRow("trigger on a data table")
        << QStringLiteral("CREATE TRIGGER t AFTER UPDATE ON Recs BEGIN SELECT 1; END");
    QTest::newRow("view") << QStringLiteral("CREATE VIEW v AS SELECT * FROM Recs");
    QTest::newRow("delete") << QStringLiteral("DELETE FROM AuditTrail");
    QTest::newRow("update") << QStringLiteral("UPDATE AuditTrail SET Changes = ''");
    QTest::newRow("forged row") << QStringLiteral("INSERT INTO AuditTrail(Action) VALUES ('insert')");
    QTest::newRow("drop") << QStringLiteral("DROP TABLE AuditTrail");
    QTest::newRow("rename") << QStringLiteral("ALTER TABLE AuditTrail RENAME TO Old");
    QTest::newRow("index") << QStringLiteral("CREATE INDEX x ON AuditTrail(Action)");
    QTest::newRow("table of its own") << QStringLiteral("CREATE TABLE Mine(x)");
}

void TestServerAttacks::auditTrailStaysWhole()
{
    QFETCH(QString, sql);
    if (!server_ || !admin_)
        QVERIFY(startRegion({}));
    auto trail = [&] { return admin_->Count(QStringLiteral("SELECT count(*) FROM AuditTrail")); };
    const qint64 before = trail();
    // an administrator's raw statement, and the same sent as a list query
    QVERIFY(!admin_->Execute(sql));
    QCOMPARE(admin_->lastResponse().status, 403);
    QVERIFY(!admin_->ExecuteList(sql));
    QVERIFY(admin_->lastResponse().status >= 400);
    QCOMPARE(trail(), before);
    // what raw statements may do, each audited with its text
    const QString change = FormatSql("UPDATE Recs SET Stad = ? WHERE ID = ?", {QStringLiteral("II"), patientA_});
    QVERIFY(admin_->Execute(change));
    QCOMPARE(trail(), before + 1);
    auto last = admin_->ExecuteList(QStringLiteral("SELECT Action, Changes FROM AuditTrail ORDER BY ID DESC LIMIT 1"));
    QVERIFY(last);
    QCOMPARE(last->Get(1, 0), QStringLiteral("sql"));
    QVERIFY(last->Get(1, 1).contains(QStringLiteral("UPDATE Recs")));
    TSQLRecs back;
    QVERIFY(admin_->Retrieve(patientA_, back));
    QCOMPARE(back.Stad, QStringLiteral("II"));
}

void TestServerAttacks::serviceAccountCredential()
{
    // whoever reads a workstation's ketrilon.ini signs in as the service account: it reads the
    // register and the accounts without their hashes, and keeps the doctor directory; nothing else
    if (!server_ || !admin_)
        QVERIFY(startRegion({}));
    auto service = signIn(server_->serviceLogin, server_->servicePassword);
    QVERIFY(service->HasSession());
    const QByteArray mo = QByteArray::number(moA_);
    const QByteArray a = QByteArray::number(patientA_);
    const qint64 patients = admin_->Count(QStringLiteral("SELECT count(*) FROM Recs"));
    const qint64 trail = admin_->Count(QStringLiteral("SELECT count(*) FROM AuditTrail"));

    // writes a patient, an option, an account: refused, nothing written
    QCOMPARE(service->Request("POST", "root/Recs", "{\"SS\":\"SVC-1\",\"MO\":" + mo + "}").status, 403);
    QCOMPARE(service->Request("PUT", "root/Recs/" + a, "{\"Fam\":\"SVC\"}").status, 403);
    QCOMPARE(service->Request("DELETE", "root/Recs/" + a).status, 403);
    QCOMPARE(service->Request("PUT", "root/Batch", "[\"POST@Recs\",{\"SS\":\"SVC-2\",\"MO\":" + mo + "}]").status, 403);
    QCOMPARE(service->Request("POST", "root/Options", "{\"MO\":0,\"Name\":\"version\",\"Value\":\"9\"}").status, 403);
    QCOMPARE(service->Request("POST", "root/User", "{\"LogonName\":\"SVC\",\"GroupRights\":1}").status, 403);
    // runs a raw statement, or one that writes sent as a list query
    QVERIFY(!service->Execute(FormatSql("UPDATE Recs SET Fam = ? WHERE ID = ?", {QStringLiteral("SVC"), patientA_})));
    QCOMPARE(service->lastResponse().status, 400);
    QVERIFY(!service->ExecuteList(QStringLiteral("DELETE FROM Recs")));
    QCOMPARE(admin_->Count(QStringLiteral("SELECT count(*) FROM Recs")), patients);
    QCOMPARE(admin_->Count(FormatSql("SELECT count(*) FROM Recs WHERE Fam = ?", {QStringLiteral("SVC")})), 0);
    QCOMPARE(admin_->Count(QStringLiteral("SELECT count(*) FROM AuditTrail")), trail);
    // reads the audit trail or the groups: refused
    QVERIFY(!service->ExecuteList(QStringLiteral("SELECT count(*) FROM AuditTrail")));
    QVERIFY(!service->ExecuteList(QStringLiteral("SELECT AccessRights FROM AuthGroup")));

    // reads a hash: never, by name, by *, through a condition or by ID
    auto accounts = service->ExecuteList(QStringLiteral("SELECT LogonName, PasswordHashHexa FROM User ORDER BY ID"));
    QVERIFY(accounts && accounts->RowCount() >= 3);
    for (int r = 1; r <= accounts->RowCount(); ++r)
        QVERIFY2(accounts->Get(r, 1).isEmpty(), qPrintable(accounts->Get(r, 0)));
    auto all = service->ExecuteList(QStringLiteral("SELECT * FROM User"));
    QVERIFY(all);
    QVERIFY(!all->Get(1, all->FieldIndex(u"PasswordHashHexa")).contains(QRegularExpression(QStringLiteral("[0-9a-f]{64}"))));
    QCOMPARE(service->ExecuteList(QStringLiteral("SELECT ID FROM User WHERE PasswordHashHexa LIKE '%'"))->RowCount(), 0);
    QCOMPARE(service->ExecuteList(QStringLiteral("SELECT ID FROM User WHERE hex(PasswordHashHexa) <> ''"))->RowCount(), 0);
    TSQLUser moUser;
    QVERIFY(service->Retrieve(QStringLiteral("LogonName = ?"), moUser, {QStringLiteral("MO-A")}));
    QCOMPARE(moUser.MO, moA_);
    const rest::RestResponse byId = service->Request("GET", "root/User/" + QByteArray::number(moUser.ID));
    QCOMPARE(byId.status, 200);
    QVERIFY2(!byId.body.contains(PasswordHashHexa(kPassword)), byId.body.constData());
    QVERIFY(admin_->Request("GET", "root/User/" + QByteArray::number(moUser.ID)).body.contains(PasswordHashHexa(kPassword)));

    // what the client asks of it: the register read, a doctor added and corrected
    auto list = service->ExecuteList(FormatSql("SELECT ID, Fam FROM Recs WHERE MO = ?", {moA_}));
    QVERIFY(list && list->RowCount() >= 1);
    TSQLVrach doctor;
    doctor.MO = int(moA_);
    doctor.Fam = QString::fromUtf8("СЛУЖЕБНЫЙ");
    doctor.ID = service->Add(doctor);
    QVERIFY(doctor.ID > 0);
    doctor.Spec = QString::fromUtf8("ХИРУРГ");
    QVERIFY(service->Update(doctor));
    QCOMPARE(service->Request("DELETE", "root/Vrach/" + QByteArray::number(doctor.ID)).status, 403);
}

QTEST_GUILESS_MAIN(TestServerAttacks)
#include "test_server_attacks.moc"
