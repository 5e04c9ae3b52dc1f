// Sign-in, server options, the version gate and the whole start, against a started server.
#include "app/blocking.h"
#include "app/connect.h"
#include "client/session.h"
#include "client/config.h"
#include "client/connection.h"
#include "gui_helpers.h"
#include "client/login.h"
#include "ui/animation.h"
#include "ui/message_dialog.h"
#include "client/options.h"
#include "client/paths.h"
#include "platform/os/single_instance.h"
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "schema/sql_params.h"
#include "app/startup.h"
#include "register_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTcpServer>
#include <QtTest>

using namespace ketrilon;

// Runs the client's session code against the server that the shared fixture starts once for the
// whole run. initTestCase adds the accounts and the version option that the tests rely on, and
// init gives each test a fresh Session, with the program's folders pointed at a temporary
// directory. The first tests connect through a written config and call Login and the option
// functions directly; the later ones drive RunEntryProcedure from start to exit and answer its
// dialogs through TfrmMessage. A separate service client prepares and inspects rows, so stored
// results are not judged by the session under test. Accounts, options and the directory outlive a
// single test, so a test that changes the stored version puts 2.4 back.
class TestSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void loginOutcomes_data();
    void loginOutcomes();
    void successLeavesTheUserSessionOpen();
    void serviceSessionLeavesTheUserSession();
    void options();
    void anotherMOsOptionIsRefused();
    void versionOption_data();
    void versionOption();
    void wholeStartSignsIn();
    void unreachableServer();
    void outdatedClient();
    void secondCopyEnds();

private:
    void connectClient();
    // An account besides the MO user's, its login with the run's mark.
    void addUser(const QString& login, const QString& password, int role, qint64 mo, const QDateTime& dateE = {});
    void setVersionOption(const QString& value);

    // Must stay declared above the two references, which bind to its members while the object is
    // constructed.
    RegisterFixture reg_;
    // Refers to the pointer itself, not to the client, so it sees the client the fixture holds at
    // the time of use.
    std::unique_ptr<TestClient>& service_ = reg_.service;
    TestServer& server_ = reg_.server;
    qint64 mo_ = 0;
    qint64 otherMo_ = 0;
    // Shared by the tests, files included: a test that cares whether config.xml exists removes it
    // first.
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    std::unique_ptr<Session> session_;
};

void TestSession::initTestCase()
{
    // a single-instance lock of its own, whatever copies run on this machine
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    mo_ = reg_.mo;
    otherMo_ = reg_.AddMO(QString::fromUtf8("БОЛЬНИЦА"));
    QVERIFY(otherMo_ > 0);
    addUser(QString::fromUtf8("РОЛЬ-АДМИН"), "PASS1", urAdmin, mo_);
    addUser(QString::fromUtf8("УВОЛЕН"), "PASS1", urMO, mo_, rest::MakeDateTime(2017, 12, 31));
    addUser(QString::fromUtf8("БУДУЩИЙ"), "PASS1", urMO, mo_, rest::MakeDateTime(QDate::currentDate().addYears(1)));
    // MO 0 means the account belongs to none, which the "no MO" row expects to be refused.
    addUser(QString::fromUtf8("БЕЗ-МО"), "PASS1", urMO, 0);
    addUser("doctor", "PASS1", urMO, mo_);
    // the published version and the options the tests write are put back at the end
    reg_.KeepOption(QStringLiteral("version"), 0);
    reg_.KeepOption(QStringLiteral("CurrentYear"), otherMo_);
    // The baseline that lets a start through: with 2.4 stored wholeStartSignsIn reaches the main
    // window, with 2.41 outdatedClient is stopped.
    setVersionOption("2.4");
}

void TestSession::init()
{
    session_ = std::make_unique<Session>();
    // Set again for every test because unreachableServer moves both the base and the current
    // folder to a directory that is deleted when it ends.
    SetFoldersBaseOverride(dir_.path());
    QDir::setCurrent(dir_.path());
    TfrmMessage::SetShownHook({});
    // a plain message box would block the test: report it instead
    SetPlainMessageHook([](const QString& text) { QFAIL(qPrintable("unexpected message: " + text)); });
    AnimationDuration = 30;
}

void TestSession::cleanup()
{
    // Runs after a failed test too, so a session left open by an early return does not reach the
    // next one.
    session_.reset();
    // The hook of wholeStartSignsIn would otherwise type a login into the dialogs of later tests.
    TfrmMessage::SetShownHook({});
}

void TestSession::cleanupTestCase()
{
    session_.reset();
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

// Stores the login as reg_.Unique(login). The data rows call Unique with the same base name to get
// the same login, so a name changed here must be changed there. Without dateE the account has no
// end date.
void TestSession::addUser(const QString& login, const QString& password, int role, qint64 mo, const QDateTime& dateE)
{
    QVERIFY(reg_.AddUser(reg_.Unique(login), password, mo, TUserRole(role), dateE) > 0);
}

// Changes the global row (MO 0) if there is one and adds it otherwise, so it works on a new
// register and on one that already publishes a version. It goes through the service client and
// needs no signed-in session.
void TestSession::setVersionOption(const QString& value)
{
    TSQLOptions o;
    if (service_->Retrieve("Name = ? and MO = ?", o, {QString("version"), 0})) {
        o.Value = value;
        QVERIFY(service_->Update(o));
    } else {
        o.Name = "version";
        o.Value = value;
        QVERIFY(service_->Add(o) > 0);
    }
}

// Leaves session_ with a connected client and nobody signed in, the state Login starts from. The
// config goes first, because ConnectServer is given no address. It relies on init having made dir_
// the base folder.
void TestSession::connectClient()
{
    QVERIFY(WriteConfigFor(dir_.path(), server_.host, server_.port));
    QVERIFY(ConnectServer(*session_, 0));
    QVERIFY(!session_->Client->HasSession()); // the bootstrap closed its service session
}

void TestSession::loginOutcomes_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    // Whether CurrentMO is expected to hold the user's MO after the attempt. This is separate from
    // ok: an attempt can find the account's MO and still fail to sign in.
    QTest::addColumn<bool>("moSet");
    QTest::newRow("MO user") << reg_.moLogin << reg_.moPassword << true << true;
    QTest::newRow("unknown login") << reg_.Unique(QString::fromUtf8("НИКТО")) << "PASS1" << false << false;
    // The password is right, so the role alone is the reason for the refusal.
    QTest::newRow("other role") << reg_.Unique(QString::fromUtf8("РОЛЬ-АДМИН")) << "PASS1" << false << false;
    QTest::newRow("end date set") << reg_.Unique(QString::fromUtf8("УВОЛЕН")) << "PASS1" << false << false;
    // Together with the row above it shows that having an end date is what refuses the account,
    // even when that date is still a year away.
    QTest::newRow("end date in the future") << reg_.Unique(QString::fromUtf8("БУДУЩИЙ")) << "PASS1" << false << false;
    QTest::newRow("no MO") << reg_.Unique(QString::fromUtf8("БЕЗ-МО")) << "PASS1" << false << false;
    QTest::newRow("wrong password keeps the MO") << reg_.moLogin << reg_.moPassword + "X" << false << true;
    // The account is stored in lower case and the login is given in upper case: its MO is found,
    // yet the sign-in fails.
    QTest::newRow("login stored in lower case") << reg_.Unique("doctor").toUpper() << "PASS1" << false << true;
}

void TestSession::loginOutcomes()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    QFETCH(bool, moSet);
    connectClient();
    // Compares against SignedIn alone, so a refused row passes with whichever other outcome Login
    // reports.
    QCOMPARE(WaitFor(Login(*session_, login, password)) == LoginOutcome::SignedIn, ok);
    // init made a new Session for this row, so a 0 here was not left by an earlier attempt.
    QCOMPARE(session_->CurrentMO, moSet ? mo_ : 0);
}

void TestSession::successLeavesTheUserSessionOpen()
{
    connectClient();
    QVERIFY(WaitFor(Login(*session_, reg_.moLogin, reg_.moPassword)) == LoginOutcome::SignedIn);
    QVERIFY(session_->Client->HasSession());
    // The bootstrap's service session must not be the one in use: the open session has to carry
    // the user's own name.
    QCOMPARE(session_->Client->Connection().session().logonName, reg_.moLogin);
    // the user's own session now answers
    QVERIFY(WaitFor(session_->Client->ExecuteList("select ID from Recs")).ok);
    if (TestServer::external())
        QSKIP("ketrilon-server's rights table: whether an MO user reads the accounts is the server's own policy");
    // User is not readable to it
    QVERIFY(!WaitFor(session_->Client->ExecuteList("select ID from User")).ok);
}

void TestSession::serviceSessionLeavesTheUserSession()
{
    connectClient();
    QVERIFY(WaitFor(Login(*session_, reg_.moLogin, reg_.moPassword)) == LoginOutcome::SignedIn);
    // Remembered so that the check after the service session closes can tell the same session from
    // a silently renewed one.
    const quint32 userSession = session_->Client->Connection().session().id;
    ServiceSession service = WaitFor(OpenServiceSession(*session_));
    QVERIFY(service.client);
    const TableResult t = WaitFor(service.client->ExecuteList("select count(*) from User"));
    // Six is the five accounts of initTestCase plus the fixture's MO user; a register that was not
    // empty may hold more.
    QVERIFY(t.table && t.table->GetAsInt64(1, 0) >= 6);
    WaitFor(service.client->SessionClose());
    QCOMPARE(session_->Client->Connection().session().id, userSession);
    QVERIFY(WaitFor(session_->Client->ExecuteList("select ID from Recs")).ok);
}

void TestSession::options()
{
    connectClient();
    QVERIFY(WaitFor(Login(*session_, reg_.moLogin, reg_.moPassword)) == LoginOutcome::SignedIn);
    // absent: the default is returned and stored
    QVERIFY(reg_.ClearOption(QStringLiteral("CurrentYear"), mo_));
    // The read itself creates the row, which the service client then finds with the value "0".
    QCOMPARE(WaitFor(ReadMOOption(*session_, "CurrentYear", 0)).toInt(), 0);
    TSQLOptions row;
    QVERIFY(service_->Retrieve("Name = ? and MO = ?", row, {QString("CurrentYear"), mo_}));
    QCOMPARE(row.Value, QString("0"));
    // written for this MO only (another MO's option is written by the service account: an MO
    // user may write only the options of its own MO)
    WaitFor(WriteOption(*service_, "CurrentYear", 5, otherMo_));
    WaitFor(WriteMOOption(*session_, "CurrentYear", 3));
    QCOMPARE(WaitFor(ReadMOOption(*session_, "CurrentYear", 0)).toInt(), 3);
    // 5 here and 3 above show that the two rows of one name stay apart; a row not found would give
    // the default 0.
    QCOMPARE(WaitFor(ReadOption(*session_->Client, "CurrentYear", 0, otherMo_)).toInt(), 5);
    auto count = service_->ExecuteList(FormatSql("select count(*) from Options where Name = ? and MO = ?", {QString("CurrentYear"), mo_}));
    // Still one row: the write of 3 updated the row that the first read had stored instead of
    // adding a second.
    QCOMPARE(count->GetAsInt64(1, 0), 1);
    // Booleans travel as True/False
    const QString flag = reg_.Unique(QString::fromUtf8("ФЛАГ"));
    QCOMPARE(WaitFor(ReadMOOption(*session_, flag, true)).toBool(), true);
    QVERIFY(service_->Retrieve("Name = ? and MO = ?", row, {flag, mo_}));
    QCOMPARE(row.Value, QString("True"));
    WaitFor(WriteMOOption(*session_, flag, false));
    // The default passed is the opposite of the stored value, so false can come only from the row.
    QCOMPARE(WaitFor(ReadMOOption(*session_, flag, true)).toBool(), false);
    // the global look-up does not test MO: a row of some MO answers it
    const QString moOnly = reg_.Unique(QString::fromUtf8("ТОЛЬКО-МО"));
    WaitFor(WriteOption(*service_, moOnly, "7", otherMo_));
    // The row exists for otherMo_ alone and the call asks for MO 0, yet it returns "7" and not the
    // default "0".
    QCOMPARE(WaitFor(ReadOption(*session_->Client, moOnly, "0", 0)).toString(), QString("7"));
}

void TestSession::anotherMOsOptionIsRefused()
{
    if (TestServer::external())
        QSKIP("ketrilon-server's rights table: that an MO user writes its own MO's options only is its own policy");
    connectClient();
    QVERIFY(WaitFor(Login(*session_, reg_.moLogin, reg_.moPassword)) == LoginOutcome::SignedIn);
    QVERIFY(WaitFor(WriteOption(*service_, "CurrentYear", 5, otherMo_)));
    // refused by the server, and the client says so
    QVERIFY(!WaitFor(WriteOption(*session_->Client, "CurrentYear", 9, otherMo_)));
    // Still the 5 written by the service client, so the refused 9 left no trace.
    QCOMPARE(WaitFor(ReadOption(*session_->Client, "CurrentYear", 0, otherMo_)).toInt(), 5);
}

void TestSession::versionOption_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<float>("version");
    QTest::newRow("2.4") << "2.4" << 2.4f;
    QTest::newRow("2.41") << "2.41" << 2.41f;
    // A comma is taken as the decimal sign, so "2,5" reads as 2.5.
    QTest::newRow("comma") << "2,5" << 2.5f;
    // "2.4.1" is not cut down to 2.4: it gives 2.2, the value used when no version is stored.
    QTest::newRow("not a number counts as absent") << "2.4.1" << 2.2f;
}

void TestSession::versionOption()
{
    QFETCH(QString, stored);
    QFETCH(float, version);
    setVersionOption(stored);
    connectClient();
    // QCOMPARE allows floats a tiny relative difference, far smaller than the step from 2.4 to
    // 2.41.
    QCOMPARE(GetServerVersion(*session_), version); // before anyone signs in
    setVersionOption("2.4");
}

void TestSession::wholeStartSignsIn()
{
    QFile::remove(dir_.filePath("config.xml"));
    QFile f(dir_.filePath("config.xml"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Written by hand with a byte order mark and in another form than ConfigDocument gives, so the
    // comparison after the run proves that the start read this form and rewrote it.
    f.write(QByteArray("\xEF\xBB\xBF") + "<settings><connection><ip>" + server_.host.toUtf8() + "</ip><port>" +
            server_.port.toUtf8() + "</port></connection></settings>");
    f.close();
    // Set before the start because RunEntryProcedure does not return until the dialog has been
    // answered. Both entries are typed in lower case, so signing in also depends on the dialog's
    // change to upper case.
    TfrmMessage::SetShownHook([this](TfrmMessage* d) {
        QCOMPARE(d->fMsgType, msgtLogin);
        typeText(d->edtLogin, reg_.moLogin.toLower()); // sent in upper case
        d->edtPassword->setFocus();
        typeText(d->edtPassword, reg_.moPassword.toLower());
        QTest::keyClick(d->edtPassword, Qt::Key_Return);
    });
    qint64 moAtMainWindow = 0;
    bool sessionAtMainWindow = false;
    StartupHooks hooks;
    // Copies what it needs while the session is alive, since the client is already gone when
    // RunEntryProcedure returns.
    hooks.createMainWindow = [&](Session& session) -> QWidget* {
        moAtMainWindow = session.CurrentMO;
        sessionAtMainWindow = session.Client && session.Client->HasSession();
        return nullptr; // no main window yet: the program ends
    };
    QCOMPARE(RunEntryProcedure(*session_, hooks), 0);
    QCOMPARE(moAtMainWindow, mo_);
    QVERIFY(sessionAtMainWindow);
    QVERIFY(!session_->Client); // freed at exit
    QVERIFY(QFileInfo(dir_.filePath("data")).isDir());
    QVERIFY(QFileInfo(dir_.filePath("export")).isDir());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), ConfigDocument(server_.host, server_.port)); // rewritten with the root config
    f.close();
    QFile log(dir_.filePath("ketrilon.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("signed in"));
    QVERIFY(!text.contains(server_.servicePassword.toUtf8()));
    QVERIFY(!text.contains(reg_.moPassword.toUtf8()));
}

void TestSession::unreachableServer()
{
    // A directory of its own, because wholeStartSignsIn leaves data and export in dir_ and the
    // checks below need them absent.
    QTemporaryDir elsewhere;
    QDir::setCurrent(elsewhere.path());
    SetFoldersBaseOverride(elsewhere.path());
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    // Listening on port 0 makes the system pick a free port; once closed, nothing answers there
    // and the connection fails.
    probe.close();
    QFile f(elsewhere.filePath("config.xml"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ConfigDocument("127.0.0.1", port));
    f.close();
    // Queued before the start, so that the dialog is answered without a user.
    TfrmMessage::SetNextAnswer(2);
    QCOMPARE(RunEntryProcedure(*session_, {}), 0);
    QCOMPARE(TfrmMessage::LastCall()->type, msgtError);
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Ошибка!"));
    QCOMPARE(TfrmMessage::LastCall()->text, ServerNotAnsweringText);
    // Pins the wording itself, including the unusual \n\r order, which the comparison with the
    // constant would not notice if the constant changed.
    QVERIFY(TfrmMessage::LastCall()->text.startsWith(QString::fromUtf8("Удаленный сервер не отвечает. \n\r")));
    QVERIFY(!QFileInfo::exists(elsewhere.filePath("data")));
    QVERIFY(!QFileInfo::exists(elsewhere.filePath("export")));
    QVERIFY(QFileInfo::exists(elsewhere.filePath("config.xml")));
}

void TestSession::outdatedClient()
{
    QVERIFY(WriteConfigFor(dir_.path(), server_.host, server_.port));
    setVersionOption("2.41");
    TfrmMessage::SetNextAnswer(2);
    QCOMPARE(RunEntryProcedure(*session_, {}), 0);
    // Put back before the message checks, so that a failure among them cannot leave 2.41 for the
    // next test.
    setVersionOption("2.4");
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Внимание"));
    QCOMPARE(TfrmMessage::LastCall()->text, OutdatedClientText(2.41f));
    // The nearest float to 2.41 is about 2.4100001, so this also checks that the text shows the
    // short form.
    QVERIFY(TfrmMessage::LastCall()->text.endsWith(": 2.41"));
}

void TestSession::secondCopyEnds()
{
    // Removed so that its absence at the end shows the start stopped before it wrote a config.
    QFile::remove(dir_.filePath("config.xml"));
    // Holds the program's own lock for the rest of the test, so the start below finds a copy
    // already running. Taking it afterwards would let that start through.
    os::SingleInstanceGuard first(MutexName);
    QVERIFY(!first.anotherCopyRuns());
    // said in the program's own dialog (no stock box with an English button), then no connection
    const int calls = TfrmMessage::CallCount();
    TfrmMessage::SetNextAnswer(2);
    QCOMPARE(RunEntryProcedure(*session_, {}), 0);
    // Exactly one dialog: a second would mean the start went on after the notice.
    QCOMPARE(TfrmMessage::CallCount(), calls + 1);
    QCOMPARE(TfrmMessage::LastCall()->text, QString::fromUtf8("Внимание! Программа уже запущена."));
    QVERIFY(!QFileInfo::exists(dir_.filePath("config.xml")));
}

// Provides the QApplication that the dialogs need and runs the tests in the order of their
// declaration.
QTEST_MAIN(TestSession)
#include "test_session.moc"
