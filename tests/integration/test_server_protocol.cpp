// The client layer against a started register server: every operation, and every refusal.
// Fixtures are created through the protocol as the service account (the register fixture),
// so the same tests run against any server that speaks the protocol (see the README's
// testing section); the refusals that are our server's own policy skip on another one.
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "platform/rest/timelog.h"
#include "register_fixture.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace ketrilon;

using namespace rest;

namespace {

// Builds a filled patient that is not stored yet; the tests add it themselves or through the
// fixture. The fields not set here keep their defaults, so DateKOD and Stad are free for the
// update steps of recordLifecycle.
TSQLRecs samplePatient(int mo, const QString& ss)
{
    TSQLRecs r;
    r.SS = ss;
    r.Polis = "7777000011112222";
    r.Fam = QString::fromUtf8("НОВИКОВ");
    r.Im = QString::fromUtf8("ПЁТР");
    r.Ot = QString::fromUtf8("АНДРЕЕВИЧ");
    r.Sex = QString::fromUtf8("М");
    r.Dr = MakeDateTime(1960, 5, 17);
    r.Region = QString::fromUtf8("РАЙОН А");
    r.MO = mo;
    r.DateMO = MakeDateTime(2018, 1, 24);
    r.VrachMO = 1;
    r.DSPred = 1;
    // Quotes of both kinds, a semicolon and SQL text: the value must come back unchanged, which
    // holds only if it travels as data. recordLifecycle compares it after the add and again after
    // the updates.
    r.CommentMO = QString::fromUtf8("кавычка ' и \"двойная\" ; -- DROP TABLE Recs");
    return r;
}

} // namespace

// Qt Test runs initTestCase first, cleanupTestCase last and the other private slots in between, in
// the order declared. The tests share the register in reg_ but make their own clients, so a
// session closed or refused in one does not reach the next. The last three start a server of their
// own and leave the shared one alone.
class TestServerProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void clockAndSignIn();
    void recordLifecycle();
    void pivotOperations();
    void batches();
    void blobServiceAndUnknownMethods();
    void executeAndHeartbeat();
    void transcriptQueriesKeepTheirShape();
    void signInRefusals();
    void signatureRefusals();
    void moUserRights();
    void expiredSessionSignsInAgain();
    void compactLayoutServer();
    void demoRegister();

private:
    std::unique_ptr<TestClient> serviceClient();
    std::unique_ptr<TestClient> newClient(const TestServer& s);
    QVariantList ids(const QString& sql);

    // Must stay above model_ and server_: members are initialised in the order declared, and both
    // of those refer into this object.
    RegisterFixture reg_;
    // A reference to the owning pointer, not to the model, so it shows whatever model reg_ holds
    // at the time of the call.
    std::unique_ptr<TSQLModel>& model_ = reg_.model;
    TestServer& server_ = reg_.server;
    qint64 moA_ = 0; // the MO user's
    // A second MO beside the one of the MO user. Like moA_ it is 0 until initTestCase has run.
    qint64 moB_ = 0;
};

// Returns a client without a session; the caller signs in if the test needs it. It dereferences
// model_, so it may be called only once the fixture holds a model.
std::unique_ptr<TestClient> TestServerProtocol::newClient(const TestServer& s)
{
    auto c = std::make_unique<TestClient>(*model_, s.host, s.port);
    c->SetTimeouts({10000, 30000, 30000});
    return c;
}

// Signs in as the service account. A failure only prints a warning, because QVERIFY contains a
// bare return and cannot be used in a function that returns a value; the calling test then fails
// at its first checked request.
std::unique_ptr<TestClient> TestServerProtocol::serviceClient()
{
    auto c = newClient(server_);
    if (!c->SetUser(server_.adminLogin, server_.adminPassword))
        qWarning("service sign-in failed: %s", qPrintable(c->lastResponse().describe()));
    return c;
}

// A failed check here keeps Qt Test from running the test functions, so they can rely on a started
// server and on two valid MO ids.
void TestServerProtocol::initTestCase()
{
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    moA_ = reg_.mo;
    moB_ = reg_.AddMO(QString::fromUtf8("ДРУГАЯ МО"));
    QVERIFY(moB_ > 0);
}

void TestServerProtocol::cleanupTestCase()
{
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

// The clock is read before any sign-in, so this also shows that the time request needs no session.
void TestServerProtocol::clockAndSignIn()
{
    auto c = newClient(server_);
    QVERIFY(c->ServerTimestampSynchronize());
    const QDateTime server = TimeLogToDateTime(c->ServerTimestamp());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The current UTC date and time are passed through MakeDateTime so that both sides are plain
    // date-times of the same make. The difference may be under 5 seconds either way.
    QVERIFY(qAbs(server.secsTo(MakeDateTime(now.date(), now.time()))) < 5);
    QVERIFY(c->SetUser(server_.adminLogin, server_.adminPassword));
    QCOMPARE(c->Connection().session().logonName, server_.adminLogin);
    QVERIFY(c->Connection().session().timeoutMinutes > 0);
    // the hash form of the password signs in as well
    auto hashed = newClient(server_);
    // The last argument says that the password is already hashed, so the client must not hash it a
    // second time.
    QVERIFY(hashed->SetUser(server_.adminLogin, QString::fromLatin1(PasswordHashHexa(server_.adminPassword)), true));
    c->SessionClose();
    QVERIFY(!c->HasSession());
}

// Follows one patient from add to delete. The steps build on each other: each read checks what the
// write before it left on the server, and r keeps the values as first stored for the later
// comparisons.
void TestServerProtocol::recordLifecycle()
{
    auto c = serviceClient();
    // The number comes from the fixture because the record is looked up below by SS and MO, which
    // must lead to this row and no other.
    const QString ss = reg_.Snils();
    TSQLRecs r = samplePatient(int(moA_), ss);
    const TID id = c->Add(r);
    QVERIFY(id > 0);
    // Records added through the client have to be registered with the fixture by hand. This comes
    // right after the id is known, since a failed check further down leaves the function at once.
    reg_.Track(TSQLRecs::Info(), id);
    QCOMPARE(r.ID, id);
    QVERIFY(r.Created > 0);
    QCOMPARE(r.Modified, r.Created);

    TSQLRecs back;
    QVERIFY(c->Retrieve(id, back));
    // Compares the two records in one step through their JSON form, so a field changed on the way
    // is noticed without being listed here.
    QCOMPARE(back.GetJSONValuesForAdd(), r.GetJSONValuesForAdd());

    TSQLRecs bySnils;
    QVERIFY(c->Retrieve("ss = ? and MO = ?", bySnils, {ss, moA_}));
    QCOMPARE(bySnils.ID, id);

    back.DateKOD = MakeDateTime(2018, 2, 1);
    back.Stad = "II";
    back.Fam = QString::fromUtf8("НОВИКОВА");
    QVERIFY(c->Update(back));
    back.DateLSLastNazn = MakeDateTime(2018, 2, 5);
    // Changed only in memory. The next update names DateLSLastNazn alone, so the server must still
    // hold the surname written by the full update before it.
    back.Fam = QString::fromUtf8("НЕ СОХРАНЯТЬ");
    QVERIFY(c->Update(back, {"DateLSLastNazn"}));
    TSQLRecs updated;
    QVERIFY(c->Retrieve(id, updated));
    QCOMPARE(updated.Fam, QString::fromUtf8("НОВИКОВА")); // named update left the rest alone
    QCOMPARE(updated.Stad, QString("II"));
    QCOMPARE(updated.DateLSLastNazn, MakeDateTime(2018, 2, 5));
    QCOMPARE(updated.Created, r.Created);
    // Not a strict comparison: the add and the updates can fall within the same time stamp.
    QVERIFY(updated.Modified >= r.Modified);
    QCOMPARE(updated.CommentMO, r.CommentMO);

    // The condition text may carry an order by after the where part. At least one row is asked
    // for, not exactly one, because other tests put patients into the same MO.
    auto list = c->FillPrepare(TSQLRecs::Info(), "MO = ? order by Fam", {moA_});
    QVERIFY(list && list->RowCount() >= 1);

    // an update of a missing record is still a success, as the framework answers
    TSQLRecs missing = updated;
    missing.ID = id + 100000;
    QVERIFY(c->Update(missing, {"Stad"}));

    QVERIFY(c->Delete(TSQLRecs::Info(), id));
    TSQLRecs gone;
    QVERIFY(!c->Retrieve(id, gone));
    QCOMPARE(c->lastResponse().status, 404);
    QCOMPARE(c->lastResponse().errorText, QString("Not Found"));
    QVERIFY(c->Delete(TSQLRecs::Info(), id)); // deleting again still answers 200
}

// RecsLS links a patient (Source) to a drug (Dest) and carries the prescription's own fields. The
// test adds one link, then finds it by condition, through the joined drug and through a plain
// join.
void TestServerProtocol::pivotOperations()
{
    auto c = serviceClient();
    TSQLRecs patient = samplePatient(int(moA_), "222-333-444 55");
    // reg_.Add stores the record and also fills in its ID, which the link and the queries below
    // use.
    QVERIFY(reg_.Add(patient) > 0);
    TSQLLS drug;
    drug.Name = reg_.Unique(QString::fromUtf8("ТЕСТОВЫЙ ПРЕПАРАТ"));
    drug.Form = QString::fromUtf8("ТАБЛЕТКИ");
    QVERIFY(reg_.Add(drug) > 0);

    TSQLRecsLS nazn;
    nazn.DateNazn = MakeDateTime(2018, 2, 5);
    nazn.DateOkon = MakeDateTime(2018, 3, 5);
    nazn.Count = 30;
    nazn.Doz = QString::fromUtf8("20 МГ");
    QVERIFY(c->ManyAdd(nazn, patient.ID, drug.ID));
    QVERIFY(nazn.ID > 0);
    TSQLRecsLS again;
    // The last argument asks for no duplicates, so a second link between the same patient and drug
    // is refused and the first stays the only one.
    QVERIFY(!c->ManyAdd(again, patient.ID, drug.ID, true)); // the pair exists

    TSQLRecsLS pair;
    // Two kinds of placeholder: the ? takes its value from the first list, here the empty date,
    // and the two % take theirs from the second, patient then drug. The :( ): around them marks an
    // inline value.
    QVERIFY(c->Retrieve("Source=:(%): AND Dest=:(%): AND DateVipis = ?", pair, {QString()}, {patient.ID, drug.ID}));
    QCOMPARE(pair.ID, nazn.ID);
    QCOMPARE(pair.Count, 30);

    std::vector<TID> found;
    QVERIFY(c->DestGetJoined(TSQLRecsLS::Info(), TSQLLS::Info(), "DateNazn is not Null", patient.ID, found));
    QCOMPARE(found, std::vector<TID>{drug.ID});
    // stored empty dates are "", so only a comparison with '' tells them apart
    QVERIFY(c->DestGetJoined(TSQLRecsLS::Info(), TSQLLS::Info(), "DateVipis is not Null", patient.ID, found));
    // With the empty dates left out no link remains, and a search that finds nothing returns
    // false.
    QVERIFY(!c->DestGetJoined(TSQLRecsLS::Info(), TSQLLS::Info(), FormatSql("DateVipis <> ?", {QString()}), patient.ID, found));

    auto t = c->ExecuteList(FormatSql("select r.ID, Date(r.DateNazn), Date(r.DateOkon), ls.Name, Doz, Count from RecsLS r "
                                      "inner join ls on r.Dest = ls.ID  where r.Source = ? and DateVipis = ?",
                                      {patient.ID, QString()}));
    QVERIFY(t);
    QCOMPARE(t->RowCount(), 1);
    // Data rows are counted from 1 and columns from 0, so the single result row is row 1. The
    // column is found by its expression text, since the query gives it no alias.
    QCOMPARE(t->Get(1, t->FieldIndex(u"Date(r.DateNazn)")), QString("2018-02-05"));
    QCOMPARE(t->Get(1, t->FieldIndex(u"name")), drug.Name);
}

// BatchSend returns the HTTP status of the whole batch and fills one result per command, in the
// order they were added: the new ID for an add, 200 for an update or a delete.
void TestServerProtocol::batches()
{
    auto c = serviceClient();
    TSQLRestBatch batch(*c, &TSQLPodtv::Info(), 2);
    for (int i = 1; i <= 3; ++i) {
        TSQLPodtv p;
        p.Name = reg_.Unique(QString::fromUtf8("ИМПОРТ %1").arg(i));
        batch.Add(p);
    }
    std::vector<qint64> results;
    QCOMPARE(c->BatchSend(batch, &results), 200);
    QCOMPARE(results.size(), size_t(3));
    for (qint64 id : results)
        reg_.Track(TSQLPodtv::Info(), id);
    // The new IDs must follow one another without a gap, for example 7, 8, 9. The last check of
    // the second batch relies on this.
    QVERIFY(results[0] > 0 && results[1] == results[0] + 1 && results[2] == results[1] + 1);

    // Without a table given, the batch can mix commands, and each one brings its own table.
    TSQLRestBatch change(*c, nullptr);
    TSQLPodtv renamed;
    renamed.ID = results[0];
    renamed.Name = reg_.Unique(QString::fromUtf8("ГИСТОЛОГИЧЕСКИ (УТОЧНЕНО)"));
    change.Update(renamed);
    change.Delete(TSQLPodtv::Info(), results[2]);
    QCOMPARE(c->BatchSend(change, &results), 200);
    QCOMPARE(results, (std::vector<qint64>{200, 200}));
    TSQLPodtv check;
    QVERIFY(c->Retrieve(renamed.ID, check));
    QCOMPARE(check.Name, renamed.Name);
    // The ID of the deleted third row: the renamed row is the first, so with IDs 7, 8, 9 this
    // reads 7 + 2 = 9.
    QVERIFY(!c->Retrieve(renamed.ID + 2, check));

    // a command the server cannot apply: ketrilon-server breaks the batch with 500; the
    // framework's own server answers a batch of one 200 with the command's result 0 (the client
    // reads each result, so both say "not stored")
    const QByteArray bad = "{\"Podtv\":[\"POST\",{\"NoSuchField\":1}]}";
    // Sent as a raw request because the test needs the bare status and body.
    const RestResponse r = c->Request("PUT", "root/Podtv/Batch", bad);
    if (TestServer::external() && r.status == 200)
        QCOMPARE(QJsonDocument::fromJson(r.body).array(), QJsonArray{0});
    else
        QCOMPARE(r.status, 500);
}

void TestServerProtocol::blobServiceAndUnknownMethods()
{
    auto c = serviceClient();
    TSQLRecs r = samplePatient(int(moA_), "333-444-555 66");
    QVERIFY(reg_.Add(r) > 0);
    QCOMPARE(c->CallBack("DELETE", "blob", TSQLRecs::Info(), r.ID), 200);
    TSQLRecs still;
    QVERIFY(c->Retrieve(r.ID, still)); // the service never deletes the record
    // QSKIP leaves the function, so the checks above run against any server and those below only
    // against ketrilon-server. A new check has to go on the right side of this line.
    if (TestServer::external())
        QSKIP("ketrilon-server's blob service on a missing record and its refusal of unknown methods are its own policy");
    QCOMPARE(c->CallBack("DELETE", "blob", TSQLRecs::Info(), r.ID + 100000), 404);
    // an unknown method under a record is refused, never taken as a delete
    QCOMPARE(c->CallBack("DELETE", "nosuchmethod", TSQLRecs::Info(), r.ID), 400);
    QVERIFY(c->Retrieve(r.ID, still));
}

void TestServerProtocol::executeAndHeartbeat()
{
    auto c = serviceClient();
    TSQLOptions o;
    o.MO = int(moB_);
    o.Name = "CurrentYear";
    o.Value = "1";
    QVERIFY(reg_.Add(o) > 0);
    QVERIFY(c->Execute(FormatSql("update Options set Value = ? where ID = ?", {QString("3"), o.ID})));
    TSQLOptions back;
    QVERIFY(c->Retrieve(o.ID, back));
    QCOMPARE(back.Value, QString("3"));
    QVERIFY(!c->Execute("update NoSuchTable set x = 1"));
    // A statement that fails in the database gives 403 to an account that may run statements. An
    // account without that right gets 400, as moUserRights and demoRegister check.
    QCOMPARE(c->lastResponse().status, 403);

    const RestResponse ping = c->Request("POST", "root/CacheFlush/_ping_");
    QCOMPARE(ping.status, 200);
    QCOMPARE(ping.body, QByteArray("{\"count\":0}"));
}

// Pins the exact bytes of the answers, including spelling of names, order of fields and closing
// newline, so a change in the JSON writer shows up here even if the client could still read it.
void TestServerProtocol::transcriptQueriesKeepTheirShape()
{
    auto c = serviceClient();
    TSQLRecs r = samplePatient(int(moB_), "444-555-666 77");
    QVERIFY(reg_.Add(r) > 0);
    auto t = c->ExecuteList(FormatSql("select r.id, ss, Fam FROM Recs r WHERE r.mo = ?", {moB_}));
    QVERIFY(t);
    QCOMPARE(t->FieldCount(), 3);
    // The query asks for id in lower case, yet the answer must carry the name as ID; ss likewise
    // comes back as SS.
    QCOMPARE(t->FieldName(0), QString("ID"));
    QCOMPARE(t->FieldName(1), QString("SS"));
    QCOMPARE(t->FieldName(2), QString("Fam"));
    QVERIFY(c->lastResponse().body.startsWith("[{\"ID\":"));
    QVERIFY(c->lastResponse().body.endsWith("}]\n"));

    // zero rows: the names-only layout
    auto none = c->ExecuteList("select ID, Fam from Recs where ID = :(0):");
    QVERIFY(none);
    QCOMPARE(c->lastResponse().body, QByteArray("{\"fieldCount\":2,\"values\":[\"ID\",\"Fam\"],\"rowCount\":0}\n"));

    // a record read by ID: one object, ID first, no newline
    c->Retrieve(r.ID, r);
    const QByteArray body = c->lastResponse().body;
    QVERIFY(body.startsWith("{\"ID\":" + QByteArray::number(r.ID) + ",\"Created\":"));
    QVERIFY(body.endsWith("\"Status\":0}"));

    // values typed by their storage class; inline values bound
    auto typed = c->ExecuteList("select :(1.5): as f, :(-2): as i, :(null): as n, :('\xEF\xBF\xB1" "2020-01-02'): as d");
    QVERIFY(typed);
    QCOMPARE(c->lastResponse().body, QByteArray("[{\"f\":1.5,\"i\":-2,\"n\":null,\"d\":\"2020-01-02\"}]\n"));

    // an SQL error is a 400 without the engine's message
    QVERIFY(!c->ExecuteList("select nosuchcolumn from Recs"));
    QCOMPARE(c->lastResponse().status, 400);
    QCOMPARE(c->lastResponse().errorText, QString("Bad Request"));
}

// The refusals share status 403, and the error text tells a wrong password from an unknown user.
// After a refusal the client must hold no session.
void TestServerProtocol::signInRefusals()
{
    auto c = newClient(server_);
    QVERIFY(!c->SetUser(server_.adminLogin, "wrong password"));
    QVERIFY(!c->HasSession());
    QCOMPARE(c->lastResponse().status, 403);
    QCOMPARE(c->lastResponse().errorText, QString("Authentication Failed: Invalid password (3)"));
    QVERIFY(!c->SetUser(QString::fromUtf8("НИКТО-ТАКОЙ"), "x"));
    QCOMPARE(c->lastResponse().errorText, QString("Authentication Failed: Unknown user (2)"));
    if (TestServer::external())
        QSKIP("ketrilon-server's sign-in: whether a login in another letter case finds the account is its own policy");
    // the proof is computed with the stored login: another letter case fails
    QVERIFY(!c->SetUser(server_.adminLogin.toLower(), server_.adminPassword));
    QCOMPARE(c->lastResponse().status, 403);
}

// Signs targets by hand with the id and key of a real session and sends them through a client
// without one, so that each part of the signature can be spoiled separately.
void TestServerProtocol::signatureRefusals()
{
    auto signedIn = serviceClient();
    const SessionInfo s = signedIn->Connection().session();
    auto plain = newClient(server_); // no session: sends targets exactly as given
    QVERIFY(plain->ServerTimestampSynchronize());
    const QByteArray sql = "select ID from MO";

    RestResponse r = plain->Request("GET", "root", sql);
    QCOMPARE(r.status, 403);
    QCOMPARE(r.errorText, QString("Authentication Failed: Invalid signature (0)"));

    const quint32 tick = 0x10000;
    // The correctly signed request comes first: it shows that the session, key and tick are good,
    // so each refusal after it is due to the one part that was changed.
    r = plain->Request("GET", SignUrl("root", s.id, s.privateKey, tick), sql);
    QCOMPARE(r.status, 200);
    r = plain->Request("GET", SignUrl("root", s.id, s.privateKey ^ 1, tick), sql);
    QCOMPARE(r.status, 403); // forged
    // The signature is computed over root/MO and the path is then cut back to root, so the two no
    // longer belong together.
    r = plain->Request("GET", SignUrl("root/MO", s.id, s.privateKey, tick).replace("root/MO", "root"), sql);
    QCOMPARE(r.status, 403); // signed for another URL
    // Carries the session id alone, without the parts that SignUrl derives from the key and the
    // tick.
    QByteArray idOnly = "root?session_signature=" + Hex8(s.id);
    QCOMPARE(plain->Request("GET", idOnly, sql).status, 403);
    r = plain->Request("GET", SignUrl("root", s.id, s.privateKey, tick - 19), sql);
    QCOMPARE(r.status, 200); // within the 5 s allowance
    r = plain->Request("GET", SignUrl("root", s.id, s.privateKey, tick - 100), sql);
    QCOMPARE(r.status, 403); // stale

    // after sign-out the session's signatures are refused
    auto leaving = serviceClient();
    const SessionInfo gone = leaving->Connection().session();
    leaving->SessionClose();
    // The tick is far above the 0x10000 used earlier, so the refusal cannot come from an old time
    // stamp; the session itself is gone.
    r = plain->Request("GET", SignUrl("root", gone.id, gone.privateKey, 0xFFFFFF), sql);
    QCOMPARE(r.status, 403);
}

// First what an MO user may do, then what is refused. The statuses differ by kind: 405 for a read
// that is not allowed, 403 for a refused record or batch, 400 for a statement that writes.
void TestServerProtocol::moUserRights()
{
    auto mo = newClient(server_);
    QVERIFY2(mo->SetUser(reg_.moLogin, reg_.moPassword), qPrintable(mo->lastResponse().describe()));

    // what an MO user does: reads its MO's patients, writes a patient and an option of its MO
    auto t = mo->ExecuteList(FormatSql("select r.id, ss, Fam FROM Recs r WHERE r.mo = ?", {moA_}));
    QVERIFY(t);
    TSQLRecs r = samplePatient(int(moA_), "555-666-777 88");
    QVERIFY(mo->Add(r) > 0);
    reg_.Track(TSQLRecs::Info(), r.ID);
    QVERIFY(mo->Update(r, {"Stad"}));
    // Has to come before the Add below, while the option is still in its earlier state.
    reg_.KeepOption(QStringLiteral("CurrentYear"), moA_); // the MO's option as it was is put back
    TSQLOptions o;
    o.MO = int(moA_);
    o.Name = "CurrentYear";
    o.Value = "2";
    QVERIFY(mo->Add(o) > 0);

    if (TestServer::external())
        QSKIP("ketrilon-server's rights table and its status codes for refused writes and batches are its own policy");
    // reads refused
    QVERIFY(!mo->ExecuteList("SELECT ID,LogonName FROM User"));
    QCOMPARE(mo->lastResponse().status, 405);
    QCOMPARE(mo->lastResponse().errorText, QString("Method Not Allowed"));
    TSQLUser someone;
    QVERIFY(!mo->Retrieve(1, someone));
    QCOMPARE(mo->lastResponse().status, 405);
    // judged by what SQLite reads, not by the text after FROM
    QVERIFY(!mo->ExecuteList("select r.ID, u.PasswordHashHexa from Recs r left join User u on u.ID = r.ID"));
    QCOMPARE(mo->lastResponse().status, 405);
    // Refused even though it reads no table at all.
    QVERIFY(!mo->ExecuteList("select 1"));
    QCOMPARE(mo->lastResponse().status, 405);

    // writes: patients, drug entries and options only
    TSQLVrach v;
    v.MO = int(moA_);
    v.Fam = reg_.Unique(QString::fromUtf8("ВРАЧЕВ"));
    QCOMPARE(mo->Add(v), TID(0));
    QCOMPARE(mo->lastResponse().status, 403);

    // no statements that write, through either call
    QVERIFY(!mo->ExecuteList(FormatSql("delete from Recs where ID = ?", {r.ID})));
    QCOMPARE(mo->lastResponse().status, 400);
    QVERIFY(!mo->Execute(FormatSql("delete from Recs where ID = ?", {r.ID})));
    QCOMPARE(mo->lastResponse().status, 400);
    // Two statements in one text: a harmless select in front must not let the delete through. The
    // read of the patient that follows shows the row is still there.
    QVERIFY(!mo->ExecuteList("select 1; delete from Recs"));
    TSQLRecs still;
    QVERIFY(mo->Retrieve(r.ID, still));
    TSQLRestBatch batch(*mo, &TSQLVrach::Info());
    batch.Add(v);
    QCOMPARE(mo->BatchSend(batch), 403);
}

void TestServerProtocol::expiredSessionSignsInAgain()
{
    if (TestServer::external())
        QSKIP("needs a server whose session time-out the test can shorten");
    TestServer shortLived;
    QString error;
    QVERIFY2(shortLived.start({QStringLiteral("--session-timeout-seconds"), QStringLiteral("1")}, &error), qPrintable(error));
    auto c = newClient(shortLived);
    QVERIFY(c->SetUser(shortLived.adminLogin, shortLived.adminPassword));
    const SessionInfo first = c->Connection().session();
    // The time-out is 1 second, so 1600 ms leaves a margin of 600 ms. Lowering the wait towards
    // 1000 would make the test depend on timing.
    QTest::qWait(1600); // let the session expire on the server
    // This client has no sign-in of its own to renew, so it shows the server's bare answer, while
    // c would sign in again.
    auto plain = newClient(shortLived);
    QVERIFY(plain->ServerTimestampSynchronize());
    QCOMPARE(plain->Request("GET", SignUrl("root", first.id, first.privateKey, 1), "select ID from MO").status, 403);
    // the client signs in once more and repeats the request
    auto t = c->ExecuteList("select ID from MO");
    QVERIFY(t);
    // A new session id shows that the answer came through a second sign-in and not through the old
    // session.
    QVERIFY(c->Connection().session().id != first.id);
}

void TestServerProtocol::compactLayoutServer()
{
    if (TestServer::external())
        QSKIP("starts a server of its own");
    TestServer compact;
    QString error;
    QVERIFY2(compact.start({QStringLiteral("--compact-json")}, &error), qPrintable(error));
    auto c = newClient(compact);
    QVERIFY(c->SetUser(compact.adminLogin, compact.adminPassword));
    TSQLMO m;
    m.Name = "M";
    QVERIFY(c->Add(m) > 0);
    auto t = c->ExecuteList("select ID, Name from MO");
    QVERIFY(t);
    // Exactly one row, the one just added: the server started here must begin without any MO.
    QCOMPARE(t->RowCount(), 1);
    QCOMPARE(t->Get(1, 1), QString("M"));
    // The same names-first layout that the default server uses for zero rows, here used for a
    // result with data.
    QVERIFY(c->lastResponse().body.startsWith("{\"fieldCount\":2,\"values\":[\"ID\",\"Name\","));
    TSQLMO back;
    QVERIFY(c->Retrieve(m.ID, back)); // a read by ID stays one object
    QCOMPARE(back.Name, QString("M"));
}

void TestServerProtocol::demoRegister()
{
    if (TestServer::external())
        QSKIP("seeds a server of its own");
    TestServer demo;
    QString error;
    QVERIFY2(demo.start({QStringLiteral("--seed-demo")}, &error, false), qPrintable(error));
    // the demo accounts of resources/demo/logins.csv
    auto c = newClient(demo);
    QVERIFY2(c->SetUser(QString::fromUtf8("ИВАНОВА"), "DEMO1"), qPrintable(c->lastResponse().describe()));
    // Ends inside the where part on purpose, so that either an order by or a further AND condition
    // can be appended. The 2 is an inline value, and the loop below checks that each row belongs
    // to that MO.
    const QString list = QString::fromUtf8(
        "select r.id, ss, Fam, Im, Ot, Sex, Dr, r.Region, Locality, DateMO, DateKOD, dp.Code as DSPred, r.mo, "
        "MOCreator, DateLSLastNazn, DateLSLastVipis, status  FROM Recs r INNER JOIN MO on r.MO = MO.ID INNER JOIN "
        "Diagnose dp on r.DSPred = dp.id  WHERE r.mo = :(2):");
    auto t = c->ExecuteList(list + " ORDER BY r.id ASC");
    QVERIFY(t);
    QVERIFY(t->RowCount() >= 50);
    for (int row = 1; row <= t->RowCount(); ++row)
        QCOMPARE(t->GetAsInt64(row, t->FieldIndex(u"mo")), 2);
    // every category of the list has patients in the demo MO
    const char* categories[] = {
        "Date(DateKOD) is not null",
        "Date(DateKOD) is null AND Date(DateMO, '+30 day') >= date('now')  AND (status is null or not status in (1, 2))",
        "Date(DateKOD) is null AND Date(DateMO, '+30 day') < date('now')  AND (status is null or not status in (1, 2))",
        "status = 1", "status = 2", "Date(DateKOD) is null AND status in (1, 2)",
        "Date(DateLSLastNazn) is not null", "MOCreator = 15",
    };
    // Date() gives null for an empty text as well as for null, so both count as no date. The 30
    // day limit compares with today: DateMO 2018-01-24 gives 2018-02-23, long past. The category
    // still inside the limit needs a patient whose DateMO is no more than 30 days old on the day
    // of the run, so the demo dates must move with the clock.
    for (const char* condition : categories) {
        auto part = c->ExecuteList(list + " AND " + QString::fromUtf8(condition));
        QVERIFY(part);
        // The condition doubles as the failure message and names the category that came back
        // empty.
        QVERIFY2(part->RowCount() > 0, condition);
    }
    // years from 2015 to this one
    auto years = c->ExecuteList("select distinct r.Created >> 6+6+5+5+4 & 4095 as y from Recs r order by y");
    QVERIFY(years);
    // Sorted by year, so row 1 holds the earliest and the last row the latest.
    QCOMPARE(years->GetAsInteger(1, 0), 2015);
    QCOMPARE(years->GetAsInteger(years->RowCount(), 0), QDate::currentDate().year());
    // the service account of the demo signs in with the shipped default setting
    auto service = newClient(demo);
    QVERIFY(service->SetUser(QString::fromUtf8("АДМИН"), "ketrilon-demo-service"));
    // and, as the demo's accounts file puts it in the Service group, may not run raw statements
    QVERIFY(!service->Execute(QStringLiteral("UPDATE Recs SET Fam = Fam")));
    QCOMPARE(service->lastResponse().status, 400);
}

// Generates a main without a GUI application, so the test needs no display. The .moc file is
// included after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestServerProtocol)
#include "test_server_protocol.moc"
