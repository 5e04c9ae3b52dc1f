// What our register server refuses, and what it must still allow: rights per row for MO
// users, the SQL authorizer, the statement time limit, the limits before a body is read, the
// sign-in delay, the audit trail, the online backup and a crash during writes. These are the
// server's own policy: against another server (KETRILON_TEST_SERVER) they are skipped.
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "fixtures.h"
#include "gzip.h"
#include "test_client.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"
#include "test_server.h"

#include <QFile>
#include <QTcpSocket>
#include <QtTest>
#include <zlib.h>

using namespace ketrilon;

using namespace rest;

namespace {

const QString kPassword = QStringLiteral("MO-PASS-2");

TSQLRecs patient(qint64 mo, const QString& ss, qint64 creator = 0)
{
    TSQLRecs r;
    r.SS = ss;
    r.Fam = QString::fromUtf8("ПРОВЕРОЧНЫЙ");
    r.Im = QString::fromUtf8("ИВАН");
    r.Sex = QString::fromUtf8("М");
    r.Dr = MakeDateTime(1970, 3, 1);
    r.MO = int(mo);
    r.MOCreator = int(creator);
    r.DateMO = MakeDateTime(2020, 1, 10);
    r.DSPred = 1;
    return r;
}

// One HTTP answer read from a socket: as received until the server closes or a complete answer
// with its Content-Length arrived.
QByteArray readAnswer(QTcpSocket& s, int waitMs)
{
    QByteArray in;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        if (!s.waitForReadyRead(200)) {
            if (s.state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        in += s.readAll();
        const int end = in.indexOf("\r\n\r\n");
        if (end > 0) {
            const QRegularExpression cl(QStringLiteral("Content-Length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption);
            const auto m = cl.match(QString::fromLatin1(in.left(end)));
            if (m.hasMatch() && in.size() >= end + 4 + m.captured(1).toInt())
                break;
        }
    }
    in += s.readAll();
    return in;
}

// One HTTP exchange on a socket of its own.
QByteArray exchange(const QString& host, const QString& port, const QByteArray& request, int waitMs = 10000)
{
    QTcpSocket s;
    s.connectToHost(host, port.toUShort());
    if (!s.waitForConnected(5000))
        return QByteArray();
    s.write(request);
    s.waitForBytesWritten(5000);
    return readAnswer(s, waitMs);
}

// A recursive statement without an end: it runs until the server's time limit stops it.
const QByteArray kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                            "SELECT x FROM c WHERE x < (SELECT count(*) FROM MO) - 10";

// Sends a signed list statement on a socket of its own, to be answered while the test goes on.
bool sendStatement(QTcpSocket& socket, const TestServer& server, const SessionInfo& si, quint32 tick, const QByteArray& sql)
{
    socket.connectToHost(server.host, server.port.toUShort());
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("GET /" + SignUrl("root", si.id, si.privateKey, tick) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 QByteArray::number(sql.size()) + "\r\n\r\n" + sql);
    return socket.waitForBytesWritten(5000);
}

// The answer with a JSON body on that socket, read whole; empty when none came in 30 s.
QByteArray readJsonAnswer(QTcpSocket& socket)
{
    QByteArray answer;
    while (!answer.contains("\r\n\r\n{") || !answer.endsWith("}")) {
        if (!socket.waitForReadyRead(30000))
            return QByteArray();
        answer += socket.readAll();
    }
    return answer;
}

// A database read back after an online copy or a crash: whole by SQLite's own check, and the
// IDs `sql` selects, in its order, in `ids`.
void readBack(TestClient& check, const QString& sql, std::vector<TID>& ids)
{
    auto verdict = check.ExecuteList(QStringLiteral("PRAGMA integrity_check"));
    QVERIFY(verdict);
    QCOMPARE(verdict->Get(1, 0), QStringLiteral("ok"));
    auto t = check.ExecuteList(sql);
    QVERIFY(t);
    for (int r = 1; r <= t->RowCount(); ++r)
        ids.push_back(t->GetAsInt64(r, 0));
}

int statusOf(const QByteArray& answer)
{
    const QList<QByteArray> first = answer.left(answer.indexOf("\r\n")).split(' ');
    return first.size() > 1 ? first[1].toInt() : 0;
}

} // namespace

class TestServerPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void clientSqlRefusals_data();
    void clientSqlRefusals();
    void optionsOfOwnMOOnly();
    void patientsOfOwnMOOnly();
    void drugEntriesOfOwnPatientsOnly();
    void whatMustStillWork();
    void auditTrail();
    void statementTimeLimit();
    void quickStatementsPassSlowOnes();
    void limitsBeforeTheBody();
    void signInDelay();
    void backupDuringWrites();
    void killedDuringWrites();

private:
    std::unique_ptr<TestClient> client(const TestServer& s, const QString& login, const QString& password);
    std::unique_ptr<TestClient> moUser(qint64 mo);

    std::unique_ptr<TSQLModel> model_;
    TestServer server_;
    std::unique_ptr<TestClient> service_;
    qint64 moA_ = 0;
    qint64 moB_ = 0;
    qint64 otherPatient_ = 0; // of MO B
    qint64 ownPatient_ = 0;   // of MO A
};

std::unique_ptr<TestClient> TestServerPolicy::client(const TestServer& s, const QString& login,
                                                         const QString& password)
{
    auto c = std::make_unique<TestClient>(*model_, s.host, s.port);
    c->SetTimeouts({10000, 30000, 30000});
    if (!c->SetUser(login, password))
        qWarning("sign-in of %s failed: %s", qPrintable(login), qPrintable(c->lastResponse().describe()));
    return c;
}

std::unique_ptr<TestClient> TestServerPolicy::moUser(qint64 mo)
{
    return client(server_, QStringLiteral("MO-%1").arg(mo), kPassword);
}

void TestServerPolicy::initTestCase()
{
    if (TestServer::external())
        QSKIP("ketrilon-server's own policy (rights, limits, audit trail, backup), on servers of its own");
    model_ = CreateModel();
    QString error;
    // each refusal on its own: an account's share of the SQL threads, which a statement stopped
    // at its limits uses up, is tried by the attacks' tests
    QVERIFY2(server_.start({QStringLiteral("--sql-share-ms"), QStringLiteral("0")}, &error), qPrintable(error));
    service_ = client(server_, server_.adminLogin, server_.adminPassword);
    QVERIFY(service_->HasSession());
    for (qint64* mo : {&moA_, &moB_}) {
        TSQLMO m;
        m.Name = QStringLiteral("MO %1").arg(mo == &moA_ ? "A" : "B");
        *mo = service_->Add(m);
        QVERIFY(*mo > 0);
        QVERIFY(AddMOUser(*service_, QStringLiteral("MO-%1").arg(*mo), kPassword, *mo) > 0);
    }
    TSQLRecs other = patient(moB_, "100-000-000 01");
    otherPatient_ = service_->Add(other);
    TSQLRecs own = patient(moA_, "100-000-000 02");
    ownPatient_ = service_->Add(own);
    QVERIFY(otherPatient_ > 0 && ownPatient_ > 0);
    TSQLOptions version;
    version.Name = QStringLiteral("version");
    version.Value = QStringLiteral("2.4");
    QVERIFY(service_->Add(version) > 0);
}

void TestServerPolicy::clientSqlRefusals_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("status");
    const QString file = QDir::temp().filePath(QStringLiteral("ketrilon-attached-%1.db").arg(QCoreApplication::applicationPid()));
    QTest::newRow("attach") << QStringLiteral("ATTACH '%1' AS x").arg(file) << 403;
    QTest::newRow("attach with a table mention")
        << QStringLiteral("ATTACH '%1' || (SELECT '' FROM Recs LIMIT 1) AS x").arg(file) << 403;
    QTest::newRow("attach as a value") << QStringLiteral("ATTACH :('%1'): AS x").arg(file) << 403;
    QTest::newRow("detach") << QStringLiteral("DETACH x") << 403;
    QTest::newRow("tokenizer address") << QStringLiteral("SELECT hex(fts3_tokenizer('simple')) FROM Recs LIMIT 1") << 403;
    QTest::newRow("load extension") << QStringLiteral("SELECT load_extension('libx') FROM Recs LIMIT 1") << 403;
    QTest::newRow("schema with a table") << QStringLiteral("SELECT m.sql FROM sqlite_master m, Recs LIMIT 1") << 405;
    QTest::newRow("schema alone") << QStringLiteral("SELECT sql FROM sqlite_schema") << 405;
    QTest::newRow("dbstat") << QStringLiteral("SELECT d.name FROM dbstat d, Recs LIMIT 1") << 405;
    QTest::newRow("pragma table") << QStringLiteral("SELECT p.name FROM pragma_table_info('User') p, Recs LIMIT 1") << 405;
    QTest::newRow("pragma read") << QStringLiteral("PRAGMA table_info(User)") << 403;
    QTest::newRow("pragma write") << QStringLiteral("PRAGMA query_only=0") << 403;
    QTest::newRow("pragma journal") << QStringLiteral("PRAGMA journal_mode=DELETE") << 403;
    QTest::newRow("open transaction") << QStringLiteral("BEGIN") << 403;
    QTest::newRow("audit trail") << QStringLiteral("SELECT a.Changes FROM AuditTrail a, Recs LIMIT 1") << 405;
    QTest::newRow("huge value") << QStringLiteral("SELECT zeroblob(100000000) FROM Recs LIMIT 1") << 400;
    QTest::newRow("accounts") << QStringLiteral("SELECT PasswordHashHexa FROM User") << 405;
}

void TestServerPolicy::clientSqlRefusals()
{
    QFETCH(QString, sql);
    QFETCH(int, status);
    auto mo = moUser(moA_);
    QVERIFY(!mo->ExecuteList(sql));
    QCOMPARE(mo->lastResponse().status, status);
    const QString file = QDir::temp().filePath(QStringLiteral("ketrilon-attached-%1.db").arg(QCoreApplication::applicationPid()));
    QVERIFY2(!QFile::exists(file), "ATTACH created a file");
    // the pooled connections stay usable and unattached
    for (int i = 0; i < 6; ++i) {
        auto t = mo->ExecuteList(QStringLiteral("SELECT count(*) FROM Recs"));
        QVERIFY(t);
    }
    QVERIFY(!mo->ExecuteList(QStringLiteral("SELECT count(*) FROM x.Recs")));
}

void TestServerPolicy::optionsOfOwnMOOnly()
{
    auto mo = moUser(moA_);
    TSQLOptions global;
    QVERIFY(mo->Retrieve(QStringLiteral("Name = ?"), global, {QStringLiteral("version")}));
    QCOMPARE(global.MO, 0);
    global.Value = QStringLiteral("99");
    QVERIFY(!mo->Update(global));
    QCOMPARE(mo->lastResponse().status, 403);
    QVERIFY(!mo->Delete(TSQLOptions::Info(), global.ID));
    QCOMPARE(mo->lastResponse().status, 403);

    TSQLOptions own;
    own.MO = int(moA_);
    own.Name = QStringLiteral("CurrentYear");
    own.Value = QStringLiteral("2");
    QVERIFY(mo->Add(own) > 0);
    own.Value = QStringLiteral("3");
    QVERIFY(mo->Update(own));
    // a "version" of its own would be found by every client's global lookup
    TSQLOptions shadow;
    shadow.MO = int(moA_);
    shadow.Name = QStringLiteral("Version");
    shadow.Value = QStringLiteral("99");
    QCOMPARE(mo->Add(shadow), TID(0));
    QCOMPARE(mo->lastResponse().status, 403);
    own.Name = QStringLiteral("version");
    QVERIFY(!mo->Update(own));
    TSQLOptions foreign;
    foreign.MO = int(moB_);
    foreign.Name = QStringLiteral("CurrentYear");
    QCOMPARE(mo->Add(foreign), TID(0));
    QCOMPARE(mo->lastResponse().status, 403);
    // moving its own option to another MO
    own.Name = QStringLiteral("CurrentYear");
    own.MO = int(moB_);
    QVERIFY(!mo->Update(own));

    TSQLOptions back;
    QVERIFY(service_->Retrieve(global.ID, back));
    QCOMPARE(back.Value, QStringLiteral("2.4"));
    QVERIFY(service_->Retrieve(own.ID, back));
    QCOMPARE(back.MO, int(moA_));
    QCOMPARE(back.Value, QStringLiteral("3"));
}

void TestServerPolicy::patientsOfOwnMOOnly()
{
    auto mo = moUser(moA_);
    TSQLRecs other;
    QVERIFY(mo->Retrieve(otherPatient_, other)); // reads stay as they are
    other.Fam = QString::fromUtf8("ИСПОРЧЕН");
    QVERIFY(!mo->Update(other));
    QCOMPARE(mo->lastResponse().status, 403);
    QVERIFY(!mo->Update(other, {"Fam"}));
    // taking it into one's own MO
    other.MO = int(moA_);
    QVERIFY(!mo->Update(other, {"MO"}));
    QCOMPARE(mo->lastResponse().status, 403);
    other.MOCreator = int(moA_);
    QVERIFY(!mo->Update(other));
    QVERIFY(!mo->Delete(TSQLRecs::Info(), otherPatient_));
    QCOMPARE(mo->lastResponse().status, 403);
    // a batch that touches it
    TSQLRestBatch batch(*mo, &TSQLRecs::Info());
    TSQLRecs own = patient(moA_, "100-000-000 03");
    batch.Add(own);
    batch.Delete(TSQLRecs::Info(), otherPatient_);
    QCOMPARE(mo->BatchSend(batch), 403);
    // adding a patient of another MO that the user's MO did not enter
    TSQLRecs foreign = patient(moB_, "100-000-000 04");
    QCOMPARE(mo->Add(foreign), TID(0));
    QCOMPARE(mo->lastResponse().status, 403);
    // giving one's own patient away without keeping the creator
    TSQLRecs mine;
    QVERIFY(mo->Retrieve(ownPatient_, mine));
    mine.MO = int(moB_);
    QVERIFY(!mo->Update(mine, {"MO"}));

    TSQLRecs back;
    QVERIFY(service_->Retrieve(otherPatient_, back));
    QCOMPARE(back.Fam, QString::fromUtf8("ПРОВЕРОЧНЫЙ"));
    QCOMPARE(back.MO, int(moB_));
    QCOMPARE(back.MOCreator, 0);
    QVERIFY(service_->Retrieve(ownPatient_, back));
    QCOMPARE(back.MO, int(moA_));
}

void TestServerPolicy::drugEntriesOfOwnPatientsOnly()
{
    TSQLLS drug;
    drug.Name = QString::fromUtf8("ПРЕПАРАТ ПРОВЕРКИ");
    QVERIFY(service_->Add(drug) > 0);
    TSQLRecsLS foreignEntry;
    foreignEntry.Count = 1;
    QVERIFY(service_->ManyAdd(foreignEntry, otherPatient_, drug.ID));

    auto mo = moUser(moA_);
    TSQLRecsLS entry;
    entry.Count = 5;
    QVERIFY(!mo->ManyAdd(entry, otherPatient_, drug.ID));
    QCOMPARE(mo->lastResponse().status, 403);
    TSQLRecsLS own;
    own.Count = 7;
    QVERIFY(mo->ManyAdd(own, ownPatient_, drug.ID));
    // moving its own entry to another MO's patient
    own.Source = otherPatient_;
    QVERIFY(!mo->Update(own));
    QCOMPARE(mo->lastResponse().status, 403);
    TSQLRecsLS theirs;
    QVERIFY(mo->Retrieve(foreignEntry.ID, theirs));
    theirs.Count = 99;
    QVERIFY(!mo->Update(theirs));
    theirs.Source = ownPatient_; // taking it over
    QVERIFY(!mo->Update(theirs));
    QVERIFY(!mo->Delete(TSQLRecsLS::Info(), foreignEntry.ID));
    QCOMPARE(mo->lastResponse().status, 403);

    TSQLRecsLS back;
    QVERIFY(service_->Retrieve(foreignEntry.ID, back));
    QCOMPARE(back.Count, 1);
    QCOMPARE(back.Source, otherPatient_);
    QVERIFY(service_->Retrieve(own.ID, back));
    QCOMPARE(back.Source, ownPatient_);
}

void TestServerPolicy::whatMustStillWork()
{
    // an MO user: its own patients, patients it enters for another MO, their drug entries
    auto mo = moUser(moA_);
    TSQLRecs own = patient(moA_, "200-000-000 01");
    QVERIFY(mo->Add(own) > 0);
    own.Stad = QStringLiteral("II");
    QVERIFY(mo->Update(own));
    QVERIFY(mo->Update(own, {"Stad"}));
    TSQLRecs forOther = patient(moB_, "200-000-000 02", moA_);
    QVERIFY(mo->Add(forOther) > 0);
    forOther.CommentMO = QString::fromUtf8("направлен");
    QVERIFY(mo->Update(forOther));
    TSQLLS drug;
    drug.Name = QString::fromUtf8("ПРЕПАРАТ ДЛЯ ДРУГОЙ МО");
    QVERIFY(service_->Add(drug) > 0);
    TSQLRecsLS entry;
    entry.Count = 2;
    QVERIFY(mo->ManyAdd(entry, forOther.ID, drug.ID));
    entry.Count = 3;
    QVERIFY(mo->Update(entry));
    QVERIFY(mo->Delete(TSQLRecsLS::Info(), entry.ID));
    TSQLRestBatch batch(*mo, &TSQLRecs::Info());
    TSQLRecs inBatch = patient(moA_, "200-000-000 03");
    batch.Add(inBatch);
    std::vector<qint64> results;
    QCOMPARE(mo->BatchSend(batch, &results), 200);
    QVERIFY(mo->Delete(TSQLRecs::Info(), results.at(0)));
    QVERIFY(mo->Delete(TSQLRecs::Info(), own.ID));
    // the client's list statement with its joins, and an MO user's read of another MO
    auto list = mo->ExecuteList(FormatSql(
        "select r.id, ss, Fam, Im, Ot, Sex, Dr, r.Region, Locality, DateMO, DateKOD, dp.Code as DSPred, r.mo, "
        "MOCreator, DateLSLastNazn, DateLSLastVipis, status  FROM Recs r INNER JOIN MO on r.MO = MO.ID LEFT JOIN "
        "Diagnose dp on r.DSPred = dp.id  WHERE r.mo = ? or MOCreator = ?",
        {moB_, moA_}));
    QVERIFY(list);
    QVERIFY(list->RowCount() >= 2);
    // the service account writes every MO's rows and the global options
    TSQLRecs theirs;
    QVERIFY(service_->Retrieve(otherPatient_, theirs));
    theirs.Stad = QStringLiteral("I");
    QVERIFY(service_->Update(theirs));
    TSQLOptions version;
    QVERIFY(service_->Retrieve(QStringLiteral("Name = ?"), version, {QStringLiteral("version")}));
    version.Value = QStringLiteral("2.4");
    QVERIFY(service_->Update(version));
    QVERIFY(service_->Execute(FormatSql("update Recs set Stad = ? where ID = ?", {QStringLiteral("I"), otherPatient_})));
}

void TestServerPolicy::auditTrail()
{
    // IDs of deleted records come back: only this test's rows of the trail
    auto last = service_->ExecuteList(QStringLiteral("select max(ID) from AuditTrail"));
    QVERIFY(last);
    const qint64 since = last->GetAsInt64(1, 0);
    auto mo = moUser(moA_);
    TSQLRecs r = patient(moA_, "300-000-000 01");
    QVERIFY(mo->Add(r) > 0);
    r.Fam = QString::fromUtf8("ИЗМЕНЁННЫЙ");
    QVERIFY(mo->Update(r, {"Fam"}));
    QVERIFY(mo->Delete(TSQLRecs::Info(), r.ID));

    auto trail = service_->ExecuteList(FormatSql(
        "select Action, LogonName, Changes, Time from AuditTrail where TableName = 'Recs' and RowID = ? and ID > ? order by ID",
        {r.ID, since}));
    QVERIFY(trail);
    QCOMPARE(trail->RowCount(), 3);
    QCOMPARE(trail->Get(1, 0), QStringLiteral("insert"));
    QCOMPARE(trail->Get(2, 0), QStringLiteral("update"));
    QCOMPARE(trail->Get(3, 0), QStringLiteral("delete"));
    QCOMPARE(trail->Get(2, 1), QStringLiteral("MO-%1").arg(moA_));
    const QJsonObject changed = QJsonDocument::fromJson(trail->Get(2, 2).toUtf8()).object();
    QCOMPARE(changed.value("Fam").toArray().at(0).toString(), QString::fromUtf8("ПРОВЕРОЧНЫЙ"));
    QCOMPARE(changed.value("Fam").toArray().at(1).toString(), QString::fromUtf8("ИЗМЕНЁННЫЙ"));
    QVERIFY(!changed.contains("SS")); // only what changed
    const QJsonObject removed = QJsonDocument::fromJson(trail->Get(3, 2).toUtf8()).object();
    QCOMPARE(removed.value("Fam").toArray().at(0).toString(), QString::fromUtf8("ИЗМЕНЁННЫЙ"));
    QCOMPARE(removed.value("SS").toArray().at(0).toString(), QStringLiteral("300-000-000 01"));
    QVERIFY(removed.value("SS").toArray().at(1).isNull());
    QVERIFY(!trail->Get(1, 3).isEmpty());

    // on the server's machine, without sqlite3: the same writes newest first, old -> new
    QProcess audit;
    audit.start(QStringLiteral(KETRILON_SERVER_EXE),
                QStringList{"--db", server_.dbPath(), "--audit", "--table", "recs", "--id", QString::number(r.ID),
                            "--since", QDateTime::currentDateTimeUtc().date().addDays(-1).toString(Qt::ISODate),
                            "--account", QStringLiteral("mo-%1").arg(moA_)});
    QVERIFY(audit.waitForFinished(30000));
    QCOMPARE(audit.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(audit.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QString row = QStringLiteral(" Recs %1: ").arg(r.ID);
    QVERIFY2(lines[0].contains(QStringLiteral("MO-%1  delete").arg(moA_) + row) &&
                 lines[0].contains(QString::fromUtf8("Fam ИЗМЕНЁННЫЙ → (пусто)")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].contains("update" + row + QString::fromUtf8("Fam ПРОВЕРОЧНЫЙ → ИЗМЕНЁННЫЙ")), qPrintable(lines[1]));
    QVERIFY2(lines[2].contains("insert" + row), qPrintable(lines[2]));
    for (const QStringList& other : {QStringList{"--account", "nobody"}, QStringList{"--since", "2999-01-01"},
                                     QStringList{"--table", "Podtv"}}) {
        audit.start(QStringLiteral(KETRILON_SERVER_EXE),
                    QStringList{"--db", server_.dbPath(), "--audit", "--id", QString::number(r.ID)} + other);
        QVERIFY(audit.waitForFinished(30000));
        QCOMPARE(audit.exitCode(), 0);
        QVERIFY2(!audit.readAllStandardOutput().contains(row.toUtf8()), qPrintable(other.join(' ')));
    }

    // the deleted record was the last: its ID is never given again, so the trail above stays
    // this record's alone (a drug entry too)
    TSQLRecs next = patient(moA_, "300-000-000 02");
    QVERIFY(mo->Add(next) > r.ID);
    TSQLLS drug;
    drug.Name = QString::fromUtf8("ПРЕПАРАТ НОМЕРОВ");
    QVERIFY(service_->Add(drug) > 0);
    TSQLRecsLS entry;
    entry.Count = 1;
    QVERIFY(mo->ManyAdd(entry, next.ID, drug.ID) && entry.ID > 0);
    QVERIFY(mo->Delete(TSQLRecsLS::Info(), entry.ID));
    TSQLRecsLS again;
    again.Count = 2;
    QVERIFY(mo->ManyAdd(again, next.ID, drug.ID));
    QVERIFY(again.ID > entry.ID);
    QVERIFY(mo->Delete(TSQLRecsLS::Info(), again.ID));
    QVERIFY(mo->Delete(TSQLRecs::Info(), next.ID));

    // never readable by the MO user
    QVERIFY(!mo->ExecuteList("select * from AuditTrail"));
    QCOMPARE(mo->lastResponse().status, 405);
    QVERIFY(!mo->ExecuteList(FormatSql("select r.ID, a.Changes from Recs r left join AuditTrail a on a.RowID = r.ID where r.ID = ?", {ownPatient_})));
    QCOMPARE(mo->lastResponse().status, 405);
    // a refused write leaves no trail
    const QString otherTrail = FormatSql("select count(*) from AuditTrail where RowID = ? and TableName = 'Recs'", {otherPatient_});
    const qint64 before = service_->Count(otherTrail);
    QVERIFY(before >= 0);
    TSQLRecs other;
    QVERIFY(mo->Retrieve(otherPatient_, other));
    QVERIFY(!mo->Update(other));
    QCOMPARE(service_->Count(otherTrail), before);
}

void TestServerPolicy::statementTimeLimit()
{
    TestServer limited;
    QString error;
    // the time limit alone: the account's share, which the endless statement uses up, is off
    QVERIFY2(limited.start({QStringLiteral("--statement-time-limit-ms"), QStringLiteral("2000"),
                            QStringLiteral("--sql-share-ms"), QStringLiteral("0")},
                           &error),
             qPrintable(error));
    auto service = client(limited, limited.adminLogin, limited.adminPassword);
    TSQLMO m;
    m.Name = QStringLiteral("M");
    QVERIFY(service->Add(m) > 0);
    QVERIFY(AddMOUser(*service, QStringLiteral("SLOW"), kPassword, m.ID) > 0);
    // a recursive statement without an end, sent on a socket of its own
    auto slow = client(limited, QStringLiteral("SLOW"), kPassword);
    QTcpSocket socket;
    QVERIFY(sendStatement(socket, limited, slow->Connection().session(), 0x100000, kEndless));
    // meanwhile other readers are answered
    auto other = client(limited, limited.adminLogin, limited.adminPassword);
    for (int i = 0; i < 5; ++i)
        QVERIFY(other->ExecuteList(QStringLiteral("select ID, Name from MO")));
    QCOMPARE(socket.bytesAvailable(), qint64(0));
    const QByteArray answer = readJsonAnswer(socket);
    QCOMPARE(statusOf(answer), 400);
    QVERIFY2(answer.contains("ran longer than 2000 ms"), answer.constData());
    // the connection that ran it serves the next statement
    QVERIFY(slow->ExecuteList(QStringLiteral("select ID from MO")));
}

void TestServerPolicy::quickStatementsPassSlowOnes()
{
    TestServer busy;
    QString error;
    // one worker thread and one SQL thread: whatever runs on either holds up what comes after it
    // (the account's share off: its second endless statement would wait for it, not take the thread)
    QVERIFY2(busy.start({QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--sql-threads"),
                         QStringLiteral("1"), QStringLiteral("--statement-time-limit-ms"), QStringLiteral("3000"),
                         QStringLiteral("--sql-share-ms"), QStringLiteral("0")},
                        &error),
             qPrintable(error));
    auto service = client(busy, busy.adminLogin, busy.adminPassword);
    TSQLMO m;
    m.Name = QStringLiteral("M");
    QVERIFY(service->Add(m) > 0);
    QVERIFY(AddMOUser(*service, QStringLiteral("SLOW"), kPassword, m.ID) > 0);
    // a search by the beginning of a name runs once
    auto found = service->ExecuteList(QStringLiteral("select ID from MO where Name like :('M%'):"));
    QVERIFY(found);
    QCOMPARE(found->RowCount(), 1);
    // the only SQL thread is taken by a statement without an end
    auto slow = client(busy, QStringLiteral("SLOW"), kPassword);
    for (const quint32 tick : {0x100000u, 0x100001u}) {
        QTcpSocket socket;
        QVERIFY(sendStatement(socket, busy, slow->Connection().session(), tick, kEndless));
        QTest::qWait(300);
        // the same search for another name waits neither for the SQL thread nor, the second
        // time, for the worker thread: a statement that ran that long is not run there
        QElapsedTimer waited;
        waited.start();
        found = service->ExecuteList(QStringLiteral("select ID from MO where Name like :('Q%'):"));
        QVERIFY(found);
        QCOMPARE(found->RowCount(), 0);
        QVERIFY2(waited.elapsed() < 1500, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(!socket.waitForReadyRead(0));
        QCOMPARE(socket.bytesAvailable(), qint64(0));
        // the endless one still ends at its limit
        QCOMPARE(statusOf(readJsonAnswer(socket)), 400);
    }
}

void TestServerPolicy::limitsBeforeTheBody()
{
    TestServer small;
    QString error;
    QVERIFY2(small.start({QStringLiteral("--max-body-bytes"), QStringLiteral("1000000"), QStringLiteral("--header-timeout-seconds"),
                          QStringLiteral("120")},
                         &error),
             qPrintable(error));
    auto service = client(small, small.adminLogin, small.adminPassword);
    const SessionInfo si = service->Connection().session();
    quint32 tick = 0x200000;
    auto signedTarget = [&](const QByteArray& url) { return "/" + SignUrl(url, si.id, si.privateKey, ++tick); };

    // an unsigned large body is refused from its headers alone (the body never comes)
    QByteArray answer = exchange(small.host, small.port,
                                 "PUT /root/Batch HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\nContent-Encoding: gzip\r\n\r\n");
    QCOMPARE(statusOf(answer), 403);
    QVERIFY(answer.contains("Invalid signature"));
    answer = exchange(small.host, small.port,
                      "PUT /root/Batch?session_signature=0000000100000001aaaaaaaa HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n");
    QCOMPARE(statusOf(answer), 403);
    // a signed body over the cap, announced or unpacked
    answer = exchange(small.host, small.port,
                      "PUT " + signedTarget("root/Batch") + " HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n");
    QCOMPARE(statusOf(answer), 413);
    const QByteArray bomb = Gzip(QByteArray(4000000, ' ') + "[]", Z_BEST_COMPRESSION);
    answer = exchange(small.host, small.port,
                      "PUT " + signedTarget("root/Batch") + " HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb);
    QCOMPARE(statusOf(answer), 400);
    // without a signature, a small packed body is not unpacked past the unsigned limit
    const QByteArray unsignedBomb = Gzip(QByteArray(200000, ' ') + "[]", Z_BEST_COMPRESSION);
    QVERIFY(unsignedBomb.size() < 64 * 1024);
    answer = exchange(small.host, small.port,
                      "PUT /root/Batch HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          QByteArray::number(unsignedBomb.size()) + "\r\n\r\n" + unsignedBomb);
    QCOMPARE(statusOf(answer), 400);
    // the same packed body within the cap is read
    const QByteArray fine = Gzip(QByteArray(1000, ' ') + "[\"POST@MO\",{\"Name\":\"Z\"}]", Z_BEST_COMPRESSION);
    answer = exchange(small.host, small.port,
                      "PUT " + signedTarget("root/Batch") + " HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          QByteArray::number(fine.size()) + "\r\n\r\n" + fine);
    QCOMPARE(statusOf(answer), 200);
    // malformed requests get 400
    QCOMPARE(statusOf(exchange(small.host, small.port, "NOT HTTP AT ALL\r\n\r\n")), 400);
    QCOMPARE(statusOf(exchange(small.host, small.port, "GET /root/Timestamp HTTP/1.1\r\nContent-Length: x\r\n\r\n")), 400);
    QCOMPARE(statusOf(exchange(small.host, small.port,
                               "GET /root/Timestamp HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'a') + "\r\n\r\n")),
             400);
    QCOMPARE(service->Count(QStringLiteral("select count(*) from MO where Name = 'Z'")), 1);

    // connections over the cap are answered 503: on a server of their own, whose only connections
    // are the test's sockets. A held connection has asked once and stays open, so it is known to
    // count; one turned away while an earlier probe was still closing on the server is asked again.
    TestServer capped;
    QVERIFY2(capped.start({QStringLiteral("--max-connections"), QStringLiteral("8")}, &error), qPrintable(error));
    const QByteArray probe = "GET /root/Timestamp HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QElapsedTimer holding;
    holding.start();
    while (held.size() < 8 && holding.elapsed() < 20000) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(capped.host, capped.port.toUShort());
        QVERIFY(s->waitForConnected(5000));
        s->write(probe);
        const int status = statusOf(readAnswer(*s, 10000));
        QVERIFY2(status == 200 || status == 503, QByteArray::number(status));
        if (status == 200)
            held.push_back(std::move(s));
        else
            QTest::qWait(100);
    }
    QCOMPARE(held.size(), size_t(8));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(statusOf(exchange(capped.host, capped.port, probe)), 503);
    held.clear();
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(exchange(capped.host, capped.port, probe)), 200, 10000);
}

void TestServerPolicy::signInDelay()
{
    TestServer s;
    QString error;
    QVERIFY2(s.start({}, &error), qPrintable(error));
    auto wrong = std::make_unique<TestClient>(*model_, s.host, s.port);
    // a user who mistypes a few times is answered at once and then let in
    for (int i = 0; i < 3; ++i)
        QVERIFY(!wrong->SetUser(s.adminLogin, QStringLiteral("typo")));
    QVERIFY(wrong->SetUser(s.adminLogin, s.adminPassword));
    // a success reset the count: three more failures, then a delay runs for the account
    for (int i = 0; i < 4; ++i)
        QVERIFY(!wrong->SetUser(s.adminLogin, QStringLiteral("guess")));
    // the fifth wrong attempt's answer waits; meanwhile even the right password is refused
    auto nonce = wrong->Request("GET", "root/Auth?UserName=" + UrlEncode(s.adminLogin));
    const QByteArray serverNonce = QJsonDocument::fromJson(nonce.body).object().value("result").toString().toLatin1();
    const QByteArray clientNonce = RandomNonceHex();
    const QByteArray proof = PasswordProof("root", serverNonce, clientNonce, s.adminLogin, PasswordHashHexa(QStringLiteral("guess5")));
    QTcpSocket pending;
    pending.connectToHost(s.host, s.port.toUShort());
    QVERIFY(pending.waitForConnected(5000));
    pending.write("GET /root/Auth?UserName=" + UrlEncode(s.adminLogin) + "&Password=" + proof + "&ClientNonce=" +
                  clientNonce + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    QVERIFY(pending.waitForBytesWritten(5000));
    QTest::qWait(100);
    QVERIFY(!wrong->SetUser(s.adminLogin, s.adminPassword));
    QCOMPARE(wrong->lastResponse().status, 403);
    QVERIFY(pending.bytesAvailable() > 0 || pending.waitForReadyRead(30000));
    QCOMPARE(statusOf(pending.readAll()), 403);
    // after the delay the right password lets the user in
    QTRY_VERIFY_WITH_TIMEOUT(wrong->SetUser(s.adminLogin, s.adminPassword), 40000);
    // another account was never slowed
    auto other = std::make_unique<TestClient>(*model_, s.host, s.port);
    QVERIFY(!other->SetUser(QStringLiteral("NOBODY"), QStringLiteral("x")));
}

void TestServerPolicy::backupDuringWrites()
{
    TestServer live;
    QString error;
    QVERIFY2(live.start({}, &error), qPrintable(error));
    auto service = client(live, live.adminLogin, live.adminPassword);
    std::vector<TID> acknowledged;
    auto writeSome = [&](int n) {
        for (int i = 0; i < n; ++i) {
            TSQLMO m;
            m.Name = QStringLiteral("BACKUP %1").arg(acknowledged.size());
            const TID id = service->Add(m);
            if (id > 0)
                acknowledged.push_back(id);
        }
    };
    writeSome(200);
    const size_t beforeBackup = acknowledged.size();
    QCOMPARE(beforeBackup, size_t(200));
    const QString target = QFileInfo(live.databasePath()).dir().filePath(QStringLiteral("copy.db"));
    QProcess backup;
    backup.start(QStringLiteral(KETRILON_SERVER_EXE),
                 {QStringLiteral("--db"), live.databasePath(), QStringLiteral("--backup"), target});
    QVERIFY(backup.waitForStarted(10000));
    while (backup.state() != QProcess::NotRunning && acknowledged.size() < beforeBackup + 2000)
        writeSome(5); // writes go on while the copy is made
    QVERIFY(backup.state() == QProcess::NotRunning || backup.waitForFinished(60000));
    QCOMPARE(backup.exitStatus(), QProcess::NormalExit);
    QVERIFY2(backup.exitCode() == 0, backup.readAllStandardError().constData());
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));

    TestServer restored;
    QVERIFY2(restored.startOn(target, {}, &error), qPrintable(error));
    auto check = client(restored, live.adminLogin, live.adminPassword);
    QVERIFY(check->HasSession());
    std::vector<TID> ids;
    readBack(*check, QStringLiteral("select ID from MO where Name like 'BACKUP %' order by ID"), ids);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ids.size() >= beforeBackup);
    QVERIFY(ids.size() <= acknowledged.size());
    for (size_t i = 0; i < ids.size(); ++i)
        QCOMPARE(ids[i], acknowledged[i]); // a prefix of the writes, none torn
}

void TestServerPolicy::killedDuringWrites()
{
    TestServer victim;
    QString error;
    QVERIFY2(victim.start({}, &error), qPrintable(error));
    auto service = client(victim, victim.adminLogin, victim.adminPassword);
    std::vector<TID> acknowledged;
    std::vector<TID> updated;
    bool killed = false;
    QTimer::singleShot(700, [&] {
        victim.kill();
        killed = true;
    });
    QElapsedTimer t;
    t.start();
    while (!killed && t.elapsed() < 30000) {
        TSQLRecs r = patient(15, QStringLiteral("900-%1").arg(acknowledged.size()));
        const TID id = service->Add(r);
        if (id > 0) {
            acknowledged.push_back(id);
            r.Stad = QStringLiteral("IV");
            if (service->Update(r, {"Stad"}))
                updated.push_back(id);
        }
    }
    QVERIFY(killed);
    QVERIFY(acknowledged.size() > 10);
    QVERIFY2(victim.restart({}, &error), qPrintable(error));
    auto check = client(victim, victim.adminLogin, victim.adminPassword);
    std::vector<TID> ids;
    readBack(*check, QStringLiteral("select ID from Recs order by ID"), ids);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ids.size() >= acknowledged.size());
    for (size_t i = 0; i < acknowledged.size(); ++i)
        QCOMPARE(ids[i], acknowledged[i]);
    for (TID id : updated) {
        TSQLRecs back;
        QVERIFY(check->Retrieve(id, back));
        QCOMPARE(back.Stad, QStringLiteral("IV"));
    }
    // every acknowledged insert left its audit row with it
    QCOMPARE(check->Count(QStringLiteral("select count(*) from Recs r where not exists "
                                         "(select 1 from AuditTrail a where a.TableName = 'Recs' and a.RowID = r.ID)")),
             0);
}

QTEST_GUILESS_MAIN(TestServerPolicy)
#include "test_server_policy.moc"
