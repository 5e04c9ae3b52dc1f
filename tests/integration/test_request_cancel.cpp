// Cancel tokens against a started server, through the fault proxy that holds chosen answers
// back: a token ends its own requests as cancelled wherever they are (in flight, waiting for
// the new sign-in after an expired session, or the one that found the session expired) while
// another request of the same connection is answered; a request made with a token already
// cancelled never goes out.
#include "fault_proxy.h"
#include "register_fixture.h"
#include "schema/sql_table.h"

#include <QtTest>
#include <optional>

using namespace ketrilon;

using rest::CancelToken;
using rest::RestResponse;

namespace {

// A request's answer once it has come: the test looks at a request still under way.
using Pending = std::shared_ptr<std::optional<RestResponse>>;

QCoro::Task<> keepAnswer(QCoro::Task<RestResponse> request, Pending out)
{
    RestResponse answer = co_await request;
    *out = std::move(answer);
}

Pending start(QCoro::Task<RestResponse> request)
{
    auto out = std::make_shared<std::optional<RestResponse>>();
    keepAnswer(std::move(request), out); // runs on its own to its end
    return out;
}

// Where the cancelled request is when its token is cancelled.
enum class Where {
    InFlight,      // sent; its answer (and the other request's) held in the proxy
    WaitingSignIn, // the other request found the session expired; this one waits for the new sign-in
    FoundExpired,  // this request found the session expired and started the new sign-in
};

} // namespace

class TestRequestCancel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void tokenCancelsItsOwnRequestsOnly_data();
    void tokenCancelsItsOwnRequestsOnly();
    void cancelledTokenSendsNothing_data();
    void cancelledTokenSendsNothing();

private:
    std::unique_ptr<TSQLRestClient> clientThrough(const FaultProxy& proxy, bool signIn);
    // The other request: a list query, never cancelled.
    QByteArray listQuery() const { return "SELECT ID, Name FROM MO WHERE ID = " + QByteArray::number(reg_.mo); }
    QByteArray moTarget() const { return "root/MO/" + QByteArray::number(reg_.mo); }

    RegisterFixture reg_;
};

void TestRequestCancel::initTestCase()
{
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
}

void TestRequestCancel::cleanupTestCase()
{
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

std::unique_ptr<TSQLRestClient> TestRequestCancel::clientThrough(const FaultProxy& proxy, bool signIn)
{
    auto client = std::make_unique<TSQLRestClient>(*reg_.model, reg_.server.host, proxy.portText());
    client->SetTimeouts({10000, 30000, 30000});
    if (signIn) {
        const RestResponse r = WaitFor(client->SetUser(reg_.server.adminLogin, reg_.server.adminPassword));
        if (!client->HasSession())
            qWarning("sign-in failed: %s", qPrintable(r.describe()));
    }
    return client;
}

void TestRequestCancel::tokenCancelsItsOwnRequestsOnly_data()
{
    QTest::addColumn<int>("where");
    QTest::newRow("in flight") << int(Where::InFlight);
    QTest::newRow("waiting for the new sign-in") << int(Where::WaitingSignIn);
    QTest::newRow("the one that found the session expired") << int(Where::FoundExpired);
}

void TestRequestCancel::tokenCancelsItsOwnRequestsOnly()
{
    QFETCH(int, where);
    FaultProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    const std::unique_ptr<TSQLRestClient> client = clientThrough(proxy, true);
    QVERIFY(client->HasSession());
    rest::RestConnection& connection = client->Connection();
    CancelToken token;
    const int signInsBefore = proxy.forwardedCount("GET root/Auth");

    Pending mine;
    Pending other;
    FaultRule once;
    switch (Where(where)) {
    case Where::InFlight:
        proxy.addFault("GET root/MO/*", Fault::HoldAnswer);
        proxy.addFault("GET root", Fault::HoldAnswer);
        mine = start(connection.request("GET", moTarget(), {}, token));
        other = start(connection.request("GET", "root", listQuery()));
        QTRY_COMPARE(proxy.answersHeld(), 2);
        break;
    case Where::WaitingSignIn:
        once = FaultRule::on("GET root", Fault::ExpiredSession);
        once.times = 1;
        proxy.addRule(once);
        proxy.addFault("GET root/Auth", Fault::HoldAnswer);
        other = start(connection.request("GET", "root", listQuery()));
        QTRY_COMPARE(proxy.answersHeld(), 1); // the new sign-in's first step
        mine = start(connection.request("GET", moTarget(), {}, token));
        break;
    case Where::FoundExpired:
        once = FaultRule::on("GET root/MO/*", Fault::ExpiredSession);
        once.times = 1;
        proxy.addRule(once);
        proxy.addFault("GET root/Auth", Fault::HoldAnswer);
        mine = start(connection.request("GET", moTarget(), {}, token));
        QTRY_COMPARE(proxy.answersHeld(), 1);
        other = start(connection.request("GET", "root", listQuery()));
        break;
    }
    QVERIFY(!mine->has_value());
    QVERIFY(!other->has_value());

    token.cancel();
    // the token's request ends without its answer; the other is still under way
    QTRY_VERIFY(mine->has_value());
    QVERIFY2((*mine)->cancelled(), qPrintable((*mine)->describe()));
    QVERIFY(!other->has_value());

    proxy.clearFaults(); // the held answers come
    QTRY_VERIFY(other->has_value());
    QVERIFY2((*other)->status == 200, qPrintable((*other)->describe()));
    const std::unique_ptr<TSQLTable> rows = TSQLTable::Parse((*other)->body);
    QVERIFY(rows && rows->RowCount() == 1);
    QCOMPARE(rows->GetAsInt64(1, 0), reg_.mo);
    QVERIFY(client->HasSession());
    // the token's request reached the server only when it was in flight (the proxy answers
    // the expired session itself) and never went out again; one new sign-in served the other
    const int moFetches = proxy.forwardedCount("GET " + moTarget() + "?");
    QVERIFY2(moFetches == (Where(where) == Where::InFlight ? 1 : 0), qPrintable(QString::number(moFetches)));
    const int newSignIns = proxy.forwardedCount("GET root/Auth") - signInsBefore;
    QCOMPARE(newSignIns, Where(where) == Where::InFlight ? 0 : 2); // nonce and proof

    // the same connection goes on: a request with a new token is answered
    const RestResponse after = WaitFor(connection.request("GET", moTarget(), {}, CancelToken()));
    QCOMPARE(after.status, 200);
}

void TestRequestCancel::cancelledTokenSendsNothing_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("a signed-in client") << true;
    QTest::newRow("a client that has not asked the clock yet") << false;
}

void TestRequestCancel::cancelledTokenSendsNothing()
{
    QFETCH(bool, signedIn);
    FaultProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    const std::unique_ptr<TSQLRestClient> client = clientThrough(proxy, signedIn);
    QCOMPARE(client->HasSession(), signedIn);
    const int sentBefore = int(proxy.forwarded().size());

    CancelToken token;
    token.cancel();
    TSQLRestClient cancelled = client->WithCancel(token);
    const Fetched<TSQLMO> fetched = WaitFor(cancelled.Retrieve<TSQLMO>(reg_.mo));
    QVERIFY2(fetched.result.cancelled(), qPrintable(fetched.result.response.describe()));
    QCOMPARE(int(fetched.result.outcome()), int(Outcome::Cancelled));
    QCOMPARE(fetched.record.ID, TID(0));
    const TableResult list = WaitFor(cancelled.ExecuteList(QString::fromUtf8(listQuery())));
    QVERIFY(list.cancelled());
    QCOMPARE(int(proxy.forwarded().size()), sentBefore); // nothing reached the server

    // the client itself is untouched by the view's token
    const Fetched<TSQLMO> own = WaitFor(client->Retrieve<TSQLMO>(reg_.mo));
    QVERIFY2(own.result.ok || !signedIn, qPrintable(own.result.response.describe()));
    QVERIFY(!own.result.cancelled());
    QCOMPARE(int(proxy.forwarded().size()) > sentBefore, true);
}

QTEST_GUILESS_MAIN(TestRequestCancel)
#include "test_request_cancel.moc"
