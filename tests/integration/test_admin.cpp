// The administration work against a started server: the reference-data import (in the
// program and as `ketrilon --import`), the doctor directory, the maintenance commands. Every
// text a file brings carries the run's mark, so the rows it makes are this run's whatever the
// register holds; each test's rows go again in cleanup().
#include "admin/doctors.h"
#include "admin/import.h"
#include "admin/maintenance.h"
#include "app/blocking.h"
#include "app/connect.h"
#include "client/connection.h"
#include "client/login.h"
#include "client/paths.h"
#include "client/session.h"
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "fault_proxy.h"
#include "register_fixture.h"

#include <QProcess>
#include <optional>
#include <QtTest>

#ifndef KETRILON_EXE
#error "KETRILON_EXE must name the ketrilon executable"
#endif

using namespace ketrilon;

namespace {

// The three bytes of the UTF-8 byte order mark. Some fixture files start with it and others do
// not, so that the import has to read both kinds.
const QByteArray kBom("\xEF\xBB\xBF");

// Encodes fixture text as Windows-1251 by arithmetic: the 64 letters from U+0410 to U+044F lie in
// the same order as the bytes C0 to FF. "Б" is U+0411, so it becomes C0 + 1 = C1. "Ё" and "ё" lie
// outside that run and end the whole test program through qFatal, so a text passed here, the run's
// mark included, must do without them.
QByteArray windows1251(const QString& text)
{
    // the few letters the fixtures use, byte by byte: А-я map to C0-FF
    QByteArray out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x80)
            out += char(u);
        else if (u >= 0x0410 && u <= 0x044F)
            out += char(0xC0 + (u - 0x0410));
        else
            qFatal("no Windows-1251 byte in the fixture table");
    }
    return out;
}

// Encodes text as UTF-16 with the low byte first, behind the mark FF FE that announces this order.
// "А" (U+0410) becomes the bytes 10 04. An ASCII letter gets a zero as its second byte, so the
// result must be handled by its length and not as a zero-terminated string.
QByteArray utf16le(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text)
        out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

} // namespace

// Qt Test runs the private slots of this class in the order they are declared. A test prepares
// files in a fresh folder, runs either a function of the program in this process or the executable
// through runKetrilon(), and then compares the report with what dump() reads back from the server.
// The members below carry the state shared between the helpers and the tests.
class TestAdmin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test knows these four slots by name. initTestCase() runs once before the tests, and if it
    // fails no test is run. init() and cleanup() run around every test function and also around
    // every row of a data-driven one, so two rows of publishVersion() do not share a folder.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void importIntoEmptyRegisterThenAgain();
    void lowerCaseStoredUpperAndFoundAgain();
    void importedUsersSignIn();
    void duplicateLogonNamesRefused();
    // A slot whose name ends in _data fills the table for the test of the same name. It runs after
    // initTestCase() but before init(), so it may use the run's mark but not dir_ or session_.
    void usersFileReport_data();
    void usersFileReport();
    void drugsKeyedByNameAndForm();
    void commandLineImport();
    void publishVersion_data();
    void publishVersion();
    void commandLinePublishVersionAndHelp();
    void commandLineAdminPassword_data();
    void commandLineAdminPassword();
    void addDoctorIfMissing();
    void doctorDirectory();
    void seedDoctorsOnce();
    void convertDoctorPositionsOnce();
    void dataCorrectionsRunInOrder();

private:
    void writeFile(const QString& name, const QByteArray& bytes);
    void writeSevenFiles();
    QStringList dump(const QString& sql);
    void connectSession();
    TID addPatient(qint64 mo, int vrachMO, int vrachKOD, const QString& region, const QString& locality = {});
    TID addDoctor(qint64 mo, const QString& fam, const QString& im, const QString& ot, const QString& spec);
    // Runs `ketrilon` with `input` on its standard input (by default the administrator's
    // password, as a script pipes it).
    QProcess* runKetrilon(const QStringList& args, const std::optional<QByteArray>& input = std::nullopt);
    // `text` with the run's mark: "ИВАНОВА" -> "ИВАНОВА-ЖКБМП"; the mark in lower case after
    // a lower-case text.
    QString u(const char* text) const
    {
        // A text without any capital counts as lower case: "c18.5" gets the mark in lower case,
        // while "Морфин" gets it as it is. This matters where a test needs a wholly lower-case
        // key, because a capital mark would make it a mixed one.
        const QString t = QString::fromUtf8(text);
        return t == t.toLower() ? reg_.Unique(t).toLower() : reg_.Unique(t);
    }
    // `column` LIKE the mark: the rows of this run.
    QString ours(const char* column) const { return reg_.Marked(QString::fromLatin1(column)); }

    // Declared before service_, which is bound to one of its members. Members are initialised in
    // the order of declaration, so this order has to stay.
    RegisterFixture reg_;
    // A reference to the fixture's pointer, not to the client it holds. It can therefore be bound
    // while the test object is built, and it follows whatever client the fixture holds later. Use
    // it only after initTestCase() has started the fixture.
    std::unique_ptr<TestClient>& service_ = reg_.service;
    // The folder of the current test. Giving the pointer a new folder in init() destroys the old
    // QTemporaryDir, which deletes its directory with the files in it.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Session> session_;
    // Owns the process that runKetrilon() returns. The plain pointer a test gets is valid until
    // the next runKetrilon() call or until cleanup().
    std::unique_ptr<QProcess> process_;
    // The ID of the group named User, read from the server once, because the user files need the
    // number and it may differ from one register to another.
    qint64 userGroup_ = 0;
};

void TestAdmin::initTestCase()
{
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    // The server is asked for the ID instead of assuming one. The check for exactly one row comes
    // before the read, since GetAsInt64(1, 0) takes row 1, the first data row, and column 0.
    auto groups = service_->ExecuteList("SELECT ID FROM AuthGroup WHERE Ident = :('User'):");
    QVERIFY(groups && groups->RowCount() == 1);
    userGroup_ = groups->GetAsInt64(1, 0);
}

// Gives the test an empty folder with a configuration that names the server under test. The
// current directory and the folder base are both pointed at it for code running in this process.
// The executable gets the same folder as its working directory in runKetrilon().
void TestAdmin::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(WriteConfigFor(dir_->path(), reg_.server.host, reg_.server.port));
    QDir::setCurrent(dir_->path());
    SetFoldersBaseOverride(dir_->path());
}

// Runs after a failed test too. The order matters: destroying the QProcess kills a program that is
// still running, then the session goes, and the rows are removed last, when neither can still add
// to them.
void TestAdmin::cleanup()
{
    process_.reset();
    session_.reset();
    // what the test made goes: the next one starts on the register as it was
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

// The last test's cleanup() has already called Finish() by now, so Finish() must cope with being
// called twice in a row with nothing left to remove.
void TestAdmin::cleanupTestCase()
{
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

// Writes a file into the test's folder, replacing one of the same name, which tests use to change
// a file between two imports. The QFile is closed on return, so the bytes are on disk before
// anyone reads them. A failed check here returns from this helper only: the test is marked as
// failed, but its next lines still run.
void TestAdmin::writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(QDir(dir_->path()).filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The seven files, each written the way some editor would: BOMs, no BOM in UTF-8 and in
// Windows-1251, UTF-16, the three line ends, with and without a final break.
void TestAdmin::writeSevenFiles()
{
    // arg() fills the lowest numbered place left. The group therefore goes in first as %1, in both
    // lines, and the call with two texts then fills %2 and %3 in one pass. The names in mixed case
    // must come back unchanged, since user texts are not upper-cased.
    writeFile("logins.csv", kBom + QString::fromUtf8("DisplayName;LogonName;Password;Group;MO;Role\r\n"
                                                     "Иванова И.И.;%2;DEMO1;%1;1;1\r\n"
                                                     "Петров П.П.;%3;DEMO2;%1;2;1\r\n")
                                        .arg(userGroup_)
                                        .arg(u("ИВАНОВА"), u("ПЕТРОВ"))
                                        .toUtf8());
    // Windows-1251 without a final line break. The first row leaves DateE empty and the second
    // gives one, so both cases of the date are read. The texts must keep to the letters
    // windows1251() can encode.
    writeFile("MO.csv", windows1251(QString::fromUtf8("Name;FullName;Address;Region;Login;TFOMSCode;DateB;DateE\r\n"
                                                      "%1;Поликлиника 1;ул. Мира, 1;Заречный;gp1;560001;01.01.2014;\r\n"
                                                      "%2;Больница 2;ул. Садовая, 3;Лесной;gb2;560002;01.01.2014;31.12.2020")
                                        .arg(u("ГП 1"), u("ГБ 2"))));
    // UTF-8 without a mark and with plain line feeds. The second code is wholly lower case, mark
    // included, and is expected in the register as C01 with the mark in capitals.
    writeFile("MKB10.csv", QString::fromUtf8("Code;Desc\n%1;Новообразование губы\n%2;новообразование языка\n")
                               .arg(u("C00"), u("c01"))
                               .toUtf8());
    writeFile("ls.csv", utf16le(QString::fromUtf8("Name;Form;DateB;DateE\r\n"
                                                  "%1;ТАБЛЕТКИ;01.02.2015;\r\n"
                                                  "%2;Раствор для инъекций;01.01.2015;31.12.2016\r\n")
                                    .arg(u("АНАЛЬГИН"), u("Морфин"))));
    // Lines end in a lone carriage return here. A reader that splits at line feeds alone would see
    // the whole file as one header line and import nothing.
    writeFile("doz.csv", QString::fromUtf8("Form;Doz\r%1;10 мг\r%2;10 мг\r").arg(u("Таблетки"), u("Капсулы")).toUtf8());
    // Starts with the mark and has no break after its last row, so the second value is lost if a
    // reader takes only lines that are ended.
    writeFile("podtv.csv", kBom + QString::fromUtf8("Name\r\n%1\r\n%2").arg(u("гистологически"), u("Цитологически")).toUtf8());
    writeFile("naprav.csv", kBom + QString::fromUtf8("Name\r\n%1\r\n").arg(u("Хирургическое лечение")).toUtf8());
}

// Runs a query and gives one text per row, its cells joined by "|", so that a whole result can be
// compared with one list. A query without an answer gives the row "no answer", which differs from
// the empty list of a query that found nothing, so a failed request cannot pass for an empty
// table.
QStringList TestAdmin::dump(const QString& sql)
{
    QStringList rows;
    const auto t = service_->ExecuteList(sql);
    if (!t)
        return {QStringLiteral("no answer")};
    // Data rows are counted from 1 up to and including RowCount(), while columns are counted from
    // 0.
    for (int r = 1; r <= t->RowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->FieldCount(); ++c)
            cells << t->Get(r, c);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Replaces the session with a new one connected to the server. It signs in no user: a test that
// needs one calls Login() afterwards, and the administrator's commands are given the password as
// an argument.
void TestAdmin::connectSession()
{
    session_ = std::make_unique<Session>();
    QVERIFY(ConnectServer(*session_, 0));
}

// Adds a record under one fixed surname with the run's mark, which is how ours("Fam") finds it
// again. The two doctor references are stored as the plain numbers given, so the conversion test
// can put either a doctor's ID or a position in them.
TID TestAdmin::addPatient(qint64 mo, int vrachMO, int vrachKOD, const QString& region, const QString& locality)
{
    TSQLRecs r;
    r.Fam = u("ПАЦИЕНТ");
    r.MO = int(mo);
    r.VrachMO = vrachMO;
    r.VrachKOD = vrachKOD;
    r.Region = region;
    r.Locality = locality;
    return reg_.Add(r);
}

// Adds a doctor row directly, without the checks of the directory's AddDoctor(). That lets a test
// make rows the directory would refuse, such as one without a speciality or one in an MO that is
// not the signed-in user's.
TID TestAdmin::addDoctor(qint64 mo, const QString& fam, const QString& im, const QString& ot, const QString& spec)
{
    TSQLVrach v;
    v.MO = int(mo);
    v.Fam = fam;
    v.Im = im;
    v.Ot = ot;
    v.Spec = spec;
    return reg_.Add(v);
}

// Runs the executable to its end and returns it with its output and exit code ready to read, or
// null when it does not start within 10 seconds or finish within 120. The previous process is
// destroyed first, so read what you need from it before calling again.
QProcess* TestAdmin::runKetrilon(const QStringList& args, const std::optional<QByteArray>& input)
{
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(dir_->path());
    process_->start(QStringLiteral(KETRILON_EXE), args);
    if (!process_->waitForStarted(10000))
        return nullptr;
    // An empty input differs from no input: an empty byte array sends nothing at all, while
    // nullopt sends the administrator's password and a line break.
    process_->write(input ? *input : reg_.server.adminPassword.toUtf8() + '\n');
    // Closing the channel gives the program an end of input. Without it, a command that waits for
    // more text would hang until the 120 seconds ran out.
    process_->closeWriteChannel();
    if (!process_->waitForFinished(120000))
        return nullptr;
    return process_.get();
}

// Imports the folder twice. The first run must add every line, and the second must find every line
// already there and send no write. Comparing the tables after both runs shows that the reports
// tell what really happened.
void TestAdmin::importIntoEmptyRegisterThenAgain()
{
    writeSevenFiles();
    const QList<ImportReport> first = WaitFor(ImportDataFolder(*service_, dir_->path()));
    QStringList files, counts;
    for (const ImportReport& r : first) {
        QVERIFY2(r.imported() && r.refused.isEmpty(), qPrintable(FormatImportReport(r)));
        files << r.file;
        // The four numbers are lines read, added, updated and unchanged. "2/2/0/0" is a file of
        // two lines that were both new; naprav.csv has one line and gives "1/1/0/0".
        counts << QStringLiteral("%1/%2/%3/%4").arg(r.linesRead).arg(r.added).arg(r.updated).arg(r.unchanged);
    }
    // The reports must come in this fixed order, whatever order the folder lists its files in.
    QCOMPARE(files, (QStringList{"logins.csv", "MO.csv", "MKB10.csv", "ls.csv", "doz.csv", "podtv.csv", "naprav.csv"}));
    QCOMPARE(counts, (QStringList{"2/2/0/0", "2/2/0/0", "2/2/0/0", "2/2/0/0", "2/2/0/0", "2/2/0/0", "1/1/0/0"}));

    // exactly the rows of the files: texts upper-cased (not the users'), dates read
    const QStringList users = dump("SELECT LogonName, DisplayName, GroupRights, MO, Role, MOReadOnly, DateB, DateE "
                                   "FROM User WHERE " + ours("LogonName") + " ORDER BY ID");
    // logins.csv has no date columns, so the start date 2014-01-01, the empty end date and the 0
    // for MOReadOnly are values the import itself supplies.
    QCOMPARE(users, (QStringList{QString::fromUtf8("%2|Иванова И.И.|%1|1|1|0|2014-01-01|").arg(userGroup_).arg(u("ИВАНОВА")),
                                 QString::fromUtf8("%2|Петров П.П.|%1|2|1|0|2014-01-01|").arg(userGroup_).arg(u("ПЕТРОВ"))}));
    // Kept as a list because the same six queries run again after the second import and must give
    // the same rows. Ordering by ID gives the order in which the rows were added, which is the
    // order of the lines in each file.
    const QStringList reference = {
        "SELECT Name, FullName, Address, Region, Login, TFOMSCode, DateB, DateE FROM MO WHERE " + ours("Name") + " ORDER BY ID",
        "SELECT Code, Desc FROM Diagnose WHERE " + ours("Code") + " ORDER BY ID",
        "SELECT Name, Form, DateB, DateE FROM LS WHERE " + ours("Name") + " ORDER BY ID",
        "SELECT Form, Doz FROM LSDoz WHERE " + ours("Form") + " ORDER BY ID",
        "SELECT Name FROM Podtv WHERE " + ours("Name") + " ORDER BY ID",
        "SELECT Name FROM Naprav WHERE " + ours("Name") + " ORDER BY ID"};
    QStringList all;
    for (const QString& sql : reference)
        all += dump(sql);
    QCOMPARE(all, (QStringList{QString::fromUtf8("%1|ПОЛИКЛИНИКА 1|УЛ. МИРА, 1|ЗАРЕЧНЫЙ|GP1|560001|2014-01-01|").arg(u("ГП 1")),
                               QString::fromUtf8("%1|БОЛЬНИЦА 2|УЛ. САДОВАЯ, 3|ЛЕСНОЙ|GB2|560002|2014-01-01|2020-12-31").arg(u("ГБ 2")),
                               QString::fromUtf8("%1|НОВООБРАЗОВАНИЕ ГУБЫ").arg(u("C00")),
                               QString::fromUtf8("%1|НОВООБРАЗОВАНИЕ ЯЗЫКА").arg(u("C01")),
                               QString::fromUtf8("%1|ТАБЛЕТКИ|2015-02-01|").arg(u("АНАЛЬГИН")),
                               QString::fromUtf8("%1|РАСТВОР ДЛЯ ИНЪЕКЦИЙ|2015-01-01|2016-12-31").arg(u("МОРФИН")),
                               QString::fromUtf8("%1|10 МГ").arg(u("ТАБЛЕТКИ")), QString::fromUtf8("%1|10 МГ").arg(u("КАПСУЛЫ")),
                               u("ГИСТОЛОГИЧЕСКИ"), u("ЦИТОЛОГИЧЕСКИ"), u("ХИРУРГИЧЕСКОЕ ЛЕЧЕНИЕ")}));
    // the ls.csv line with an empty DateE: a date and no date, as the record layer reads them
    TSQLLS analgin;
    QVERIFY(service_->Retrieve("Name = ?", analgin, {u("АНАЛЬГИН")}));
    QCOMPARE(analgin.DateB, rest::MakeDateTime(2015, 2, 1));
    QVERIFY(!analgin.DateE.isValid());

    // the same files again, the requests through a proxy that records what reaches the server:
    // nothing added, nothing changed, nothing refused: the accounts are there as the file has them
    FaultProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    TestClient again(*reg_.model, reg_.server.host, proxy.portText());
    QVERIFY(again.SetUser(reg_.server.adminLogin, reg_.server.adminPassword));
    // Signing in has already sent requests through the proxy. Their number is remembered so that
    // the check below skips them and looks at the import's requests alone.
    const int signIn = int(proxy.forwarded().size());
    const QList<ImportReport> second = WaitFor(ImportDataFolder(again, dir_->path()));
    // Having nothing added or updated is not enough, as a run that skipped its lines would pass
    // too. The unchanged lines must therefore add up to the lines read.
    for (const ImportReport& r : second)
        QVERIFY2(r.imported() && r.added == 0 && r.updated == 0 && r.refused.isEmpty() && r.unchanged == r.linesRead,
                 qPrintable(FormatImportReport(r)));
    QCOMPARE(ImportExitCode(second), 0);
    QStringList unchanged;
    // These reads go through service_ and not through the proxy, so they do not appear among the
    // recorded requests.
    for (const QString& sql : reference)
        unchanged += dump(sql);
    QCOMPARE(unchanged, all);
    // not one write: the server saw reads only
    for (const QByteArray& request : proxy.forwarded().mid(signIn))
        QVERIFY2(request.startsWith("GET "), request.constData());
}

// Imports lower-case keys twice. If the key were compared as written in the file, the second run
// would not find the upper-case row and would add another one.
void TestAdmin::lowerCaseStoredUpperAndFoundAgain()
{
    writeFile("podtv.csv", QString::fromUtf8("Name\n%1\n").arg(u("гистологически")).toUtf8());
    const QString path = QDir(dir_->path()).filePath("podtv.csv");
    // The last argument is the number of rows per transaction, in the place where
    // drugsKeyedByNameAndForm() passes the value from the file's specification.
    ImportReport r = WaitFor(ImportReferenceFile(*service_, TSQLPodtv::Info(), path, {"Name"}, false, 100));
    QCOMPARE(r.added, 1);
    QCOMPARE(dump("SELECT Name FROM Podtv WHERE " + ours("Name")), QStringList{u("ГИСТОЛОГИЧЕСКИ")});
    // a changed second column of a reference found by its lower-case key is an update
    writeFile("MKB10.csv", QString::fromUtf8("Code;Desc\n%1;старое\n").arg(u("c18.5")).toUtf8());
    const QString mkb = QDir(dir_->path()).filePath("MKB10.csv");
    QCOMPARE(WaitFor(ImportReferenceFile(*service_, TSQLDiagnose::Info(), mkb, {"Code"}, false, 100)).added, 1);
    // The key stays the same and the description changes from "старое" to "новое". The import
    // below must find C18.5 by the key c18.5 and report one update instead of one addition.
    writeFile("MKB10.csv", QString::fromUtf8("Code;Desc\n%1;новое\n").arg(u("c18.5")).toUtf8());

    r = WaitFor(ImportReferenceFile(*service_, TSQLPodtv::Info(), path, {"Name"}, false, 100));
    QCOMPARE(r.unchanged, 1);
    QCOMPARE(r.added, 0);
    r = WaitFor(ImportReferenceFile(*service_, TSQLDiagnose::Info(), mkb, {"Code"}, false, 100));
    QCOMPARE(r.updated, 1);
    QCOMPARE(dump("SELECT Code, Desc FROM Diagnose WHERE " + ours("Code")), QStringList{u("C18.5") + QString::fromUtf8("|НОВОЕ")});
}

// Takes an account all the way from the file to a sign-in. The MO is a real row made for the test,
// so that the session's current MO can be compared with the one in the file.
void TestAdmin::importedUsersSignIn()
{
    const TID moId = reg_.AddMO(QString::fromUtf8("ПОЛИКЛИНИКА"));
    QVERIFY(moId > 0);
    writeFile("logins.csv", QString::fromUtf8("DisplayName;LogonName;Password;Group;MO;Role\n"
                                              "Иванова;%3;DEMO1;%1;%2;1\n"
                                              "Строчная;%4;demo2;%1;%2;1\n")
                                .arg(userGroup_)
                                .arg(moId)
                                .arg(u("ИВАНОВА"), u("строчная"))
                                .toUtf8());
    const ImportReport r = WaitFor(ImportUsers(*service_, QDir(dir_->path()).filePath("logins.csv")));
    QCOMPARE(r.added, 1);
    // a lower-case login could never sign in (the sign-in dialog sends upper case): refused
    QCOMPARE(r.refused.size(), 1);
    QCOMPARE(r.refused[0].line, 3);
    QVERIFY2(r.refused[0].reason.contains(QString::fromUtf8("строчными")), qPrintable(r.refused[0].reason));
    QCOMPARE(dump(FormatSql("SELECT count(*) FROM User WHERE LogonName = ?", {u("строчная")})), QStringList{"0"});
    // What is stored is the hash of the password in the file, in the same form that
    // PasswordHashHexa() gives.
    QCOMPARE(dump(FormatSql("SELECT PasswordHashHexa FROM User WHERE LogonName = ?", {u("ИВАНОВА")})),
             QStringList{QString::fromLatin1(rest::PasswordHashHexa("DEMO1"))});

    connectSession();
    QCOMPARE(int(WaitFor(Login(*session_, u("ИВАНОВА"), "DEMO1"))), int(LoginOutcome::SignedIn));
    QCOMPARE(session_->CurrentMO, moId);
}

void TestAdmin::duplicateLogonNamesRefused()
{
    writeFile("logins.csv", QString::fromUtf8("DisplayName;LogonName;Password;Group;MO;Role\r\n"
                                              "Служебная;%2;x;1;15;2\r\n"
                                              "Новый;%3;DEMO1;%1;1;1\r\n"
                                              "Новый еще раз;%4;DEMO2;%1;1;1\r\n")
                                .arg(userGroup_)
                                .arg(reg_.server.serviceLogin, u("НОВЫЙ"), u("НОВЫЙ"))
                                .toUtf8());
    const ImportReport r = WaitFor(ImportUsers(*service_, QDir(dir_->path()).filePath("logins.csv")));
    QCOMPARE(r.added, 1);
    QCOMPARE(r.refused.size(), 2);
    QCOMPARE(r.refused[0].line, 2);
    QVERIFY2(r.refused[0].reason.contains(QString::fromUtf8("уже есть в регистре")), qPrintable(r.refused[0].reason));
    QCOMPARE(r.refused[1].line, 4);
    QVERIFY2(r.refused[1].reason.contains(QString::fromUtf8("строке 3")), qPrintable(r.refused[1].reason));
    QCOMPARE(dump(FormatSql("SELECT count(*) FROM User WHERE LogonName = ?", {reg_.server.serviceLogin})), QStringList{"1"});
    QCOMPARE(dump(FormatSql("SELECT DisplayName FROM User WHERE LogonName = ?", {u("НОВЫЙ")})), QStringList{QString::fromUtf8("Новый")});
}

void TestAdmin::usersFileReport_data()
{
    QTest::addColumn<QStringList>("lines"); // after the header; %G the users' group, %M an MO
    QTest::addColumn<int>("confirm");       // the answer to "add these administrators?"; -1: no one asks
    QTest::addColumn<QString>("counts");    // added/unchanged after the import
    QTest::addColumn<QVariantList>("refused");
    QTest::addColumn<QStringList>("asked"); // the administrators named in the question
    QTest::addColumn<bool>("declined");     // nothing sent
    const QString ivanova = u("ИВАНОВА"), admin = u("ГЛАВНЫЙ");
    // arg() fills numbered places only, so %G and %M stay in the text until usersFileReport() puts
    // in the group and the MO.
    const QString line = QStringLiteral("%1;%2;DEMO;%G;%M;%3");
    // an account of the register with these values: СТАРЫЙ (role 1, in MO %M)
    const QString old = u("СТАРЫЙ");
    QTest::newRow("an account that is there as the file has it is unchanged")
        << QStringList{line.arg("Старый", old, "1"), line.arg("Иванова", ivanova, "1")} << -1 << "1/1" << QVariantList{}
        << QStringList{} << false;
    QTest::newRow("an account that is there with other values is refused, not changed")
        << QStringList{line.arg("Старый", old, "4"), line.arg("Иванова", ivanova, "1")} << -1 << "1/0" << QVariantList{2}
        << QStringList{} << false;
    // refused while read (3, 5) and while matched (2, 6): in file order all the same
    QTest::newRow("refused lines in file order")
        << QStringList{line.arg("Другое имя", old, "1"), line.arg("Иванова", ivanova, "9"),
                       line.arg("Иванова", ivanova, "1"), line.arg("Строчная", u("строчная"), "1"),
                       line.arg("Иванова 2", ivanova, "1")}
        << -1 << "1/0" << QVariantList{2, 3, 5, 6} << QStringList{} << false;
    // Role 2 makes the account an administrator. The question must name its login, and the answer
    // 1 lets the import go on.
    QTest::newRow("an administrator, confirmed") << QStringList{line.arg("Главный", admin, "2")} << 1 << "1/0"
                                                 << QVariantList{} << QStringList{admin} << false;
    // A refused confirmation stops the whole file, not just the administrator: Иванова is an
    // ordinary user and is not added either. The lines themselves are not listed as refused.
    QTest::newRow("an administrator, not confirmed: no one added")
        << QStringList{line.arg("Иванова", ivanova, "1"), line.arg("Главный", admin, "2")} << 0 << "0/0" << QVariantList{}
        << QStringList{admin} << true;
    // With nobody to ask, the result is the same as after a "no", but no login is recorded as
    // asked because no question was put.
    QTest::newRow("an administrator, no one to ask: no one added")
        << QStringList{line.arg("Главный", admin, "2")} << -1 << "0/0" << QVariantList{} << QStringList{} << true;
}

// Runs one case against a register that already holds the account СТАРЫЙ. cleanup() runs between
// the cases, so the account is made anew for each of them.
void TestAdmin::usersFileReport()
{
    QFETCH(QStringList, lines);
    QFETCH(int, confirm);
    QFETCH(QString, counts);
    QFETCH(QVariantList, refused);
    QFETCH(QStringList, asked);
    QFETCH(bool, declined);
    const qint64 mo = reg_.mo;
    TSQLUser old;
    old.LogonName = u("СТАРЫЙ");
    old.DisplayName = QString::fromUtf8("Старый");
    old.GroupRights = userGroup_;
    old.MO = mo;
    // Must be the role that the data rows write as 1, as the last check of this test reads it back
    // as "Старый|1". Otherwise the "unchanged" case would become a refusal.
    old.Role = urMO;
    QVERIFY(reg_.Add(old) > 0);
    const QString text = QString::fromUtf8("DisplayName;LogonName;Password;Group;MO;Role\r\n") + lines.join("\r\n");
    writeFile("logins.csv", QString(text).replace("%G", QString::number(userGroup_)).replace("%M", QString::number(mo)).toUtf8());
    QStringList named;
    // Stays empty when confirm is -1, which is how the import is told that there is no one to ask.
    AdminConfirmation answer;
    if (confirm >= 0)
        answer = [&](const QStringList& logins) {
            named = logins;
            return confirm == 1;
        };
    const ImportReport r = WaitFor(ImportUsers(*service_, QDir(dir_->path()).filePath("logins.csv"), answer));
    QCOMPARE(QStringLiteral("%1/%2").arg(r.added).arg(r.unchanged), counts);
    QVariantList lineNumbers;
    for (const RefusedLine& l : r.refused)
        lineNumbers << l.line;
    QCOMPARE(lineNumbers, refused);
    QCOMPARE(named, asked);
    QCOMPARE(r.declined, declined);
    QCOMPARE(r.imported(), !declined);
    // The account made above plus those the report says were added. A declined file therefore
    // leaves exactly one row.
    QCOMPARE(dump("SELECT count(*) FROM User WHERE " + ours("LogonName")), QStringList{QString::number(1 + r.added)});
    if (declined)
        QVERIFY2(FormatImportReport(r).contains(u("ГЛАВНЫЙ")), qPrintable(FormatImportReport(r)));
    QCOMPARE(dump(FormatSql("SELECT DisplayName, Role FROM User WHERE LogonName = ?", {old.LogonName})),
             QStringList{QString::fromUtf8("Старый|1")});
}

void TestAdmin::drugsKeyedByNameAndForm()
{
    // one drug in two forms, and a line that repeats the first: the first line wins
    writeFile("ls.csv", QString::fromUtf8("Name;Form;DateB;DateE\r\n"
                                          "%1;КАПСУЛЫ;01.02.2015;\r\n"
                                          "%1;РАСТВОР;01.03.2015;\r\n"
                                          "%1;капсулы;01.04.2015;\r\n")
                            .arg(u("ТРАМАДОЛ"))
                            .toUtf8());
    const QString path = QDir(dir_->path()).filePath("ls.csv");
    // The key fields and the transaction size are taken from the program's own list of files, so
    // the test follows the keys that a real import uses.
    const ReferenceFileSpec* spec = nullptr;
    for (const ReferenceFileSpec& s : ReferenceFiles())
        if (s.fileName == "ls.csv")
            spec = &s;
    QVERIFY(spec);
    const QString rows = "SELECT ID, Name, Form, DateB FROM LS WHERE " + ours("Name") + " ORDER BY ID";
    QStringList first;
    // The first run gives 2 added, and the later ones give 2 unchanged. The third run starts from
    // what the second left, so two forms that overwrote one another in turn would show here.
    for (int run = 1; run <= 3; ++run) {
        const ImportReport r =
            WaitFor(ImportReferenceFile(*service_, *spec->table, path, spec->keyFields, false, spec->rowsPerTransaction));
        QCOMPARE(QStringLiteral("%1/%2/%3").arg(r.added).arg(r.updated).arg(r.unchanged), run == 1 ? "2/0/0" : "0/0/2");
        QCOMPARE(r.refused.size(), 1);
        QCOMPARE(r.refused[0].line, 4);
        QVERIFY2(r.refused[0].reason.contains(QString::fromUtf8("повтор строки 2")), qPrintable(r.refused[0].reason));
        // every run leaves each form where it was: the rows of the first run, unchanged
        if (run == 1)
            first = dump(rows);
        QCOMPARE(dump(rows), first);
    }
    QCOMPARE(first.size(), 2);
    QVERIFY(first[0].endsWith(QString::fromUtf8("|КАПСУЛЫ|2015-02-01")));
    QVERIFY(first[1].endsWith(QString::fromUtf8("|РАСТВОР|2015-03-01")));
}

// Runs the import three times as a separate program and checks the exit status: 2 when lines were
// refused, 1 when a file or the service sign-in failed.
void TestAdmin::commandLineImport()
{
    writeSevenFiles();
    // a bad date on line 3 of ls.csv: that line is refused, the rest imported
    writeFile("ls.csv", QString::fromUtf8("Name;Form;DateB;DateE\r\n"
                                          "%1;ТАБЛЕТКИ;01.02.2015;\r\n"
                                          "%2;АМПУЛЫ;32.01.2015;\r\n"
                                          "%3;КАПСУЛЫ;01.03.2015;\r\n")
                            .arg(u("АНАЛЬГИН"), u("МОРФИН"), u("ТРАМАДОЛ"))
                            .toUtf8());
    QProcess* p = runKetrilon({"--import", "--data", dir_->path()});
    QVERIFY(p);
    const QString out = QString::fromUtf8(p->readAllStandardOutput());
    QCOMPARE(p->exitCode(), 2);
    // Three lines were read, of which two were added and one refused. The message must name the
    // line, the text as it stands in the file and the field, so that the operator can find it.
    QVERIFY2(out.contains(QString::fromUtf8("ls.csv → LS: строк 3, добавлено 2, обновлено 0, без изменений 0, отклонено 1\n"
                                            "  строка 3: «32.01.2015» в поле DateB не читается как дата\n")),
             qPrintable(out));
    QVERIFY2(out.contains(QString::fromUtf8("MKB10.csv → Diagnose: строк 2, добавлено 2")), qPrintable(out));
    QCOMPARE(dump("SELECT Name FROM LS WHERE " + ours("Name") + " ORDER BY ID"), (QStringList{u("АНАЛЬГИН"), u("ТРАМАДОЛ")}));

    // a file that is not there: reported, the others imported, exit status 1
    QVERIFY(QFile::remove(QDir(dir_->path()).filePath("naprav.csv")));
    p = runKetrilon({"--import", "--data", dir_->path()});
    QVERIFY(p);
    const QString again = QString::fromUtf8(p->readAllStandardOutput());
    // ls.csv still holds its bad line in this run, which by itself gives 2. The missing file takes
    // precedence and makes it 1.
    QCOMPARE(p->exitCode(), 1);
    QVERIFY2(again.contains(QString::fromUtf8("naprav.csv → Naprav: НЕ ИМПОРТИРОВАН: файл не найден")), qPrintable(again));
    QVERIFY2(again.contains(QString::fromUtf8("podtv.csv → Podtv: строк 2, добавлено 0, обновлено 0, без изменений 2")),
             qPrintable(again));

    // no service account: nothing imported, exit status 1
    qputenv("KETRILON_SERVICE_PASSWORD", "wrong");
    p = runKetrilon({"--import", "--data", dir_->path()});
    // The child process inherits this program's environment, so the right password is put back as
    // soon as the run is over. It comes before the checks, because a failed check leaves the test
    // and later tests would then run with the wrong password.
    qputenv("KETRILON_SERVICE_PASSWORD", reg_.server.servicePassword.toUtf8());
    QVERIFY(p);
    QCOMPARE(p->exitCode(), 1);
    QVERIFY(QString::fromUtf8(p->readAllStandardError()).contains(QString::fromUtf8("Вход под служебной учётной записью")));
}

// Each row gives the version stored before, whether --force is passed, and the exit status and
// stored version expected afterwards.
void TestAdmin::publishVersion_data()
{
    QTest::addColumn<QString>("stored"); // the version before; "-" for none
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("after");
    // the program's own version is 2.4
    QTest::newRow("none yet") << "-" << false << 0 << "2.4";
    QTest::newRow("an older one is raised") << "2.2" << false << 0 << "2.4";
    QTest::newRow("the same") << "2.4" << false << 0 << "2.4";
    QTest::newRow("a newer one is kept") << "2.5" << false << 1 << "2.5";
    // The comma is read as a decimal sign, so 3,1 counts as newer than 2.4. The stored text must
    // stay as it was, comma included.
    QTest::newRow("a newer one with a comma") << "3,1" << false << 1 << "3,1";
    QTest::newRow("a newer one, forced lower") << "2.5" << true << 0 << "2.4";
    QTest::newRow("not a number counts as none") << "new" << false << 0 << "2.4";
}

// Sets the stored version, runs the command and reads the option back from the server. The output
// alone would not show whether the write took place.
void TestAdmin::publishVersion()
{
    QFETCH(QString, stored);
    QFETCH(bool, force);
    QFETCH(int, exitCode);
    QFETCH(QString, after);
    // the version published before is put back at the end
    QVERIFY(stored == "-" ? reg_.ClearOption("version", 0) : reg_.SetOption("version", stored, 0));
    QStringList args{"--publish-version"};
    if (force)
        args << "--force";
    QProcess* p = runKetrilon(args);
    QVERIFY(p);
    // Both output streams are joined, since a success and a refusal need not be written to the
    // same one.
    const QString said = QString::fromUtf8(p->readAllStandardOutput() + p->readAllStandardError());
    QCOMPARE(p->exitCode(), exitCode);
    QCOMPARE(dump("SELECT Value FROM Options WHERE Name = :('version'): AND MO = 0"), QStringList{after});
    // On success the message names the version published, and on a refusal the stored one that
    // stood in the way. The check after it wants the refusal to mention --force, the way to
    // publish all the same.
    QVERIFY2(said.contains(exitCode == 0 ? QStringLiteral("2.4") : stored), qPrintable(said));
    if (exitCode != 0)
        QVERIFY2(said.contains("--force"), qPrintable(said));
}

void TestAdmin::commandLinePublishVersionAndHelp()
{
    QProcess* p = runKetrilon({"--help"});
    QVERIFY(p);
    QCOMPARE(p->exitCode(), 0);
    const QString help = QString::fromUtf8(p->readAllStandardOutput());
    for (const char* option : {"--import", "--data", "--publish-version", "--seed-doctors", "--convert-doctor-positions",
                               "--yes", "--apply-data-corrections"})
        QVERIFY2(help.contains(QLatin1String(option)), option);

    // Three kinds of wrong call: a misspelt option, two commands at once, and a data folder that
    // does not exist. Each must end with status 1 and a message on the error stream instead of
    // doing part of the work.
    for (const QStringList& wrong : {QStringList{"--imprt"}, QStringList{"--import", "--publish-version"},
                                     QStringList{"--import", "--data", "/no/such/folder"}}) {
        p = runKetrilon(wrong);
        QVERIFY(p);
        QCOMPARE(p->exitCode(), 1);
        QVERIFY(!p->readAllStandardError().isEmpty());
    }
}

void TestAdmin::commandLineAdminPassword_data()
{
    // how a command gets the administrator's password: piped, from a file, or not at all
    QTest::addColumn<QString>("piped");       // standard input; "<password>" for the right one
    // A null text means that no password file is passed, whereas an empty one still makes a file,
    // with an empty first line.
    QTest::addColumn<QString>("fileLine");    // the file's first line (no file when null)
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("piped") << "<password>" << QString() << 0 << QString::fromUtf8("строк 0, выполнено 0");
    QTest::newRow("file") << "" << "<password>" << 0 << QString::fromUtf8("строк 0, выполнено 0");
    // Both sources are given and just the file has the right password, so success shows that the
    // file is used and the piped text is not.
    QTest::newRow("file wins over input") << "wrong" << "<password>" << 0 << QString::fromUtf8("выполнено 0");
    QTest::newRow("wrong in the file") << "" << "wrong" << 1 << QString::fromUtf8("Admin не удался");
    QTest::newRow("wrong piped") << "wrong" << QString() << 1 << QString::fromUtf8("Admin не удался");
    QTest::newRow("nothing") << "" << QString() << 1 << QString::fromUtf8("не введён");
    QTest::newRow("empty file") << "" << "" << 1 << QString::fromUtf8("не введён");
}

// Applies a corrections file that holds nothing but its header, so a successful run gets past the
// sign-in, reports 0 lines and changes no data. That makes the password the one thing that decides
// the outcome.
void TestAdmin::commandLineAdminPassword()
{
    QFETCH(QString, piped);
    QFETCH(QString, fileLine);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const QString password = reg_.server.adminPassword;
    writeFile(CorrectionsFileName, "Table;Field;Value;WhereField;WhereValue\r\n");
    QStringList args{"--apply-data-corrections", "--data", dir_->path()};
    // Tests for null and not for empty, so that the empty file of the last case is really written
    // and passed.
    if (!fileLine.isNull()) {
        const QString path = QDir(dir_->path()).filePath("admin-password");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((fileLine == "<password>" ? password : fileLine).toUtf8() + "\n");
        // Closed before the program starts, because the text could otherwise still be in the
        // buffer when the program reads the file.
        f.close();
        args << "--admin-password-file" << path;
    }
    QProcess* p = runKetrilon(args, (piped == "<password>" ? password : piped).toUtf8() + (piped.isEmpty() ? "" : "\n"));
    QVERIFY(p);
    const QString out = QString::fromUtf8(p->readAllStandardOutput() + p->readAllStandardError());
    QCOMPARE(p->exitCode(), exitCode);
    QVERIFY2(out.contains(said), qPrintable(out));
    // The password must not appear in either output stream, whether the command succeeds or fails.
    QVERIFY(!out.contains(password));
}

// Two entries are the same doctor when MO, full name and speciality all agree. A second call with
// the same values gives back the ID of the first row and adds nothing. A change of speciality or
// of MO alone makes another row.
void TestAdmin::addDoctorIfMissing()
{
    const qint64 mo = reg_.mo, other = reg_.AddMO(QString::fromUtf8("ДРУГАЯ"));
    QVERIFY(other > 0);
    const QString fam = u("ИВАНОВ"), im = QString::fromUtf8("ИВАН"), ot = QString::fromUtf8("ИВАНОВИЧ");
    const QString surgeon = QString::fromUtf8("ХИРУРГ");
    DoctorWrite w = WaitFor(AddDoctorIfMissing(*service_, mo, fam, im, ot, surgeon));
    QCOMPARE(int(w.outcome), int(DoctorOutcome::Added));
    const TID first = w.id;
    w = WaitFor(AddDoctorIfMissing(*service_, mo, fam, im, ot, surgeon));
    QCOMPARE(int(w.outcome), int(DoctorOutcome::AlreadyPresent));
    QCOMPARE(w.id, first);
    QCOMPARE(dump("SELECT count(*) FROM Vrach WHERE " + ours("Fam")), QStringList{"1"});
    // another speciality, another MO: other rows
    QCOMPARE(int(WaitFor(AddDoctorIfMissing(*service_, mo, fam, im, ot, QString::fromUtf8("УРОЛОГ"))).outcome),
             int(DoctorOutcome::Added));
    QCOMPARE(int(WaitFor(AddDoctorIfMissing(*service_, other, fam, im, ot, surgeon)).outcome), int(DoctorOutcome::Added));
    QCOMPARE(dump("SELECT MO, Spec FROM Vrach WHERE " + ours("Fam") + " ORDER BY ID"),
             (QStringList{QString::fromUtf8("%1|ХИРУРГ").arg(mo), QString::fromUtf8("%1|УРОЛОГ").arg(mo),
                          QString::fromUtf8("%1|ХИРУРГ").arg(other)}));
}

// Works on the directory as a signed-in MO user: adds, refuses, lists and corrects. A doctor of
// another MO is put in beforehand to check that the user cannot change it.
void TestAdmin::doctorDirectory()
{
    // the MO user signed in, as on the directory page
    const qint64 mo = reg_.mo, other = reg_.AddMO(QString::fromUtf8("ДРУГАЯ"));
    QVERIFY(other > 0);
    connectSession();
    QCOMPARE(int(WaitFor(Login(*session_, reg_.moLogin, reg_.moPassword))), int(LoginOutcome::SignedIn));
    QCOMPARE(session_->CurrentMO, mo);
    const TID foreignId = addDoctor(other, u("ДРУГОЙ"), "", "", QString::fromUtf8("ТЕРАПЕВТ"));
    Doctor d;
    // The surname has a space on both sides and is in lower case. The list further down expects it
    // trimmed and in capitals.
    d.fam = QLatin1Char(' ') + u("сидоров") + QLatin1Char(' ');
    d.im = QString::fromUtf8("семён");
    d.ot = QString::fromUtf8("петрович");
    d.spec = QString::fromUtf8("терапевт");
    d.mo = other; // the user's MO decides
    DoctorWrite w = WaitFor(AddDoctor(*session_, d));
    QCOMPARE(int(w.outcome), int(DoctorOutcome::Added));
    const TID sidorov = w.id;
    d.fam = u("АБРАМОВ");
    QCOMPARE(int(WaitFor(AddDoctor(*session_, d)).outcome), int(DoctorOutcome::Added));
    // no surname, no speciality, a speciality the register does not know: refused, nothing sent
    for (const auto& [fam, spec] : {std::pair{QString(), QString::fromUtf8("терапевт")}, std::pair{u("БЕЗ"), QString()},
                                    std::pair{u("БЕЗ"), QString::fromUtf8("знахарь")}}) {
        d.fam = fam;
        d.spec = spec;
        w = WaitFor(AddDoctor(*session_, d));
        QCOMPARE(int(w.outcome), int(DoctorOutcome::Refused));
        QVERIFY(!w.message.isEmpty());
    }
    QCOMPARE(dump("SELECT count(*) FROM Vrach WHERE Fam = " + FormatSql("?", {u("БЕЗ")})), QStringList{"0"});
    // the writes ran in sessions of their own: the user's session is still open and the user's
    QVERIFY(session_->Client->HasSession());
    // The user's login must still be the one on the connection. If a write signed in on this same
    // connection, a different login would be found here.
    QCOMPARE(session_->Client->Connection().session().logonName, reg_.moLogin);

    // the MO's doctors, this run's among them in the list's order, each its own table row
    DoctorList list = WaitFor(ListDoctors(*session_->Client, mo));
    QVERIFY(list.result.ok);
    // The list and its table run in parallel: doctors[i] belongs to table row i + 1, because table
    // rows count from 1. The loop below checks this by comparing the IDs.
    QVERIFY(list.table && list.table->RowCount() == int(list.doctors.size()));
    QStringList names;
    int fixRow = -1;
    for (int i = 0; i < int(list.doctors.size()); ++i) {
        // The MO may have other doctors than this run's, so the names are filtered by the mark.
        // The index i still counts the whole list, as the table row depends on it.
        if (!list.doctors[i].fam.endsWith(reg_.tag))
            continue;
        names << list.doctors[i].displayName();
        QCOMPARE(list.table->GetAsInt64(i + 1, list.table->FieldIndexID()), list.doctors[i].id);
        if (list.doctors[i].id == sidorov)
            fixRow = i;
    }
    // АБРАМОВ was added second but comes first, so the list goes by name and not by ID. The first
    // name and patronymic are cut to initials: СЕМЁН ПЕТРОВИЧ gives "С. П.".
    QCOMPARE(names, (QStringList{u("АБРАМОВ") + QString::fromUtf8(" С. П., ТЕРАПЕВТ"),
                                 u("СИДОРОВ") + QString::fromUtf8(" С. П., ТЕРАПЕВТ")}));
    QVERIFY(fixRow >= 0);

    Doctor fix = list.doctors[fixRow];
    QCOMPARE(fix.id, sidorov);
    fix.spec = QString::fromUtf8("хирург");
    QCOMPARE(int(WaitFor(CorrectDoctor(*session_, fix)).outcome), int(DoctorOutcome::Updated));
    QCOMPARE(dump(QStringLiteral("SELECT MO, Fam, Spec FROM Vrach WHERE ID = %1").arg(sidorov)),
             QStringList{QString::fromUtf8("%1|%2|ХИРУРГ").arg(mo).arg(u("СИДОРОВ"))});
    // into another doctor of the MO: refused; another MO's doctor: refused
    fix.fam = u("АБРАМОВ");
    // The first name and patronymic are those of АБРАМОВ already. With this surname and speciality
    // the correction would make a second row for the same doctor, which is why it must be refused.
    fix.spec = QString::fromUtf8("ТЕРАПЕВТ");
    w = WaitFor(CorrectDoctor(*session_, fix));
    QCOMPARE(int(w.outcome), int(DoctorOutcome::Refused));
    QVERIFY(!w.message.isEmpty());
    // The fields are given in the order ID, MO, surname, first name, patronymic, speciality. The
    // surname differs from the stored ДРУГОЙ, so the query below would show it if the change went
    // through.
    Doctor foreign{foreignId, other, u("ЧУЖОЙ"), "", "", QString::fromUtf8("ТЕРАПЕВТ")};
    QCOMPARE(int(WaitFor(CorrectDoctor(*session_, foreign)).outcome), int(DoctorOutcome::Refused));
    QCOMPARE(dump(QStringLiteral("SELECT Fam FROM Vrach WHERE ID = %1").arg(foreignId)), QStringList{u("ДРУГОЙ")});
}

void TestAdmin::seedDoctorsOnce()
{
    connectSession();
    const qint64 mo = reg_.mo, dispensary = reg_.dispensaryMO;
    addDoctor(mo, u("СОКОЛОВА"), QString::fromUtf8("ИРИНА"), QString::fromUtf8("ПАВЛОВНА"), QString::fromUtf8("ТЕРАПЕВТ"));
    writeFile("vrach.csv", kBom + QString::fromUtf8("MO;Fam;Im;Ot;Spec\r\n"
                                                    "%1;%3;Ирина;Павловна;терапевт\r\n"
                                                    "%1;%4;Андрей;Николаевич;хирург\r\n"
                                                    "%2;%5;Михаил;Иванович;онколог\r\n"
                                                    "%2;%5;Михаил;Иванович;онколог\r\n"
                                                    "x;%6;Номера;МО;терапевт\r\n"
                                                    "%1;;Без;Фамилии;терапевт\r\n"
                                                    "%7;%6;Нет;Такой МО;терапевт\r\n"
                                                    "%1;%6;Неизвестная;Специальность;знахарь\r\n"
                                                    "%1;%6;Ivan;Petrovich;терапевт\r\n")
                                      .arg(mo)
                                      .arg(dispensary)
                                      .arg(u("Соколова"), u("Лебедев"), u("Григорьев"), u("Без"))
                                      .arg(reg_.Count("SELECT max(ID) FROM MO") + 1000)
                                      .toUtf8());
    // the directory page's rules, and an MO of the register: refused lines by number, in order
    const QStringList reasons{"", "фамилию", "МО", "знахарь", "только русские буквы"};
    const QString path = QDir(dir_->path()).filePath(DoctorsFileName);
    for (int run = 1; run <= 2; ++run) { // "Добавить пользователя" pressed again
        const ImportReport r = WaitFor(SeedDoctors(*session_, path, reg_.server.adminPassword));
        // The first run adds Лебедев and Григорьев and leaves 2 unchanged. In the second run those
        // two are there as well, so 0 are added and 4 unchanged. Added, unchanged and refused make
        // 9 both times, the number of lines after the header.
        QCOMPARE(r.added, run == 1 ? 2 : 0);
        QCOMPARE(r.unchanged, run == 1 ? 2 : 4); // the one there, and the repeated entry
        QCOMPARE(r.refused.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(r.refused[i].line, 6 + i);
            QVERIFY2(r.refused[i].reason.contains(reasons[i], Qt::CaseInsensitive), qPrintable(r.refused[i].reason));
        }
    }
    QCOMPARE(dump("SELECT MO, Fam, Spec FROM Vrach WHERE " + ours("Fam") + " ORDER BY ID"),
             (QStringList{QString::fromUtf8("%1|%2|ТЕРАПЕВТ").arg(mo).arg(u("СОКОЛОВА")),
                          QString::fromUtf8("%1|%2|ХИРУРГ").arg(mo).arg(u("ЛЕБЕДЕВ")),
                          QString::fromUtf8("%1|%2|ОНКОЛОГ").arg(dispensary).arg(u("ГРИГОРЬЕВ"))}));
}

void TestAdmin::convertDoctorPositionsOnce()
{
    // The conversion reads every record of the register and the dispensary's whole doctor
    // list, and is recorded as done once for all: it runs on a register that holds no record
    // and no dispensary doctor but this test's, was never converted, and whose framework
    // administrator this test may make.
    const qint64 records = reg_.Count("SELECT count(*) FROM Recs");
    // Positions are counted in the dispensary's whole doctor list. A doctor from elsewhere would
    // shift them, and the IDs expected below would be wrong.
    const qint64 dispensaryDoctors = reg_.Count(FormatSql("SELECT count(*) FROM Vrach WHERE MO = ?", {reg_.dispensaryMO}));
    const qint64 marker = reg_.Count(FormatSql("SELECT count(*) FROM Options WHERE Name = ? AND MO = 0", {DoctorPositionsConvertedOption}));
    if (records != 0 || dispensaryDoctors != 0 || marker != 0)
        QSKIP(qPrintable(QStringLiteral("the register holds %1 records, %2 dispensary doctors and %3 records of a conversion "
                                        "that are not this test's: a conversion would change them")
                             .arg(records)
                             .arg(dispensaryDoctors)
                             .arg(marker)));
    // Has to come before the first conversion, since a conversion that succeeds writes this
    // option.
    reg_.KeepOption(DoctorPositionsConvertedOption, 0);
    // the framework administrator's password, as the administrator types it
    const QString adminPassword = reg_.server.adminPassword;

    // doctor IDs past the positions the records hold (1 to 4): a position here is never an ID
    const qint64 spare = reg_.AddMO(QString::fromUtf8("ПОЗИЦИИ ЗАПАС"));
    QVERIFY(spare > 0);
    // Adds spare doctors until an ID is past 4. If IDs start at 1 this takes five rows, and if
    // they are already higher it takes one. The check inside also ends the loop when a doctor
    // cannot be added, as the ID would otherwise stay below the limit for ever.
    for (TID id = 0; id <= 4;) {
        id = addDoctor(spare, u("ЗАПАСНОЙ"), "", "", "");
        QVERIFY(id > 0);
    }
    // an MO's doctors added as C, A, B: in list order A, B, C
    const qint64 mo = reg_.AddMO(QString::fromUtf8("ПОЗИЦИИ"));
    QVERIFY(mo > 0);
    // Added first, so it has the lowest ID of the three, but by name it is third in the list. A
    // conversion that counted in ID order would give a different doctor for position 3.
    const TID c = addDoctor(mo, u("ВЛАСОВ"), QString::fromUtf8("ВИКТОР"), "", "");
    const TID a = addDoctor(mo, u("АНТОНОВ"), QString::fromUtf8("АНТОН"), "", "");
    const TID b = addDoctor(mo, u("БОРИСОВ"), QString::fromUtf8("БОРИС"), "", "");
    const TID k1 = addDoctor(reg_.dispensaryMO, u("ЯКОВЛЕВ"), "", "", "");
    // Added after ЯКОВЛЕВ but before it by name, so position 1 at the dispensary is k2 and
    // position 2 is k1.
    const TID k2 = addDoctor(reg_.dispensaryMO, u("ГРИГОРЬЕВ"), "", "", "");
    QVERIFY(a > 0 && b > 0 && c > 0 && k1 > 0 && k2 > 0);
    const QString rows = QStringLiteral("SELECT ID, VrachMO, VrachKOD FROM Recs WHERE ") + ours("Fam") + QStringLiteral(" ORDER BY ID");
    const QString markers = FormatSql("SELECT count(*) FROM Options WHERE Name = ? AND MO = 0", {DoctorPositionsConvertedOption});

    // a register whose references are doctor IDs already: nothing to convert, nothing written
    const TID ids = addPatient(mo, int(b), int(k1), "");
    const TID none = addPatient(mo, 0, 0, "");
    connectSession();
    const QStringList before = dump(rows);
    const ConversionReport nothing = WaitFor(ConvertDoctorPositions(*session_, reg_.dispensaryMO, adminPassword));
    QVERIFY2(nothing.done() && nothing.nothingToConvert, qPrintable(FormatConversionReport(nothing)));
    // The two are the references of one record, its MO doctor and its dispensary doctor. The
    // record with zeros in both places adds nothing to the count.
    QCOMPARE(nothing.alreadyIds, 2);
    QCOMPARE(nothing.recordsConverted, 0);
    QVERIFY(FormatConversionReport(nothing).contains(QString::fromUtf8("Переводить нечего")));
    QCOMPARE(dump(rows), before);
    QCOMPARE(reg_.Count(markers), 0); // and it may run again when positions come

    const TID third = addPatient(mo, 3, 1, "");
    // The MO has three doctors and the dispensary two, so positions 4 and 3 point past the end of
    // both lists. Such a record must keep its numbers.
    const TID beyond = addPatient(mo, 4, 3, "");
    const ConversionReport report = WaitFor(ConvertDoctorPositions(*session_, reg_.dispensaryMO, adminPassword));
    QVERIFY2(report.done(), qPrintable(FormatConversionReport(report)));
    QCOMPARE(report.recordsRead, 4);
    // Four records are read but just one changes: (3, 1) becomes (c, k2). The record with IDs and
    // the one with zeros stay as they are, and so does the one with positions past the end.
    QCOMPARE(report.recordsConverted, 1);
    QCOMPARE(report.alreadyIds, 2);
    const QStringList converted = dump(rows);
    QCOMPARE(converted, (QStringList{QStringLiteral("%1|%2|%3").arg(ids).arg(b).arg(k1),
                                     QStringLiteral("%1|0|0").arg(none),
                                     QStringLiteral("%1|%2|%3").arg(third).arg(c).arg(k2),
                                     QStringLiteral("%1|4|3").arg(beyond)}));
    QCOMPARE(reg_.Count(markers), 1);

    // A repeat must be refused because of the recorded option. It cannot rely on the numbers, for
    // the record left at 4 and 3 still looks like one with positions.
    const ConversionReport again = WaitFor(ConvertDoctorPositions(*session_, reg_.dispensaryMO, adminPassword));
    QVERIFY(!again.done());
    QVERIFY(!again.alreadyDone.isEmpty());
    QVERIFY(FormatConversionReport(again).contains(QString::fromUtf8("уже выполнен")));
    QCOMPARE(dump(rows), converted);

    // from the command line: refused too, without asking once told --yes
    QProcess* p = runKetrilon({"--convert-doctor-positions", "--yes"});
    QVERIFY(p);
    QCOMPARE(p->exitCode(), 1);
    QVERIFY(QString::fromUtf8(p->readAllStandardError()).contains(QString::fromUtf8("уже выполнен")));
    QCOMPARE(dump(rows), converted);
}

void TestAdmin::dataCorrectionsRunInOrder()
{
    // the values carry the run's mark: the corrections, which change every row that matches,
    // change this test's rows only
    const TID variant = addPatient(reg_.mo, 0, 0, u("ПРИОЗЕРНЫЙ Р-Н"), QLatin1Char(' ') + u("С. ВЕРХНЕЕ"));
    // Has the locality without the leading space and another region, so the first two corrections
    // must pass it by. Just the last one, which selects by ID, is meant for it.
    const TID standard = addPatient(reg_.mo, 0, 0, u("ЛЕСНОЙ"), u("С. ВЕРХНЕЕ"));
    writeFile(CorrectionsFileName,
              kBom + QString::fromUtf8("Table;Field;Value;WhereField;WhereValue\r\n"
                                       "Recs;Locality;%2;Locality; %2\r\n"
                                       "Recs;Region;%3;Region;%4\r\n"
                                       "Recs;Nowhere;X;Region;Y\r\n"
                                       "Recs;Region;%5;Region;%3\r\n"
                                       "Recs;Created;135270533869;ID;%1\r\n")
                         .arg(standard)
                         .arg(u("С. ВЕРХНЕЕ"), u("ПРИОЗЁРНЫЙ"), u("ПРИОЗЕРНЫЙ Р-Н"), u("ПРИОЗЕРНЫЙ"))
                         .toUtf8());
    connectSession();
    // from the command line, as the administrator runs it
    QProcess* p = runKetrilon({"--apply-data-corrections", "--data", dir_->path()});
    QVERIFY(p);
    const QString out = QString::fromUtf8(p->readAllStandardOutput());
    // Status 2 again stands for a run that went through but refused some lines, as in the import.
    QCOMPARE(p->exitCode(), 2);
    QVERIFY2(out.contains(QString::fromUtf8("строк 5, выполнено 4, отклонено 1")), qPrintable(out));
    QVERIFY2(out.contains(QString::fromUtf8("строка 4: нет поля «Nowhere»")), qPrintable(out));
    QCOMPARE(dump(QStringLiteral("SELECT ID, Region, Locality FROM Recs WHERE ID IN (%1, %2) ORDER BY ID").arg(variant).arg(standard)),
             (QStringList{QString::fromUtf8("%1|%2|%3").arg(variant).arg(u("ПРИОЗЕРНЫЙ"), u("С. ВЕРХНЕЕ")),
                          QString::fromUtf8("%1|%2|%3").arg(standard).arg(u("ЛЕСНОЙ"), u("С. ВЕРХНЕЕ"))}));
    QCOMPARE(dump(QStringLiteral("SELECT Created FROM Recs WHERE ID = %1").arg(standard)), QStringList{"135270533869"});
    if (TestServer::external()) {
        qInfo("the audit trail of the corrections: ketrilon-server's own, not checked on another server");
    } else {
        // each row a correction changed is audited with its table and ID, old -> new, as the
        // administrator's write: the variant's locality and its region twice, the other's creation
        const QString trail = QStringLiteral("SELECT LogonName, TableName, RowID, Action, Changes FROM AuditTrail "
                                             "WHERE RowID IN (%1, %2) AND TableName = 'Recs' AND Action = 'update' ORDER BY ID");
        const QStringList audited = dump(trail.arg(variant).arg(standard));
        // Three entries for the variant (its locality once, its region twice) and one for the
        // other record. A correction that also touched a row it does not match would add to this
        // number.
        QCOMPARE(audited.size(), 4);
        // Checks one audit row as dump() joins it: who, table, ID and action at the start, and the
        // change somewhere after them as "field":[old,new]. value() gives an empty text for an
        // index past the end, so a missing row fails the check instead of stopping the program.
        auto has = [&](int i, TID id, const char* field, const QString& change) {
            const QString a = audited.value(i);
            return a.startsWith(QStringLiteral("Admin|Recs|%1|update|").arg(id)) &&
                   a.contains(QStringLiteral("\"%1\":[%2]").arg(QLatin1String(field), change));
        };
        const auto q = [](const QString& t) { return QLatin1Char('"') + t + QLatin1Char('"'); };
        const QString all = audited.join(QLatin1Char('\n'));
        QVERIFY2(has(0, variant, "Locality", q(QLatin1Char(' ') + u("С. ВЕРХНЕЕ")) + ',' + q(u("С. ВЕРХНЕЕ"))), qPrintable(all));
        QVERIFY2(has(1, variant, "Region", q(u("ПРИОЗЕРНЫЙ Р-Н")) + ',' + q(u("ПРИОЗЁРНЫЙ"))), qPrintable(all));
        QVERIFY2(has(2, variant, "Region", q(u("ПРИОЗЁРНЫЙ")) + ',' + q(u("ПРИОЗЕРНЫЙ"))), qPrintable(all));
        // The creation value before the correction is not known to the test, so just the new one
        // is checked, as the second of the pair.
        QVERIFY2(audited.value(3).startsWith(QStringLiteral("Admin|Recs|%1|update|").arg(standard)) &&
                     audited.value(3).contains(QStringLiteral(",135270533869]")),
                 qPrintable(all));
        // arg() replaces the %1 in the middle and leaves the percent signs on both sides, which
        // gives a LIKE pattern that finds the text anywhere. No entry with the action "sql" may
        // hold the value: the changes are to be audited row by row.
        QCOMPARE(dump(QStringLiteral("SELECT count(*) FROM AuditTrail WHERE Action = 'sql' AND Changes LIKE '%%1%'")
                          .arg(u("ПРИОЗЕРНЫЙ"))),
                 QStringList{"0"});
    }
    // the same, called in the program
    const CorrectionsReport again =
        WaitFor(ApplyDataCorrections(*session_, QDir(dir_->path()).filePath(CorrectionsFileName), reg_.server.adminPassword));
    // Still 4, although the first run left no row with the old locality or regions. A correction
    // therefore counts as applied when it was carried out, even if it found nothing to change.
    QCOMPARE(again.applied, 4);
    QCOMPARE(again.refused.size(), 1);
}

// Makes a QCoreApplication, so the tests run without a display and still have the application
// object that Qt's event handling needs.
QTEST_GUILESS_MAIN(TestAdmin)
#include "test_admin.moc"
