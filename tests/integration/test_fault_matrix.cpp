// Every kind of request the client makes, under every fault of the network and the server, put
// between the client and a started server by the fault proxy. In each cell: the call ends
// within its time-out, its outcome says what happened (done, outage, refusal, cancel), the
// text the user would read is Russian and carries nothing of the server's or the transport's
// own words, the server holds either all or nothing of a write (seen through a clean service
// client), and the same client's next call works once the fault is gone.
#include "app/blocking.h"
#include "client/connection.h"
#include "client/login.h"
#include "client/options.h"
#include "client/session.h"
#include "fault_proxy.h"
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "register/register_list.h"
#include "register/sql_text.h"
#include "reports/export_texts.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"
#include "register_fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

using namespace ketrilon;

namespace {

enum class Kind {
    Clock,         // GET root/Timestamp of a client that has not yet synchronised
    ServiceSignIn, // the sign-in's first step: the service account's GET root/Auth
    UserLookup,    // the sign-in's look-up of the user under the service account
    UserSignIn,    // the sign-in's last step: the user's own GET root/Auth
    OptionRead,    // an option the server does not hold yet: look-up, then its default added
    OptionWrite,   // an option changed: PUT root/Options/<id>
    ListLoad,      // the register list statement
    Search,        // a search statement ("like")
    RecordFetch,   // GET root/Recs/<id>
    RecordAdd,     // POST root/Recs
    RecordUpdate,  // PUT root/Recs/<id>
    RecordDelete,  // DELETE root/Recs/<id>
    DrugEntries,   // the patient's drug entries (RecsLS rows)
    DrugJoin,      // the drugs joined to a patient (the record fetch's check for entries)
    DrugAdd,       // POST root/RecsLS
    DrugUpdate,    // PUT root/RecsLS/<id>
    DrugDelete,    // DELETE root/RecsLS/<id>
    ExportQuery,   // the register export's statement
    Batch,         // an import batch: PUT root/LS/Batch under the service account
};

const char* kindName(Kind k)
{
    static const char* names[] = {"clock",        "service sign-in", "user look-up", "user sign-in",  "option read",
                                  "option write", "list load",       "search",       "record fetch",  "record add",
                                  "record update", "record delete",  "drug entries", "drug join",     "drug add",
                                  "drug update",  "drug delete",     "export query", "import batch"};
    return names[int(k)];
}

// Faults as the matrix applies them: the proxy's faults, the slow answer twice (beyond the
// time-out and just within it), and the stall ended by the user's cancel.
enum class Cell {
    None, Down, Drop, StallCancelled, SlowBeyond, SlowWithin, ServerError, ExpiredSession, MalformedJson,
    TruncatedBody, LengthTooLong, LengthTooShort, CloseAfterHeaders, LostAnswer
};

const char* cellName(Cell c)
{
    static const char* names[] = {"no fault",          "server down",     "dropped",         "stalled, cancelled",
                                  "slow past time-out", "slow in time",   "server error",    "expired session",
                                  "malformed JSON",    "truncated body",  "length too long", "length too short",
                                  "closed after headers", "answer lost"};
    return names[int(c)];
}

// Short time-outs, so that a cell past them costs a second: the transfer may idle 1 s, the
// whole exchange lasts at most 3 s.
const rest::Timeouts kTimeouts{1000, 1000, 1000};
const int kExchangeDeadlineMs = kTimeouts.connectMs + kTimeouts.sendMs + kTimeouts.receiveMs;
const int kCancelAfterMs = 300;

bool isLogin(Kind k) { return k == Kind::ServiceSignIn || k == Kind::UserLookup || k == Kind::UserSignIn; }

// Whether the call reads the answer's body (a write is judged by its status alone).
bool readsBody(Kind k)
{
    switch (k) {
    case Kind::OptionWrite:
    case Kind::RecordAdd:
    case Kind::RecordUpdate:
    case Kind::RecordDelete:
    case Kind::DrugAdd:
    case Kind::DrugUpdate:
    case Kind::DrugDelete:
        return false;
    default:
        return true;
    }
}

// What the call must report. The sign-in has three outcomes (signed in, refused, unreachable):
// an unreachable server is an outage there, a cancel too (the start-up never cancels).
Outcome expectedOutcome(Kind k, Cell c)
{
    const bool unsignedRequest = k == Kind::Clock || k == Kind::ServiceSignIn || k == Kind::UserSignIn;
    switch (c) {
    case Cell::None:
    case Cell::SlowWithin:
        return Outcome::Done;
    case Cell::StallCancelled:
        return isLogin(k) ? Outcome::Outage : Outcome::Cancelled;
    case Cell::ServerError:
        // a clock that is not a clock, a sign-in the server could not make: not the user's fault
        return k == Kind::Clock || isLogin(k) ? Outcome::Outage : Outcome::Refused;
    case Cell::ExpiredSession:
        // a signed request signs in again and is repeated once; on the sign-in itself the 403
        // is a refusal of the user, of the service account a server that cannot be used
        if (k == Kind::UserSignIn)
            return Outcome::Refused;
        return unsignedRequest ? Outcome::Outage : Outcome::Done;
    case Cell::MalformedJson:
    case Cell::LengthTooShort:
        return readsBody(k) ? Outcome::Outage : Outcome::Done;
    default:
        return Outcome::Outage;
    }
}

// Whether the faulted request reached the server (and so did its work).
bool reachesServer(Cell c)
{
    switch (c) {
    case Cell::Down:
    case Cell::Drop:
    case Cell::StallCancelled:
    case Cell::ServerError:
        return false;
    default:
        return true;
    }
}

const char* outcomeName(Outcome o)
{
    static const char* names[] = {"done", "not found", "outage", "refused", "cancelled"};
    return names[int(o)];
}

Outcome loginOutcome(LoginOutcome o)
{
    switch (o) {
    case LoginOutcome::SignedIn:
        return Outcome::Done;
    case LoginOutcome::Refused:
        return Outcome::Refused;
    case LoginOutcome::Unreachable:
        break;
    }
    return Outcome::Outage;
}

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void proxyMatchesRequests();
    void matrix_data();
    void matrix();
    void expiredSessionWhileTheServerIsDown();

private:
    // The rows a cell works on, made anew for every call through the service client.
    struct Rows
    {
        TID patient = 0;
        TID entry = 0;
        QString marker; // a text unique to the call (with the run's mark)
        QString option; // the name of the call's option
    };
    Rows prepare(Kind k);
    FaultRule ruleFor(Kind k, Cell c, const Rows& rows) const;
    // Runs the call; `result` is set for the calls that return one (all but the sign-in).
    Outcome run(Kind k, TSQLRestClient& client, Session& session, const Rows& rows, bool cancel, RestResult* result);
    // Whether the server holds what the call did (done) or nothing of it (not done); a
    // half-done write, or one done twice, fails.
    void verifyStored(Kind k, const Rows& rows, bool done);
    qint64 count(const QString& sql) { return reg_.Count(sql); }
    TID addPatient(const QString& fam);
    TID addEntry(TID patient, int count);

    RegisterFixture reg_;
    TestServer& server_ = reg_.server;
    std::unique_ptr<TSQLModel>& model_ = reg_.model;
    std::unique_ptr<TestClient>& service_ = reg_.service;
    qint64 mo_ = 0;
    TID drug_ = 0;
    TID listed_ = 0; // a patient the list, the search and the drug queries find
    QString login_;
    QString password_;
    int serial_ = 0;
};

void TestFaultMatrix::initTestCase()
{
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    login_ = reg_.moLogin;
    password_ = reg_.moPassword;
    mo_ = reg_.mo;
    TSQLLS drug;
    drug.Name = reg_.Unique(QString::fromUtf8("МОРФИН МАТРИЦЫ"));
    drug_ = reg_.Add(drug);
    QVERIFY(drug_ > 0);
    listed_ = addPatient(QString::fromUtf8("МАТРИЦЕВ"));
    QVERIFY(listed_ > 0 && addEntry(listed_, 1) > 0);
}

void TestFaultMatrix::cleanupTestCase()
{
    // what the matrix made goes again: its rows carry the run's mark or belong to its patients
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

TID TestFaultMatrix::addPatient(const QString& fam)
{
    TSQLRecs r;
    r.SS = QStringLiteral("%1").arg(10000000000LL + ++serial_);
    r.Fam = reg_.Unique(fam);
    r.Im = QString::fromUtf8("ИМЯ");
    r.Ot = QString::fromUtf8("ОТЧЕСТВО");
    r.Sex = QString::fromUtf8("Ж");
    r.Dr = rest::MakeDateTime(1955, 3, 4);
    r.MO = int(mo_);
    r.DateMO = rest::MakeDateTime(QDate::currentDate());
    return reg_.Add(r);
}

TID TestFaultMatrix::addEntry(TID patient, int count)
{
    TSQLRecsLS e;
    e.DateNazn = rest::MakeDateTime(QDate::currentDate());
    e.Count = count;
    e.Doz = QString::fromUtf8("10 МГ");
    return service_->ManyAdd(e, patient, drug_) ? e.ID : 0;
}

TestFaultMatrix::Rows TestFaultMatrix::prepare(Kind k)
{
    Rows rows;
    rows.marker = reg_.Unique(QString::fromUtf8("МАТРИЦА%1").arg(++serial_));
    rows.option = reg_.Unique(QStringLiteral("Matrix%1").arg(serial_));
    switch (k) {
    case Kind::RecordFetch:
    case Kind::RecordUpdate:
    case Kind::RecordDelete:
    case Kind::DrugAdd:
        rows.patient = addPatient(QString::fromUtf8("МАТРИЦЕВ-") + QString::number(serial_));
        break;
    case Kind::DrugUpdate:
    case Kind::DrugDelete:
        rows.patient = addPatient(QString::fromUtf8("МАТРИЦЕВ-") + QString::number(serial_));
        rows.entry = addEntry(rows.patient, 1);
        break;
    case Kind::OptionWrite: {
        TSQLOptions o;
        o.MO = int(mo_);
        o.Name = rows.option;
        o.Value = QStringLiteral("old");
        reg_.Add(o);
        break;
    }
    default:
        break;
    }
    return rows;
}

FaultRule TestFaultMatrix::ruleFor(Kind k, Cell c, const Rows& rows) const
{
    Fault fault = Fault::None;
    switch (c) {
    case Cell::None: fault = Fault::None; break;
    case Cell::Down: fault = Fault::Down; break;
    case Cell::Drop: fault = Fault::Drop; break;
    case Cell::StallCancelled: fault = Fault::Stall; break;
    case Cell::SlowBeyond:
    case Cell::SlowWithin: fault = Fault::SlowAnswer; break;
    case Cell::ServerError: fault = Fault::ServerError; break;
    case Cell::ExpiredSession: fault = Fault::ExpiredSession; break;
    case Cell::MalformedJson: fault = Fault::MalformedJson; break;
    case Cell::TruncatedBody: fault = Fault::TruncatedBody; break;
    case Cell::LengthTooLong: fault = Fault::LengthTooLong; break;
    case Cell::LengthTooShort: fault = Fault::LengthTooShort; break;
    case Cell::CloseAfterHeaders: fault = Fault::CloseAfterHeaders; break;
    case Cell::LostAnswer: fault = Fault::LostAnswer; break;
    }
    FaultRule r;
    switch (k) {
    case Kind::Clock: r = FaultRule::on("GET root/Timestamp", fault); break;
    case Kind::ServiceSignIn: r = FaultRule::on("GET root/Auth", fault, "UserName=" + rest::UrlEncode(ServiceLogin)); break;
    case Kind::UserLookup: r = FaultRule::on("GET root", fault, "FROM User"); break;
    case Kind::UserSignIn: r = FaultRule::on("GET root/Auth", fault, "UserName=" + rest::UrlEncode(login_)); break;
    case Kind::OptionRead: r = FaultRule::on("GET root", fault, "FROM Options"); break;
    case Kind::OptionWrite: r = FaultRule::on("PUT root/Options/*", fault); break;
    case Kind::ListLoad: r = FaultRule::on("GET root", fault, ListSelect.toUtf8()); break;
    case Kind::Search: r = FaultRule::on("GET root", fault, " like "); break;
    case Kind::RecordFetch: r = FaultRule::on("GET root/Recs/*", fault); break;
    case Kind::RecordAdd: r = FaultRule::on("POST root/Recs", fault); break;
    case Kind::RecordUpdate: r = FaultRule::on("PUT root/Recs/*", fault); break;
    case Kind::RecordDelete: r = FaultRule::on("DELETE root/Recs/*", fault); break;
    case Kind::DrugEntries: r = FaultRule::on("GET root", fault, "FROM RecsLS WHERE"); break;
    case Kind::DrugJoin: r = FaultRule::on("GET root", fault, "FROM LS,RecsLS"); break;
    case Kind::DrugAdd: r = FaultRule::on("POST root/RecsLS", fault); break;
    case Kind::DrugUpdate: r = FaultRule::on("PUT root/RecsLS/*", fault); break;
    case Kind::DrugDelete: r = FaultRule::on("DELETE root/RecsLS/*", fault); break;
    case Kind::ExportQuery: r = FaultRule::on("GET root", fault, "inner join Vrach vm"); break;
    case Kind::Batch: r = FaultRule::on("PUT root/LS/Batch", fault); break;
    }
    Q_UNUSED(rows);
    if (c == Cell::SlowBeyond)
        r.delayMs = kTimeouts.receiveMs * 18 / 10;
    else if (c == Cell::SlowWithin)
        r.delayMs = kTimeouts.receiveMs * 3 / 10;
    else if (c == Cell::ExpiredSession)
        r.times = 1;
    return r;
}

Outcome TestFaultMatrix::run(Kind k, TSQLRestClient& client, Session& session, const Rows& rows, bool cancel,
                             RestResult* result)
{
    QObject scope;
    if (cancel)
        QTimer::singleShot(kCancelAfterMs, &scope, [&client] { client.CancelAll(); });
    auto wait = [&](auto&& task) {
        auto r = WaitFor(std::move(task));
        *result = r;
        return r.outcome();
    };
    switch (k) {
    case Kind::Clock: {
        RestResult r;
        r.response = WaitFor(client.ServerTimestampSynchronize());
        r.ok = client.Connection().isClockSynchronized();
        *result = r;
        return r.outcome();
    }
    case Kind::ServiceSignIn:
    case Kind::UserLookup:
    case Kind::UserSignIn:
        return loginOutcome(WaitFor(Login(session, login_, password_)));
    case Kind::OptionRead: {
        OptionValue v = WaitFor(ReadOptionValue(client, rows.option, 5, mo_));
        *result = v.result;
        return v.result.outcome();
    }
    case Kind::OptionWrite:
        return wait(WriteOption(client, rows.option, QStringLiteral("new"), mo_));
    case Kind::ListLoad:
        return wait(client.ExecuteList(RegisterListStatement(mo_, AllYearsText, -1, DefaultListOrderBy)));
    case Kind::Search: {
        const QString sql = SqlAppendCondition(
            SqlAppendCondition(QStringLiteral("select id  FROM Recs r "),
                               FormatSql(QStringLiteral("fam like ?"), {}, {QString::fromUtf8("МАТРИЦ%")})),
            SqlMOCondition(mo_));
        return wait(client.ExecuteList(sql));
    }
    case Kind::RecordFetch: {
        const Fetched<TSQLRecs> fetched = WaitFor(client.Retrieve<TSQLRecs>(rows.patient));
        *result = fetched.result;
        return fetched.result.outcome();
    }
    case Kind::RecordAdd: {
        TSQLRecs rec;
        rec.Fam = rows.marker;
        rec.Im = QString::fromUtf8("НОВЫЙ");
        rec.MO = int(mo_);
        return wait(client.Add(rec));
    }
    case Kind::RecordUpdate: {
        TSQLRecs rec;
        if (!service_->Retrieve(rows.patient, rec))
            return Outcome::NotFound;
        rec.Fam = rows.marker;
        rec.Im = rows.marker;
        return wait(client.Update(rec, {QStringLiteral("Fam"), QStringLiteral("Im")}));
    }
    case Kind::RecordDelete:
        return wait(client.Delete(TSQLRecs::Info(), rows.patient));
    case Kind::DrugEntries:
        return wait(client.FillPrepare(TSQLRecsLS::Info(), QStringLiteral("Source = ?"), {listed_}));
    case Kind::DrugJoin:
        return wait(client.DestGetJoined(TSQLRecsLS::Info(), TSQLLS::Info(), QStringLiteral("DateNazn is not Null"), listed_));
    case Kind::DrugAdd: {
        TSQLRecsLS e;
        e.DateNazn = rest::MakeDateTime(QDate::currentDate());
        e.Count = 7;
        e.Doz = rows.marker;
        return wait(client.ManyAdd(e, rows.patient, drug_));
    }
    case Kind::DrugUpdate: {
        TSQLRecsLS e;
        if (!service_->Retrieve(rows.entry, e))
            return Outcome::NotFound;
        e.Count = 9;
        e.Doz = rows.marker;
        return wait(client.Update(e, {QStringLiteral("Count"), QStringLiteral("Doz")}));
    }
    case Kind::DrugDelete:
        return wait(client.Delete(TSQLRecsLS::Info(), rows.entry));
    case Kind::ExportQuery:
        return wait(client.ExecuteList(RegisterExportStatement(0, QDate(2015, 1, 1), QDate::currentDate(), mo_)));
    case Kind::Batch: {
        TSQLRestBatch batch(client, &TSQLLS::Info(), 1000);
        for (int i = 1; i <= 3; ++i) {
            TSQLLS ls;
            ls.Name = rows.marker + QStringLiteral("-%1").arg(i);
            batch.Add(ls);
        }
        return wait(client.BatchSend(batch));
    }
    }
    return Outcome::Outage;
}

void TestFaultMatrix::verifyStored(Kind k, const Rows& rows, bool done)
{
    const QString m = QStringLiteral(":('%1'):").arg(rows.marker);
    switch (k) {
    case Kind::OptionRead:
        QCOMPARE(count(FormatSql("SELECT count(*) FROM Options WHERE Name = ?", {rows.option})),
                 done ? 1 : 0);
        break;
    case Kind::OptionWrite: {
        TSQLOptions o;
        QVERIFY(service_->Retrieve(QStringLiteral("Name = ?"), o, {rows.option}));
        QCOMPARE(o.Value, done ? QStringLiteral("new") : QStringLiteral("old"));
        break;
    }
    case Kind::RecordAdd:
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Recs WHERE Fam = ") + m), done ? 1 : 0);
        break;
    case Kind::RecordUpdate: {
        TSQLRecs r;
        QVERIFY(service_->Retrieve(rows.patient, r));
        QCOMPARE(r.Fam == rows.marker, done);
        QCOMPARE(r.Im == rows.marker, done); // both fields or neither
        break;
    }
    case Kind::RecordDelete:
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Recs WHERE ID = %1").arg(rows.patient)), done ? 0 : 1);
        break;
    case Kind::DrugAdd:
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM RecsLS WHERE Doz = ") + m), done ? 1 : 0);
        break;
    case Kind::DrugUpdate: {
        TSQLRecsLS e;
        QVERIFY(service_->Retrieve(rows.entry, e));
        QCOMPARE(e.Doz == rows.marker, done);
        QCOMPARE(e.Count == 9, done);
        break;
    }
    case Kind::DrugDelete:
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM RecsLS WHERE ID = %1").arg(rows.entry)), done ? 0 : 1);
        break;
    case Kind::Batch:
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM LS WHERE Name LIKE :('%1-%'):").arg(rows.marker)),
                 done ? 3 : 0);
        break;
    default:
        break; // a read changes nothing
    }
}

void TestFaultMatrix::proxyMatchesRequests()
{
    // the rules pick requests by method, path and content; a path's '*' stops at '/'
    FaultProxy proxy(server_.host, server_.port.toUShort());
    TestClient client(*model_, server_.host, proxy.portText());
    client.SetTimeouts(kTimeouts);
    QVERIFY(client.SetUser(login_, password_));
    proxy.addFault("GET root/Recs/*", Fault::ServerError);
    proxy.addFault("GET root", Fault::ServerError, "FROM Options");
    TSQLRecs rec;
    QVERIFY(!client.Retrieve(listed_, rec));
    QCOMPARE(client.lastResponse().status, 500);
    QVERIFY(client.Request("GET", "root/Recs/" + QByteArray::number(listed_) + "/Data").status != 500);
    QVERIFY(client.ExecuteList(QStringLiteral("SELECT ID FROM MO")));
    QVERIFY(!client.ExecuteList(QStringLiteral("SELECT ID FROM Options")));
    QCOMPARE(proxy.hits(), 2);
    proxy.clearFaults();
    QVERIFY(client.Retrieve(listed_, rec));
    // a rule that ends after its count
    FaultRule once = FaultRule::on("GET root/Recs/*", Fault::ServerError);
    once.times = 1;
    proxy.addRule(once);
    QVERIFY(!client.Retrieve(listed_, rec));
    QVERIFY(client.Retrieve(listed_, rec));
}

void TestFaultMatrix::matrix_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("cell");
    for (int k = 0; k <= int(Kind::Batch); ++k)
        for (int c = 0; c <= int(Cell::LostAnswer); ++c)
            QTest::addRow("%s / %s", kindName(Kind(k)), cellName(Cell(c))) << k << c;
}

void TestFaultMatrix::matrix()
{
    QFETCH(int, kind);
    QFETCH(int, cell);
    const Kind k = Kind(kind);
    const Cell c = Cell(cell);

    FaultProxy proxy(server_.host, server_.port.toUShort());
    Session session;
    session.Model = CreateModel();
    session.Client = std::make_unique<TSQLRestClient>(*session.Model, server_.host, proxy.portText());
    TSQLRestClient& client = *session.Client;
    client.SetTimeouts(kTimeouts);
    if (k == Kind::Batch)
        QVERIFY(WaitFor(client.SetUser(server_.adminLogin, server_.adminPassword)).isSuccess()); // an import batch: the administrator
    else if (k != Kind::Clock && !isLogin(k))
        QVERIFY(WaitFor(client.SetUser(login_, password_)).isSuccess());

    const Rows rows = prepare(k);
    proxy.addRule(ruleFor(k, c, rows));
    RestResult result;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = run(k, client, session, rows, c == Cell::StallCancelled, &result);
    const qint64 elapsed = clock.elapsed();

    // it says what happened
    const Outcome expected = expectedOutcome(k, c);
    QVERIFY2(outcome == expected, qPrintable(QStringLiteral("%1, expected %2 (%3)")
                                                 .arg(outcomeName(outcome), outcomeName(expected),
                                                      result.response.describe())));
    if (c != Cell::None)
        QVERIFY2(proxy.hits() > 0, "the fault met no request");
    // within its time-out: one exchange past the deadline at most, and a sign-in's few fast ones
    QVERIFY2(elapsed < kExchangeDeadlineMs + 2000, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    // in the user's words
    if (!isLogin(k)) {
        const QString text = OutcomeText(result);
        QCOMPARE(text.isEmpty(), outcome == Outcome::Done || outcome == Outcome::Cancelled);
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        QVERIFY2(!text.contains(latin), qPrintable(text));
        if (!text.isEmpty()) {
            QVERIFY(!result.response.transportError.isEmpty() ? !text.contains(result.response.transportError) : true);
            QVERIFY(result.response.errorText.isEmpty() || !text.contains(result.response.errorText));
        }
    }
    // the server holds the whole write or nothing of it, and never twice
    QTest::qWait(50); // a write whose answer the client gave up on has had its time
    // reads that write (an option's default) write only once they have read; writes are done
    // once they reach the server, whatever becomes of the answer
    const bool stored = k == Kind::OptionRead ? expected == Outcome::Done : reachesServer(c);
    verifyStored(k, rows, stored);
    if (QTest::currentTestFailed())
        return;

    // the same client works again once the fault is gone
    proxy.clearFaults();
    const Rows again = prepare(k);
    RestResult next;
    const Outcome after = run(k, client, session, again, false, &next);
    QVERIFY2(after == Outcome::Done,
             qPrintable(QStringLiteral("the next call: %1 (%2)").arg(outcomeName(after), next.response.describe())));
    verifyStored(k, again, true);
}

void TestFaultMatrix::expiredSessionWhileTheServerIsDown()
{
    // the session expires, and the new sign-in finds no server: an outage, not a refusal, and
    // the account is kept, so that the next call signs in again once the server is back
    FaultProxy proxy(server_.host, server_.port.toUShort());
    TSQLRestClient client(*model_, server_.host, proxy.portText());
    client.SetTimeouts(kTimeouts);
    QVERIFY(WaitFor(client.SetUser(login_, password_)).isSuccess());
    FaultRule expired = FaultRule::on("GET root/Recs/*", Fault::ExpiredSession);
    expired.times = 1;
    proxy.addRule(expired);
    proxy.addFault("GET root/Auth", Fault::Down);
    const RestResult during = WaitFor(client.Retrieve<TSQLRecs>(listed_)).result;
    QCOMPARE(int(during.outcome()), int(Outcome::Outage));
    // the server is back, and has forgotten the session by now
    proxy.clearFaults();
    proxy.addRule(expired);
    const Fetched<TSQLRecs> after = WaitFor(client.Retrieve<TSQLRecs>(listed_));
    QVERIFY2(after.result.ok, qPrintable(after.result.response.describe()));
    QCOMPARE(after.record.ID, listed_);
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "test_fault_matrix.moc"
