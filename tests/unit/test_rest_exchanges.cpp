// The client's requests for every exchange kind of the captures, answered by a loopback
// responder that checks method, target (with a valid signature) and body and replies with the
// recorded answer.
#include "client/outcome_text.h"
#include "loopback_responder.h"
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "platform/rest/timelog.h"
#include "sample_batch.h"
#include "test_client.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>
#include <deque>

using namespace ketrilon;

using namespace rest;

namespace {

// The non-Latin name makes every sign-in pass through UTF-8 and percent-encoding; the sign-out
// target expected further down spells out the same name as %D0%90 and so on.
const QString kLogin = QString::fromUtf8("АДМИН");
const QString kPassword = QStringLiteral("peer-svc-2024");
const QByteArray kNonce = "113dbe82a417c46bc24983248ceb90490b0cf29d44f2211b3d3a3450b97b7e91";
// The decimal number before the plus is the session id, which both the signature check and the
// sign-in test use as 838326294. The whole text goes into SessionPrivateKey, so "result" in
// kAuthAnswer must repeat it exactly, or client and responder derive different keys and signatures
// stop matching.
const QByteArray kSessionKey = "838326294+B72B361BE419B58AC0C06E636415FAB66A6DCE004C838577396A434BE35484AE";
const QByteArray kAuthAnswer =
    QString::fromUtf8("{\"result\":\"838326294+B72B361BE419B58AC0C06E636415FAB66A6DCE004C838577396A4"
                      "34BE35484AE\",\"logonid\":4,\"logonname\":\"АДМИН\",\"logondisplay\":\"Service "
                      "account\",\"logongroup\":1,\"timeout\":10,\"server\":\"regserver\",\"version\":\"\"}")
        .toUtf8();
// Sent for a missing or wrong signature and for a simulated expired session. The client tests
// compare its errorText literally, so the wording must stay in step with them.
const QByteArray kForbiddenSignature =
    "{\r\n\"errorCode\":403,\r\n\"errorText\":\"Authentication Failed: Invalid signature (0)\"\r\n}";

// One expected request and its answer.
struct Exchange
{
    QByteArray method;
    QByteArray target; // without the signature
    QByteArray body;   // expected body; Created/Modified numbers are normalised before comparing
    LoopbackReply reply;
};

// Builds a reply with the usual headers; despite the name it also makes the error answers when
// given another status. Tests that create a record prepend a Location header to the list set here.
LoopbackReply ok(const QByteArray& body = {}, int status = 200, const QByteArray& reason = "OK")
{
    LoopbackReply r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    r.headers = {{"Server-InternalState", "51"},
                 {"Content-Type", "application/json; charset=UTF-8"},
                 {"Accept-Encoding", "synlz,gzip"}};
    return r;
}

// A register server stand-in that plays a script of exchanges after checking sign-in and
// signatures exactly as the real server does.
class ScriptedServer
{
public:
    // The handler captures this, so the object must stay at one address while the responder lives;
    // the test class holds it through a unique_ptr.
    ScriptedServer()
        : responder_([this](const LoopbackRequest& r) { return handle(r); })
    {
    }

    // Exchanges are matched strictly in the order they were added. Sign-in, clock and ping
    // requests are answered outside the script and must not be queued here.
    void expect(Exchange e) { script_.push_back(std::move(e)); }
    QString port() const { return responder_.portText(); }
    // True when each queued exchange has been consumed. It says nothing about whether they
    // matched; mismatches are collected in failures.
    bool finished() const { return script_.empty(); }
    // Mismatches are gathered here rather than asserted in the handler, and cleanup() turns a
    // non-empty list into a test failure.
    QStringList failures;
    // Counts sign-in attempts that carried a password proof, whether accepted or not; the first
    // step, which only fetches the nonce, is not counted.
    int authCount = 0;
    int refuseNextSigned = 0; // refuse this many signed requests with 403 (an expired session)
    bool wrongPassword = false;
    QList<QByteArray> acceptEncodings;

private:
    LoopbackReply handle(const LoopbackRequest& req)
    {
        acceptEncodings << req.headers.value("accept-encoding");
        // The clock request is answered ahead of the session checks, because a client asks for the
        // time before it has signed in. The reply body is the bare TimeLog number.
        if (req.target.compare("root/Timestamp", Qt::CaseInsensitive) == 0 ||
            req.target.startsWith("root/Timestamp?")) {
            LoopbackReply r = ok(QByteArray::number(TimeLogFromDateTime(QDateTime::currentDateTimeUtc())));
            return r;
        }
        // Sign-in and sign-out share this path. Only sign-out carries a signature, so its absence
        // selects the two-step sign-in here and a signed request falls through to the checks
        // below. The 10 skipped by mid() is the length of "root/Auth?".
        if (req.target.startsWith("root/Auth?") && !req.target.contains("session_signature=")) {
            const QUrlQuery q(QString::fromLatin1(req.target.mid(10)));
            const QString user = UrlDecode(q.queryItemValue("UserName", QUrl::FullyEncoded).toLatin1());
            if (user != kLogin) {
                failures << "unexpected user " + user;
                return ok(kForbiddenSignature, 403, "Forbidden");
            }
            // First step: without a Password the client is only asking for the server nonce, which
            // it must mix into the proof of the second step.
            if (!q.hasQueryItem("Password"))
                return ok("{\"result\":\"" + kNonce + "\"}");
            ++authCount;
            const QByteArray clientNonce = q.queryItemValue("ClientNonce").toLatin1();
            // The proof is computed again from the same inputs the client had: realm, server
            // nonce, client nonce, login and password hash. The password itself does not travel,
            // so a different password shows up only as a different proof.
            const QByteArray proof = PasswordProof("root", kNonce, clientNonce, kLogin, PasswordHashHexa(kPassword));
            if (wrongPassword || q.queryItemValue("Password").toLatin1() != proof)
                return ok("{\r\n\"errorCode\":403,\r\n\"errorText\":\"Authentication Failed: Invalid password (3)\"\r\n}",
                          403, "Forbidden");
            if (clientNonce.size() != 64)
                failures << "client nonce of " + QString::number(clientNonce.size()) + " digits";
            signedIn_ = true;
            return ok(kAuthAnswer);
        }
        // everything else must carry a valid signature, last in the target
        const int at = req.target.indexOf("session_signature=");
        // Before a successful sign-in, and after a sign-out, even a well-formed signature is
        // refused.
        if (at < 0 || !signedIn_)
            return ok(kForbiddenSignature, 403, "Forbidden");
        // Dropping one more character removes the ? or & in front of the signature, leaving the
        // exact text the client signed. The 18 in the next line is the length of
        // "session_signature=".
        const QByteArray url = req.target.left(at - 1);
        const QByteArray sig = req.target.mid(at + 18);
        const quint32 key = SessionPrivateKey(kSessionKey, PasswordHashHexa(kPassword));
        // A signature is 24 hex digits, and digits 8 to 15 hold the client's tick. The responder
        // reads the tick back and signs the url with it, so the two sides need no common clock for
        // the comparison.
        const quint32 tick = sig.mid(8, 8).toUInt(nullptr, 16);
        if (sig.size() != 24 || sig != SignatureValue(838326294u, key, tick, url)) {
            failures << "bad signature on " + QString::fromLatin1(url);
            return ok(kForbiddenSignature, 403, "Forbidden");
        }
        // A little backward movement is tolerated: after a tick of 1000, 980 still passes and 979
        // is recorded as a failure. The request is answered either way.
        if (tick + 20 < lastTick_)
            failures << "tick went back";
        lastTick_ = qMax(lastTick_, tick);
        // Refusal comes after the signature proved valid but before the script is touched, so the
        // expected exchange stays queued for the client's repeated request.
        if (refuseNextSigned > 0) {
            --refuseNextSigned;
            return ok(kForbiddenSignature, 403, "Forbidden");
        }
        if (url.startsWith("root/Auth?")) { // sign-out, also when the client goes away
            signedIn_ = false;
            if (url != "root/Auth?UserName=%D0%90%D0%94%D0%9C%D0%98%D0%9D&Session=838326294")
                failures << "bad sign-out " + QString::fromLatin1(url);
            // A sign-out is compared with the script only when it is the next expected exchange.
            // Otherwise it gets a plain 200, so tests need not queue the one sent when their
            // client is destroyed.
            if (script_.empty() || script_.front().target != url)
                return ok();
        }
        // Keep-alive pings depend on timing, so they are answered without consuming the script.
        // They still need a valid signature and count against refuseNextSigned.
        if (url == "root/CacheFlush/_ping_")
            return ok("{\"count\":0}");
        if (script_.empty()) {
            failures << "unexpected " + QString::fromLatin1(req.method + ' ' + url);
            return ok({}, 400, "Bad Request");
        }
        Exchange e = script_.front();
        // The exchange is removed before it is compared, so a mismatch is recorded once and the
        // following requests still line up with their own entries.
        script_.pop_front();
        static const QRegularExpression times("(\"(Created|Modified)\":)\\d+");
        QString body = QString::fromUtf8(req.body);
        // The replacement reads as group 1 followed by the digits 136010576632. Qt would take a
        // two-digit reference \11 only if the pattern had eleven groups, so "Modified":5 becomes
        // "Modified":136010576632. Expected bodies must contain this same number.
        body.replace(times, "\\1136010576632");
        if (req.method != e.method || url != e.target || body.toUtf8() != e.body)
            failures << QString::fromUtf8("expected %1 %2 [%3], got %4 %5 [%6]")
                            .arg(QString::fromLatin1(e.method), QString::fromLatin1(e.target),
                                 QString::fromUtf8(e.body), QString::fromLatin1(req.method),
                                 QString::fromLatin1(url), body);
        // Compression is applied only if this request offered it, as HTTP content negotiation
        // requires. Only the local copy of the reply is changed.
        if (e.reply.gzip && !req.headers.value("accept-encoding").contains("gzip"))
            e.reply.gzip = false;
        return e.reply;
    }

    LoopbackResponder responder_;
    std::deque<Exchange> script_;
    bool signedIn_ = false;
    // Highest tick accepted so far, so one late request does not lower the mark for those after
    // it.
    quint32 lastTick_ = 0;
};

} // namespace

// QtTest calls init() and cleanup() around each test function, and around each data row of
// outcomeWords(), so no session, script or failure list carries over from one test to the next.
class TestRestExchanges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void signInQueryAndSignOut();
    void retrieveByWhereBothLayouts();
    void recordWrites();
    void pivotExchanges();
    void deleteWithBlobAndNotFound();
    void batchAndExecute();
    void wrongPasswordLeavesNoSession();
    void unsignedRequestIsRefused();
    void newSignInAfterRefusedSignature();
    void gzipAnswersAreDecoded();
    void transportFailuresAreKeptApart();
    void heartbeatPeriod();
    void outcomeWords_data();
    void outcomeWords();

private:
    // The client is built on the model and the server's port, so it is declared last and destroyed
    // first.
    std::unique_ptr<TSQLModel> model_;
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<TestClient> client_;
};

void TestRestExchanges::init()
{
    model_ = CreateModel();
    server_ = std::make_unique<ScriptedServer>();
    // The port is known only once the responder exists, so the server has to be created before the
    // client.
    client_ = std::make_unique<TestClient>(*model_, "127.0.0.1", server_->port());
    client_->SetTimeouts({5000, 5000, 5000});
}

void TestRestExchanges::cleanup()
{
    // The client goes first so that whatever it sends on destruction is still answered and
    // checked. When the check below fails, QVERIFY2 returns at once and the old server is replaced
    // by the next init().
    client_.reset();
    QVERIFY2(server_->failures.isEmpty(), qPrintable(server_->failures.join("\n")));
    server_.reset();
}

void TestRestExchanges::signInQueryAndSignOut()
{
    QVERIFY(client_->SetUser(kLogin, kPassword));
    QCOMPARE(client_->Connection().session().id, 838326294u);
    QCOMPARE(client_->Connection().session().timeoutMinutes, 10);
    QCOMPARE(client_->Connection().session().logonName, kLogin);

    // Queries travel as a GET on "root" with the SQL in the body. FormatSql turns ? with 15 into
    // :(15):, the inline form expected here.
    server_->expect({"GET", "root", "select r.id, ss, Fam FROM Recs r WHERE r.mo = :(15):",
                     ok(QString::fromUtf8("[{\"ID\":1,\"SS\":\"123-456-781 01\",\"Fam\":\"Смирнов\"},"
                                          "{\"ID\":2,\"SS\":\"123-456-782 02\",\"Fam\":\"Орлова\"}]\n")
                            .toUtf8())});
    auto t = client_->ExecuteList(FormatSql("select r.id, ss, Fam FROM Recs r WHERE r.mo = ?", {15}));
    QVERIFY(t);
    QCOMPARE(t->RowCount(), 2);
    // Rows count from 1, so row 2 is the second record. The field is asked for as "fam" although
    // the answer spells it "Fam", so the lookup has to ignore case.
    QCOMPARE(t->Get(2, t->FieldIndex(u"fam")), QString::fromUtf8("Орлова"));

    server_->expect({"GET", "root/Auth?UserName=%D0%90%D0%94%D0%9C%D0%98%D0%9D&Session=838326294", "", ok()});
    client_->SessionClose();
    QVERIFY(!client_->HasSession());
    QVERIFY(server_->finished());
}

void TestRestExchanges::retrieveByWhereBothLayouts()
{
    QVERIFY(client_->SetUser(kLogin, kPassword));
    // The where clause given to Retrieve is expanded into the full field list and closed with
    // LIMIT 1. Text parameters are quoted inside the marks, as in :('ivanova'):, and numbers are
    // not, as in :(1):.
    const QByteArray userSelect =
        "SELECT ID,LogonName,DisplayName,PasswordHashHexa,GroupRights,MO,Role,MOReadOnly,DateB,DateE "
        "FROM User WHERE LogonName = :('%1'): and Role = :(1): and Date(DateE) is Null LIMIT 1";
    server_->expect({"GET", "root", QByteArray(userSelect).replace("%1", "ivanova"),
                     ok(QString::fromUtf8("[{\"ID\":5,\"LogonName\":\"ivanova\",\"DisplayName\":\"Иванова И.И.\","
                                          "\"PasswordHashHexa\":\"e32f2aa196ba1ef2a0dc296ad6f182ccd28f613678a6e5b7d6277f925754802c\","
                                          "\"GroupRights\":3,\"MO\":15,\"Role\":1,\"MOReadOnly\":0,\"DateB\":\"2016-01-01\",\"DateE\":\"\"}]\n")
                            .toUtf8())});
    TSQLUser user;
    QVERIFY(client_->Retrieve("LogonName = ? and Role = ? and Date(DateE) is Null", user, {"ivanova", int(urMO)}));
    QCOMPARE(user.ID, TID(5));
    QCOMPARE(user.MO, TID(15));
    QCOMPARE(user.DisplayName, QString::fromUtf8("Иванова И.И."));

    // zero rows always come in the names-only layout
    server_->expect({"GET", "root", QByteArray(userSelect).replace("%1", "petrov"),
                     ok("{\"fieldCount\":10,\"values\":[\"ID\",\"LogonName\",\"DisplayName\",\"PasswordHashHexa\","
                        "\"GroupRights\",\"MO\",\"Role\",\"MOReadOnly\",\"DateB\",\"DateE\"],\"rowCount\":0}\n")});
    QVERIFY(!client_->Retrieve("LogonName = ? and Role = ? and Date(DateE) is Null", user, {"petrov", int(urMO)}));
    // The record still held ID 5 from the first query; an unsuccessful Retrieve must clear it so
    // that no stale values are taken for a result.
    QCOMPARE(user.ID, TID(0));
    QVERIFY(user.LogonName.isEmpty());

    // the non-expanded layout of a server with NoAJAXJSON
    server_->expect({"GET", "root", "SELECT ID,MO,Name,Value FROM Options WHERE Name = :('version'): and MO = :(0): LIMIT 1",
                     ok("{\"fieldCount\":4,\"values\":[\"ID\",\"MO\",\"Name\",\"Value\",1,0,\"version\",\"1.0.0.0\"],\"rowCount\":1}\n")});
    TSQLOptions option;
    QVERIFY(client_->Retrieve("Name = ? and MO = ?", option, {"version", 0}));
    QCOMPARE(option.Value, QString("1.0.0.0"));

    server_->expect({"GET", "root", "SELECT ID,MO,Fam,Im,Ot,Spec FROM Vrach WHERE MO = :(15): order by fam, substr(im, 1), substr(ot, 1)",
                     ok(QString::fromUtf8("[{\"ID\":1,\"MO\":15,\"Fam\":\"Сидоров\",\"Im\":\"Семён\",\"Ot\":\"Петрович\",\"Spec\":\"терапевт\"}]\n").toUtf8())});
    // Unlike Retrieve, this adds no LIMIT, and the order by part passes through behind the where
    // clause unchanged.
    auto doctors = client_->FillPrepare(TSQLVrach::Info(), "MO = ? order by fam, substr(im, 1), substr(ot, 1)", {15});
    QVERIFY(doctors);
    QCOMPARE(doctors->RowCount(), 1);
    TSQLVrach v;
    TestClient::FillRow(*doctors, 1, v);
    QCOMPARE(v.Im, QString::fromUtf8("Семён"));
}

void TestRestExchanges::recordWrites()
{
    QVERIFY(client_->SetUser(kLogin, kPassword));
    TSQLRecs r;
    r.SS = "111-222-333 44";
    r.Fam = QString::fromUtf8("Удаляемый");
    r.MO = 15;
    r.Dr = MakeDateTime(1960, 5, 17);
    // Taken before Add() stamps the record, so both times are still 0 here. They are set to the
    // number the responder substitutes, which makes the two bodies comparable.
    const QByteArray addBody = r.GetJSONValuesForAdd().replace("\"Created\":0,\"Modified\":0",
                                                               "\"Created\":136010576632,\"Modified\":136010576632");
    LoopbackReply created = ok({}, 201, "Created");
    // The body of a 201 answer is empty, so the new ID can only come from this header: "Recs/3"
    // yields 3.
    created.headers.prepend({"Location", "Recs/3"});
    server_->expect({"POST", "root/Recs", addBody, created});
    QCOMPARE(client_->Add(r), TID(3));
    QCOMPARE(r.ID, TID(3));
    // the creation time is the server's time learnt at the clock request
    const QDateTime created_at = TimeLogToDateTime(r.Created);
    QVERIFY(qAbs(created_at.secsTo(MakeDateTime(QDateTime::currentDateTimeUtc().date(),
                                                QDateTime::currentDateTimeUtc().time()))) < 5);

    server_->expect({"GET", "root/Recs/3", "",
                     ok(QByteArray("{\"ID\":3,") + addBody.mid(1))});
    TSQLRecs back;
    QVERIFY(client_->Retrieve(3, back));
    QCOMPARE(back.Fam, r.Fam);
    QCOMPARE(back.Dr, r.Dr);

    back.Stad = "II";
    QByteArray updateBody = back.GetJSONValuesForUpdate();
    updateBody.replace(QRegularExpression("\"Modified\":\\d+").pattern().toLatin1(), "");
    server_->expect({"PUT", "root/Recs/3",
                     QString::fromUtf8(back.GetJSONValuesForUpdate())
                         .replace(QRegularExpression("(\"Modified\":)\\d+"), "\\1136010576632")
                         .toUtf8(),
                     ok()});
    QVERIFY(client_->Update(back));

    back.DateLSLastNazn = MakeDateTime(2018, 2, 5);
    // Naming fields restricts the body to them, yet Modified is sent as well. A date at midnight
    // is written without a time part.
    server_->expect({"PUT", "root/Recs/3", "{\"Modified\":136010576632,\"DateLSLastNazn\":\"2018-02-05\"}", ok()});
    QVERIFY(client_->Update(back, {"DateLSLastNazn"}));

    // a refused write is false, with the server's reason kept apart
    server_->expect({"PUT", "root/Recs/3", "{\"Modified\":136010576632,\"DateLSLastNazn\":\"2018-02-05\"}",
                     ok("{\r\n\"errorCode\":400,\r\n\"errorText\":\"Bad Request\"\r\n}", 400, "Bad Request")});
    QVERIFY(!client_->Update(back, {"DateLSLastNazn"}));
    // The HTTP status and the errorCode from the JSON body are kept as separate values; here both
    // happen to be 400.
    QCOMPARE(client_->lastResponse().status, 400);
    QCOMPARE(client_->lastResponse().errorCode, 400);
    QCOMPARE(client_->lastResponse().errorText, QString("Bad Request"));

    TSQLRecs unsaved;
    QVERIFY(!client_->Update(unsaved)); // ID 0 sends nothing
    // An unwanted request would not show here, since the script is empty anyway; it would land in
    // failures and be reported by cleanup().
    QVERIFY(server_->finished());
}

void TestRestExchanges::pivotExchanges()
{
    QVERIFY(client_->SetUser(kLogin, kPassword));
    TSQLRecsLS p;
    p.DateNazn = MakeDateTime(2018, 2, 5);
    p.DateOkon = MakeDateTime(2018, 3, 5);
    p.Count = 30;
    p.Doz = QString::fromUtf8("20 мг");
    LoopbackReply created = ok({}, 201, "Created");
    created.headers.prepend({"Location", "RecsLS/1"});
    server_->expect({"POST", "root/RecsLS",
                     QString::fromUtf8("{\"Source\":3,\"Dest\":1,\"DateNazn\":\"2018-02-05\",\"DateOkon\":\"2018-03-05\","
                                       "\"Count\":30,\"Doz\":\"20 мг\",\"DateVipis\":\"\",\"Comment\":\"\"}")
                         .toUtf8(),
                     created});
    // Source and Dest are not set on the record beforehand: ManyAdd puts 3 and 1 into the body,
    // and p.ID is then read from the Location header.
    QVERIFY(client_->ManyAdd(p, 3, 1));
    QCOMPARE(p.ID, TID(1));

    server_->expect({"GET", "root",
                     "SELECT ID,Source,Dest,DateNazn,DateOkon,Count,Doz,DateVipis,Comment FROM RecsLS WHERE "
                     "Source=:(3): AND Dest=:(1): AND DateVipis = :(''): LIMIT 1",
                     ok(QString::fromUtf8("[{\"ID\":1,\"Source\":3,\"Dest\":1,\"DateNazn\":\"2018-02-05\",\"DateOkon\":"
                                          "\"2018-03-05\",\"Count\":30,\"Doz\":\"20 мг\",\"DateVipis\":\"\",\"Comment\":\"\"}]\n")
                            .toUtf8())});
    TSQLRecsLS pair;
    // Two kinds of placeholder are filled from two lists: each % takes the next value of the last
    // list, 3 and then 1, while ? takes the empty text from the first and becomes :(''):.
    QVERIFY(client_->Retrieve("Source=:(%): AND Dest=:(%): AND DateVipis = ?", pair, {QString("")}, {3, 1}));
    QCOMPARE(pair.Count, 30);

    // With a plain condition the source ID is written directly, Source=3. In the next call the
    // condition already holds an inline parameter, and the ID is then wrapped too, Source=:(4):.
    server_->expect({"GET", "root",
                     "SELECT LS.RowID FROM LS,RecsLS WHERE RecsLS.Source=3 AND RecsLS.Dest=LS.RowID AND DateNazn is not Null",
                     ok("[{\"ID\":1}]\n")});
    std::vector<TID> ids;
    QVERIFY(client_->DestGetJoined(TSQLRecsLS::Info(), TSQLLS::Info(), "DateNazn is not Null", 3, ids));
    QCOMPARE(ids, std::vector<TID>{1});

    server_->expect({"GET", "root",
                     "SELECT LS.RowID FROM LS,RecsLS WHERE RecsLS.Source=:(4): AND RecsLS.Dest=LS.RowID AND Count=:(3):",
                     ok("{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n")});
    QVERIFY(!client_->DestGetJoined(TSQLRecsLS::Info(), TSQLLS::Info(), FormatSql("Count=?", {3}), 4, ids));
    // The vector still held 1 from the call before, so an empty result must clear it as well as
    // return false.
    QVERIFY(ids.empty());

    server_->expect({"GET", "root",
                     "select r.ID, Date(r.DateNazn), Date(r.DateOkon), ls.Name, Doz, Count from RecsLS r inner join ls on "
                     "r.Dest = ls.ID  where r.Source = :(3): and DateVipis = :(''):",
                     ok(QString::fromUtf8("[{\"ID\":1,\"Date(r.DateNazn)\":\"2018-02-05\",\"Date(r.DateOkon)\":\"2018-03-05\","
                                          "\"Name\":\"Тамоксифен\",\"Doz\":\"20 мг\",\"Count\":30}]\n")
                            .toUtf8())});
    auto t = client_->ExecuteList(FormatSql("select r.ID, Date(r.DateNazn), Date(r.DateOkon), ls.Name, Doz, Count from "
                                            "RecsLS r inner join ls on r.Dest = ls.ID  where r.Source = ? and DateVipis = ?",
                                            {3, QString("")}));
    QVERIFY(t);
    // An expression without an alias is found under its full text, just as the server names the
    // column.
    QCOMPARE(t->Get(1, t->FieldIndex(u"Date(r.DateNazn)")), QString("2018-02-05"));
}

void TestRestExchanges::deleteWithBlobAndNotFound()
{
    QVERIFY(client_->SetUser(kLogin, kPassword));
    server_->expect({"DELETE", "root/Recs/4/blob", "", ok()});
    // CallBack returns the HTTP status itself and appends the method name to the table and ID,
    // giving Recs/4/blob.
    QCOMPARE(client_->CallBack("DELETE", "blob", TSQLRecs::Info(), 4), 200);
    server_->expect({"DELETE", "root/Recs/4", "", ok()});
    QVERIFY(client_->Delete(TSQLRecs::Info(), 4));
    server_->expect({"GET", "root/Recs/4", "",
                     ok("{\r\n\"errorCode\":404,\r\n\"errorText\":\"Not Found\"\r\n}", 404, "Not Found")});
    TSQLRecs gone;
    // A leftover value is planted so that the checks below prove the 404 really cleared the
    // record.
    gone.Fam = "stale";
    QVERIFY(!client_->Retrieve(4, gone));
    QCOMPARE(gone.ID, TID(0));
    QVERIFY(gone.Fam.isEmpty());
    QCOMPARE(client_->lastResponse().errorCode, 404);
    QVERIFY(!client_->Retrieve(0, gone)); // nothing sent for ID 0
    QVERIFY(server_->finished());
}

void TestRestExchanges::batchAndExecute()
{
    QVERIFY(client_->SetUser(kLogin, kPassword));
    TSQLRestBatch batch(*client_, &TSQLPodtv::Info());
    // The batch has to be filled before its Body() is copied into the expectation. The returned
    // record is used for the separate update batch below.
    TSQLPodtv u = FillSampleImportBatch(batch);
    server_->expect({"PUT", "root/Podtv/Batch", batch.Body(), ok("[3,4,5,200]")});
    std::vector<qint64> results;
    QCOMPARE(client_->BatchSend(batch, &results), 200);
    QCOMPARE(results, (std::vector<qint64>{3, 4, 5, 200}));

    TSQLRestBatch updates(*client_, &TSQLPodtv::Info());
    updates.Update(u);
    // The server may answer with the text "OK" in place of a number; the client reports it as 200.
    // The results vector is replaced, not appended to.
    server_->expect({"PUT", "root/Podtv/Batch", updates.Body(), ok("[\"OK\"]")});
    QCOMPARE(client_->BatchSend(updates, &results), 200);
    QCOMPARE(results, std::vector<qint64>{200});

    TSQLRestBatch empty(*client_, &TSQLPodtv::Info());
    QCOMPARE(client_->BatchSend(empty, &results), 200); // nothing sent

    server_->expect({"POST", "root", "update Options set Value='1.0.0.0' where Name='version' and MO=0", ok()});
    QVERIFY(client_->Execute("update Options set Value='1.0.0.0' where Name='version' and MO=0"));
    // This 403 concerns rights, not the signature. Only one exchange is queued, so a client that
    // signed in again and repeated the statement would meet an empty script and leave a recorded
    // failure.
    server_->expect({"POST", "root", "drop table Recs", ok("{\r\n\"errorCode\":403,\r\n\"errorText\":\"Forbidden\"\r\n}", 403, "Forbidden")});
    server_->refuseNextSigned = 0;
    QVERIFY(!client_->Execute("drop table Recs"));
    QVERIFY(server_->finished());
}

void TestRestExchanges::wrongPasswordLeavesNoSession()
{
    // The server still hands out its nonce; the attempt fails in the second step, where the proof
    // built from another password does not match.
    QVERIFY(!client_->SetUser(kLogin, "wrong"));
    QVERIFY(!client_->HasSession());
    QCOMPARE(client_->lastResponse().status, 403);
    QCOMPARE(client_->lastResponse().errorText, QString("Authentication Failed: Invalid password (3)"));
}

void TestRestExchanges::unsignedRequestIsRefused()
{
    // No SetUser comes first, so the request goes out without a signature and is refused before
    // the script is looked at.
    auto t = client_->ExecuteList("select r.id, ss, Fam FROM Recs r WHERE r.mo = :(15):");
    QVERIFY(!t);
    QCOMPARE(client_->lastResponse().status, 403);
    QCOMPARE(client_->lastResponse().errorText, QString("Authentication Failed: Invalid signature (0)"));
}

void TestRestExchanges::newSignInAfterRefusedSignature()
{
    QVERIFY(client_->SetUser(kLogin, kPassword));
    QCOMPARE(server_->authCount, 1);
    // The first select is refused and leaves the script alone, the client signs in again, which
    // raises authCount to 2, and the repeated select consumes the entry.
    server_->refuseNextSigned = 1;
    server_->expect({"GET", "root", "select 1", ok("[{\"1\":1}]\n")});
    auto t = client_->ExecuteList("select 1");
    QVERIFY(t);
    QCOMPARE(server_->authCount, 2);
    QVERIFY(client_->HasSession());

    // a second refusal after the new sign-in is reported, not retried forever
    server_->refuseNextSigned = 2;
    QVERIFY(!client_->ExecuteList("select 1"));
    QCOMPARE(client_->lastResponse().status, 403);
    QCOMPARE(server_->authCount, 3);
}

void TestRestExchanges::gzipAnswersAreDecoded()
{
    QVERIFY(client_->SetUser(kLogin, kPassword));
    QByteArray big = "[";
    for (int i = 1; i <= 200; ++i)
        big += (i > 1 ? "," : "") + QString::fromUtf8("{\"ID\":%1,\"Fam\":\"Пациент %1\"}").arg(i).toUtf8();
    big += "]\n";
    LoopbackReply reply = ok(big);
    reply.gzip = true;
    server_->expect({"GET", "root", "select * from Recs", reply});
    auto t = client_->ExecuteList("select * from Recs");
    QVERIFY(t);
    QCOMPARE(t->RowCount(), 200);
    // Rows count from 1 but columns from 0, so this reads Fam of the last record.
    QCOMPARE(t->Get(200, 1), QString::fromUtf8("Пациент 200"));
    // The responder's headers list synlz, but the client must not offer it in any request, the
    // clock and sign-in requests included.
    for (const QByteArray& enc : server_->acceptEncodings)
        QVERIFY2(!enc.contains("synlz"), enc.constData());
}

void TestRestExchanges::transportFailuresAreKeptApart()
{
    // nothing listens on this port
    QTcpServer probe;
    // Port 0 lets the system pick a free port; closing the probe leaves a number on which a
    // connection is refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    TestClient refused(*model_, "127.0.0.1", port);
    refused.SetTimeouts({2000, 2000, 2000});
    QVERIFY(!refused.ServerTimestampSynchronize());
    QCOMPARE(refused.lastResponse().transport, RestResponse::Transport::ConnectionFailed);
    QVERIFY(!refused.ExecuteList("select 1"));
    QVERIFY(!refused.lastResponse().answered());

    // a server that accepts and never answers
    LoopbackResponder silent([](const LoopbackRequest&) {
        LoopbackReply r;
        r.noAnswer = true;
        return r;
    });
    TestClient stalled(*model_, "127.0.0.1", silent.portText());
    // Short limits keep the test quick, since the silent responder makes the client wait out the
    // whole timeout.
    stalled.SetTimeouts({300, 300, 300});
    QVERIFY(!stalled.ServerTimestampSynchronize());
    QCOMPARE(stalled.lastResponse().transport, RestResponse::Transport::TimedOut);

    // With no host or port there is nothing to connect to, so the outcome must be NotSent and not
    // a failed connection.
    TestClient nowhere(*model_, "", "");
    QVERIFY(!nowhere.ServerTimestampSynchronize());
    QCOMPARE(nowhere.lastResponse().transport, RestResponse::Transport::NotSent);
    TestClient badPort(*model_, "127.0.0.1", "80a");
    QVERIFY(!badPort.ServerTimestampSynchronize());
}

void TestRestExchanges::heartbeatPeriod()
{
    // A 10 minute session is pinged at half its timeout, 5 minutes. For 60 minutes the period is
    // 25 minutes, below the half, so the rule is not a plain halving.
    QCOMPARE(RestConnection::heartbeatIntervalMs(10), 300000);
    QCOMPARE(RestConnection::heartbeatIntervalMs(60), 1500000);
}

// One outcome in the words of the message dialog and of the console: the same words, the
// server's and the transport's own only at the console.
void TestRestExchanges::outcomeWords_data()
{
    using T = rest::RestResponse::Transport;
    // The enum is passed as an int because a test column needs a type known to Qt's meta-type
    // system; outcomeWords() casts it back.
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("phrase");
    const QString outage =
        QStringLiteral("Сервер не отвечает. Проверьте подключение к ведомственной сети и повторите действие.");
    // The dialog sentence depends on the ok flag and is empty on success. The console phrase is
    // given only the response, so for the same row it still words the status as a failure.
    QTest::newRow("done") << int(T::Ok) << 200 << true << QString() << QStringLiteral("сервер не выполнил запрос (код 200): причина");
    // A cancelled request gives the dialog nothing to say, while the console still names it.
    QTest::newRow("cancelled") << int(T::Cancelled) << 0 << false << QString() << QStringLiteral("запрос прерван");
    QTest::newRow("no answer") << int(T::ConnectionFailed) << 0 << false << outage
                               << QStringLiteral("сервер не отвечает (Connection refused)");
    QTest::newRow("timed out") << int(T::TimedOut) << 0 << false << outage
                               << QStringLiteral("сервер не отвечает (Connection refused)");
    QTest::newRow("not found") << int(T::Ok) << 404 << false << QStringLiteral("Запись не найдена на сервере.")
                               << QStringLiteral("сервер не выполнил запрос (код 404): причина");
    QTest::newRow("refused") << int(T::Ok) << 403 << false << QStringLiteral("Сервер отказал в доступе (код 403).")
                             << QStringLiteral("сервер отказал в доступе (код 403): причина");
    QTest::newRow("server error") << int(T::Ok) << 500 << false << QStringLiteral("Сервер не выполнил запрос (код 500).")
                                  << QStringLiteral("сервер не выполнил запрос (код 500): причина");
}

void TestRestExchanges::outcomeWords()
{
    QFETCH(int, transport);
    QFETCH(int, status);
    QFETCH(bool, ok);
    RestResult result;
    result.ok = ok;
    result.response.transport = rest::RestResponse::Transport(transport);
    result.response.status = status;
    // Fills only the text that fits the outcome: an answered request has a server reason, a failed
    // transport its own error, and a cancelled one neither. This is why the cancelled phrase has
    // nothing in brackets.
    if (result.response.answered())
        result.response.errorText = QStringLiteral("причина");
    else if (!result.response.cancelled())
        result.response.transportError = QStringLiteral("Connection refused");
    QTEST(OutcomeText(result), "sentence");
    QTEST(OutcomePhrase(result.response), "phrase");
}

// Provides a QCoreApplication without a GUI, which is enough for the event loop that the sockets
// need.
QTEST_GUILESS_MAIN(TestRestExchanges)
#include "test_rest_exchanges.moc"
