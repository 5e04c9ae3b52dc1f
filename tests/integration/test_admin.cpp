// The administration work against a started server: the reference-data import (in the
// program and as `ketrilon --import`), the doctor directory, the maintenance commands.
#include "admin/doctors.h"
#include "admin/import.h"
#include "admin/maintenance.h"
#include "client/blocking.h"
#include "client/connection.h"
#include "client/login.h"
#include "client/paths.h"
#include "client/session.h"
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "fixtures.h"
#include "test_server.h"

#include <QProcess>
#include <QtTest>

#ifndef KETRILON_EXE
#error "KETRILON_EXE must name the ketrilon executable"
#endif

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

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

QByteArray utf16le(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text)
        out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

} // namespace

class TestAdmin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void importIntoEmptyRegisterThenAgain();
    void lowerCaseStoredUpperAndFoundAgain();
    void importedUsersSignIn();
    void duplicateLogonNamesRefused();
    void commandLineImport();
    void commandLinePublishVersionAndHelp();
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
    TID addPatient(int mo, int vrachMO, int vrachKOD, const QString& region, const QString& locality = {});
    TID addDoctor(int mo, const QString& fam, const QString& im, const QString& ot, const QString& spec);
    QProcess* runKetrilon(const QStringList& args);

    std::unique_ptr<TestServer> server_;
    std::unique_ptr<TSQLModel> model_;
    std::unique_ptr<TestClient> service_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<QProcess> process_;
    qint64 userGroup_ = 0;
};

void TestAdmin::initTestCase()
{
    if (TestServer::external())
        QSKIP("imports into an empty register and creates accounts: needs a server of its own");
}

void TestAdmin::init()
{
    // a new register for every test: the import's outcome depends on what is there
    server_ = std::make_unique<TestServer>();
    QString error;
    QVERIFY2(StartWithServiceAccount(*server_, model_, service_, &error), qPrintable(error));
    auto groups = service_->ExecuteList("SELECT ID FROM AuthGroup WHERE Ident = :('User'):");
    QVERIFY(groups && groups->RowCount() == 1);
    userGroup_ = groups->GetAsInt64(1, 0);
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(WriteConfigFor(dir_->path(), server_->host, server_->port));
    QDir::setCurrent(dir_->path());
    SetFoldersBaseOverride(dir_->path());
}

void TestAdmin::cleanup()
{
    process_.reset();
    session_.reset();
    service_.reset();
    server_.reset();
}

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
    writeFile("logins.csv", kBom + QString::fromUtf8("DisplayName;LogonName;Password;Group;MO;Role\r\n"
                                                     "Иванова И.И.;ИВАНОВА;DEMO1;%1;1;1\r\n"
                                                     "Петров П.П.;ПЕТРОВ;DEMO2;%1;2;1\r\n")
                                        .arg(userGroup_)
                                        .toUtf8());
    writeFile("MO.csv", windows1251(QString::fromUtf8("Name;FullName;Address;Region;Login;TFOMSCode;DateB;DateE\r\n"
                                                      "ГП 1;Поликлиника 1;ул. Мира, 1;Заречный;gp1;560001;01.01.2014;\r\n"
                                                      "ГБ 2;Больница 2;ул. Садовая, 3;Лесной;gb2;560002;01.01.2014;31.12.2020")));
    writeFile("MKB10.csv", QString::fromUtf8("Code;Desc\nC00;Новообразование губы\nc01;новообразование языка\n").toUtf8());
    writeFile("ls.csv", utf16le(QString::fromUtf8("Name;Form;DateB;DateE\r\n"
                                                  "АНАЛЬГИН;ТАБЛЕТКИ;01.02.2015;\r\n"
                                                  "Морфин;Раствор для инъекций;01.01.2015;31.12.2016\r\n")));
    writeFile("doz.csv", QString::fromUtf8("Form;Doz\rТаблетки;10 мг\rКапсулы;10 мг\r").toUtf8());
    writeFile("podtv.csv", kBom + QString::fromUtf8("Name\r\nгистологически\r\nЦитологически").toUtf8());
    writeFile("naprav.csv", kBom + QString::fromUtf8("Name\r\nХирургическое лечение\r\n").toUtf8());
}

QStringList TestAdmin::dump(const QString& sql)
{
    QStringList rows;
    const auto t = service_->ExecuteList(sql);
    if (!t)
        return {QStringLiteral("no answer")};
    for (int r = 1; r <= t->RowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->FieldCount(); ++c)
            cells << t->Get(r, c);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

void TestAdmin::connectSession()
{
    session_ = std::make_unique<Session>();
    QVERIFY(ConnectServer(*session_, 0));
}

TID TestAdmin::addPatient(int mo, int vrachMO, int vrachKOD, const QString& region, const QString& locality)
{
    TSQLRecs r;
    r.Fam = QString::fromUtf8("ПАЦИЕНТ");
    r.MO = mo;
    r.VrachMO = vrachMO;
    r.VrachKOD = vrachKOD;
    r.Region = region;
    r.Locality = locality;
    return service_->Add(r);
}

TID TestAdmin::addDoctor(int mo, const QString& fam, const QString& im, const QString& ot, const QString& spec)
{
    TSQLVrach v;
    v.MO = mo;
    v.Fam = fam;
    v.Im = im;
    v.Ot = ot;
    v.Spec = spec;
    return service_->Add(v);
}

QProcess* TestAdmin::runKetrilon(const QStringList& args)
{
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(dir_->path());
    process_->start(QStringLiteral(KETRILON_EXE), args);
    if (!process_->waitForStarted(10000) || !process_->waitForFinished(120000))
        return nullptr;
    return process_.get();
}

void TestAdmin::importIntoEmptyRegisterThenAgain()
{
    writeSevenFiles();
    const QList<ImportReport> first = WaitFor(ImportDataFolder(*service_, dir_->path()));
    QStringList files, counts;
    for (const ImportReport& r : first) {
        QVERIFY2(r.imported() && r.refused.isEmpty(), qPrintable(FormatImportReport(r)));
        files << r.file;
        counts << QStringLiteral("%1/%2/%3/%4").arg(r.linesRead).arg(r.added).arg(r.updated).arg(r.unchanged);
    }
    QCOMPARE(files, (QStringList{"logins.csv", "MO.csv", "MKB10.csv", "ls.csv", "doz.csv", "podtv.csv", "naprav.csv"}));
    QCOMPARE(counts, (QStringList{"2/2/0/0", "2/2/0/0", "2/2/0/0", "2/2/0/0", "2/2/0/0", "2/2/0/0", "1/1/0/0"}));

    // exactly the rows of the files: texts upper-cased (not the users'), dates read
    const QStringList users = dump("SELECT LogonName, DisplayName, GroupRights, MO, Role, MOReadOnly, DateB, DateE "
                                   "FROM User WHERE ID > 1 ORDER BY ID");
    QCOMPARE(users, (QStringList{QString::fromUtf8("ИВАНОВА|Иванова И.И.|%1|1|1|0|2014-01-01|").arg(userGroup_),
                                 QString::fromUtf8("ПЕТРОВ|Петров П.П.|%1|2|1|0|2014-01-01|").arg(userGroup_)}));
    const QStringList reference = {
        "SELECT Name, FullName, Address, Region, Login, TFOMSCode, DateB, DateE FROM MO ORDER BY ID",
        "SELECT Code, Desc FROM Diagnose ORDER BY ID", "SELECT Name, Form, DateB, DateE FROM LS ORDER BY ID",
        "SELECT Form, Doz FROM LSDoz ORDER BY ID", "SELECT Name FROM Podtv ORDER BY ID",
        "SELECT Name FROM Naprav ORDER BY ID"};
    QStringList all;
    for (const QString& sql : reference)
        all += dump(sql);
    QCOMPARE(all, (QStringList{QString::fromUtf8("ГП 1|ПОЛИКЛИНИКА 1|УЛ. МИРА, 1|ЗАРЕЧНЫЙ|GP1|560001|2014-01-01|"),
                               QString::fromUtf8("ГБ 2|БОЛЬНИЦА 2|УЛ. САДОВАЯ, 3|ЛЕСНОЙ|GB2|560002|2014-01-01|2020-12-31"),
                               QString::fromUtf8("C00|НОВООБРАЗОВАНИЕ ГУБЫ"),
                               QString::fromUtf8("C01|НОВООБРАЗОВАНИЕ ЯЗЫКА"),
                               QString::fromUtf8("АНАЛЬГИН|ТАБЛЕТКИ|2015-02-01|"),
                               QString::fromUtf8("МОРФИН|РАСТВОР ДЛЯ ИНЪЕКЦИЙ|2015-01-01|2016-12-31"),
                               QString::fromUtf8("ТАБЛЕТКИ|10 МГ"), QString::fromUtf8("КАПСУЛЫ|10 МГ"),
                               QString::fromUtf8("ГИСТОЛОГИЧЕСКИ"), QString::fromUtf8("ЦИТОЛОГИЧЕСКИ"),
                               QString::fromUtf8("ХИРУРГИЧЕСКОЕ ЛЕЧЕНИЕ")}));
    // the ls.csv line with an empty DateE: a date and no date, as the record layer reads them
    TSQLLS analgin;
    QVERIFY(service_->Retrieve("Name = ?", analgin, {QString::fromUtf8("АНАЛЬГИН")}));
    QCOMPARE(analgin.DateB, rest::MakeDateTime(2015, 2, 1));
    QVERIFY(!analgin.DateE.isValid());

    // the same files again: nothing added, nothing changed; the users are refused as present
    const QStringList audit = dump("SELECT count(*) FROM AuditTrail");
    const QList<ImportReport> second = WaitFor(ImportDataFolder(*service_, dir_->path()));
    for (const ImportReport& r : second) {
        QVERIFY2(r.imported() && r.added == 0 && r.updated == 0, qPrintable(FormatImportReport(r)));
        if (r.file == UsersFileName)
            QCOMPARE(r.refused.size(), 2);
        else
            QVERIFY2(r.refused.isEmpty() && r.unchanged == r.linesRead, qPrintable(FormatImportReport(r)));
    }
    QStringList again;
    for (const QString& sql : reference)
        again += dump(sql);
    QCOMPARE(again, all);
    QCOMPARE(dump("SELECT count(*) FROM AuditTrail"), audit); // not one write
}

void TestAdmin::lowerCaseStoredUpperAndFoundAgain()
{
    writeFile("podtv.csv", QString::fromUtf8("Name\nгистологически\n").toUtf8());
    const QString path = QDir(dir_->path()).filePath("podtv.csv");
    ImportReport r = WaitFor(ImportReferenceFile(*service_, TSQLPodtv::Info(), path, {"Name"}, false, 100));
    QCOMPARE(r.added, 1);
    QCOMPARE(dump("SELECT Name FROM Podtv"), QStringList{QString::fromUtf8("ГИСТОЛОГИЧЕСКИ")});
    // a changed second column of a reference found by its lower-case key is an update
    writeFile("MKB10.csv", QString::fromUtf8("Code;Desc\nc18.5;старое\n").toUtf8());
    const QString mkb = QDir(dir_->path()).filePath("MKB10.csv");
    QCOMPARE(WaitFor(ImportReferenceFile(*service_, TSQLDiagnose::Info(), mkb, {"Code"}, false, 100)).added, 1);
    writeFile("MKB10.csv", QString::fromUtf8("Code;Desc\nc18.5;новое\n").toUtf8());

    r = WaitFor(ImportReferenceFile(*service_, TSQLPodtv::Info(), path, {"Name"}, false, 100));
    QCOMPARE(r.unchanged, 1);
    QCOMPARE(r.added, 0);
    r = WaitFor(ImportReferenceFile(*service_, TSQLDiagnose::Info(), mkb, {"Code"}, false, 100));
    QCOMPARE(r.updated, 1);
    QCOMPARE(dump("SELECT Code, Desc FROM Diagnose"), QStringList{QString::fromUtf8("C18.5|НОВОЕ")});
}

void TestAdmin::importedUsersSignIn()
{
    TSQLMO mo;
    mo.Name = QString::fromUtf8("ПОЛИКЛИНИКА");
    const TID moId = service_->Add(mo);
    writeFile("logins.csv", QString::fromUtf8("DisplayName;LogonName;Password;Group;MO;Role\n"
                                              "Иванова;ИВАНОВА;DEMO1;%1;%2;1\n"
                                              "Строчная;строчная;demo2;%1;%2;1\n")
                                .arg(userGroup_)
                                .arg(moId)
                                .toUtf8());
    const ImportReport r = WaitFor(ImportUsers(*service_, QDir(dir_->path()).filePath("logins.csv")));
    QCOMPARE(r.added, 2);
    QCOMPARE(dump("SELECT PasswordHashHexa FROM User WHERE LogonName = :('ИВАНОВА'):"),
             QStringList{QString::fromLatin1(rest::PasswordHashHexa("DEMO1"))});

    connectSession();
    QCOMPARE(int(WaitFor(Login(*session_, QString::fromUtf8("ИВАНОВА"), "DEMO1"))), int(LoginOutcome::SignedIn));
    QCOMPARE(session_->CurrentMO, moId);
    // stored as written: the sign-in dialog sends upper case only, so this one cannot sign in
    QCOMPARE(int(WaitFor(Login(*session_, QString::fromUtf8("СТРОЧНАЯ"), "DEMO2"))), int(LoginOutcome::Refused));
}

void TestAdmin::duplicateLogonNamesRefused()
{
    writeFile("logins.csv", QString::fromUtf8("DisplayName;LogonName;Password;Group;MO;Role\r\n"
                                              "Служебная;АДМИН;x;1;15;2\r\n"
                                              "Новый;НОВЫЙ;DEMO1;%1;1;1\r\n"
                                              "Новый еще раз;новый;DEMO2;%1;1;1\r\n")
                                .arg(userGroup_)
                                .toUtf8());
    const ImportReport r = WaitFor(ImportUsers(*service_, QDir(dir_->path()).filePath("logins.csv")));
    QCOMPARE(r.added, 1);
    QCOMPARE(r.refused.size(), 2);
    QCOMPARE(r.refused[0].line, 2);
    QVERIFY2(r.refused[0].reason.contains(QString::fromUtf8("уже есть в регистре")), qPrintable(r.refused[0].reason));
    QCOMPARE(r.refused[1].line, 4);
    QVERIFY2(r.refused[1].reason.contains(QString::fromUtf8("строке 3")), qPrintable(r.refused[1].reason));
    QCOMPARE(dump("SELECT count(*) FROM User WHERE LogonName = :('АДМИН'):"), QStringList{"1"});
    QCOMPARE(dump("SELECT DisplayName FROM User WHERE LogonName = :('НОВЫЙ'):"), QStringList{QString::fromUtf8("Новый")});
}

void TestAdmin::commandLineImport()
{
    writeSevenFiles();
    // a bad date on line 3 of ls.csv: that line is refused, the rest imported
    writeFile("ls.csv", QString::fromUtf8("Name;Form;DateB;DateE\r\n"
                                          "АНАЛЬГИН;ТАБЛЕТКИ;01.02.2015;\r\n"
                                          "МОРФИН;АМПУЛЫ;32.01.2015;\r\n"
                                          "ТРАМАДОЛ;КАПСУЛЫ;01.03.2015;\r\n")
                            .toUtf8());
    QProcess* p = runKetrilon({"--import", "--data", dir_->path()});
    QVERIFY(p);
    const QString out = QString::fromUtf8(p->readAllStandardOutput());
    QCOMPARE(p->exitCode(), 2);
    QVERIFY2(out.contains(QString::fromUtf8("ls.csv → LS: строк 3, добавлено 2, обновлено 0, без изменений 0, отклонено 1\n"
                                            "  строка 3: «32.01.2015» в поле DateB не читается как дата\n")),
             qPrintable(out));
    QVERIFY2(out.contains(QString::fromUtf8("MKB10.csv → Diagnose: строк 2, добавлено 2")), qPrintable(out));
    QCOMPARE(dump("SELECT Name FROM LS ORDER BY ID"),
             (QStringList{QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("ТРАМАДОЛ")}));

    // a file that is not there: reported, the others imported, exit status 1
    QVERIFY(QFile::remove(QDir(dir_->path()).filePath("naprav.csv")));
    p = runKetrilon({"--import", "--data", dir_->path()});
    QVERIFY(p);
    const QString again = QString::fromUtf8(p->readAllStandardOutput());
    QCOMPARE(p->exitCode(), 1);
    QVERIFY2(again.contains(QString::fromUtf8("naprav.csv → Naprav: НЕ ИМПОРТИРОВАН: файл не найден")), qPrintable(again));
    QVERIFY2(again.contains(QString::fromUtf8("podtv.csv → Podtv: строк 2, добавлено 0, обновлено 0, без изменений 2")),
             qPrintable(again));

    // no service account: nothing imported, exit status 1
    qputenv("KETRILON_SERVICE_PASSWORD", "wrong");
    p = runKetrilon({"--import", "--data", dir_->path()});
    qputenv("KETRILON_SERVICE_PASSWORD", server_->servicePassword.toUtf8());
    QVERIFY(p);
    QCOMPARE(p->exitCode(), 1);
    QVERIFY(QString::fromUtf8(p->readAllStandardError()).contains(QString::fromUtf8("Вход под служебной учётной записью")));
}

void TestAdmin::commandLinePublishVersionAndHelp()
{
    QProcess* p = runKetrilon({"--publish-version"});
    QVERIFY(p);
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(dump("SELECT Value FROM Options WHERE Name = :('version'): AND MO = 0"), QStringList{"2.2"});

    p = runKetrilon({"--help"});
    QVERIFY(p);
    QCOMPARE(p->exitCode(), 0);
    const QString help = QString::fromUtf8(p->readAllStandardOutput());
    for (const char* option : {"--import", "--data", "--publish-version", "--seed-doctors", "--convert-doctor-positions",
                               "--yes", "--apply-data-corrections"})
        QVERIFY2(help.contains(QLatin1String(option)), option);

    for (const QStringList& wrong : {QStringList{"--imprt"}, QStringList{"--import", "--publish-version"},
                                     QStringList{"--import", "--data", "/no/such/folder"}}) {
        p = runKetrilon(wrong);
        QVERIFY(p);
        QCOMPARE(p->exitCode(), 1);
        QVERIFY(!p->readAllStandardError().isEmpty());
    }
}

void TestAdmin::addDoctorIfMissing()
{
    const QString fam = QString::fromUtf8("ИВАНОВ"), im = QString::fromUtf8("ИВАН"), ot = QString::fromUtf8("ИВАНОВИЧ");
    const QString surgeon = QString::fromUtf8("ХИРУРГ");
    DoctorWrite w = WaitFor(AddDoctorIfMissing(*service_, 3, fam, im, ot, surgeon));
    QCOMPARE(int(w.outcome), int(DoctorOutcome::Added));
    const TID first = w.id;
    w = WaitFor(AddDoctorIfMissing(*service_, 3, fam, im, ot, surgeon));
    QCOMPARE(int(w.outcome), int(DoctorOutcome::AlreadyPresent));
    QCOMPARE(w.id, first);
    QCOMPARE(dump("SELECT count(*) FROM Vrach"), QStringList{"1"});
    // another speciality, another MO: other rows
    QCOMPARE(int(WaitFor(AddDoctorIfMissing(*service_, 3, fam, im, ot, QString::fromUtf8("УРОЛОГ"))).outcome),
             int(DoctorOutcome::Added));
    QCOMPARE(int(WaitFor(AddDoctorIfMissing(*service_, 4, fam, im, ot, surgeon)).outcome), int(DoctorOutcome::Added));
    QCOMPARE(dump("SELECT MO, Spec FROM Vrach ORDER BY ID"),
             (QStringList{QString::fromUtf8("3|ХИРУРГ"), QString::fromUtf8("3|УРОЛОГ"), QString::fromUtf8("4|ХИРУРГ")}));
}

void TestAdmin::doctorDirectory()
{
    // an MO user signed in, as on the directory page
    QVERIFY(AddMOUser(*service_, QString::fromUtf8("ВРАЧ"), "PASS1", 3) > 0);
    connectSession();
    QCOMPARE(int(WaitFor(Login(*session_, QString::fromUtf8("ВРАЧ"), "PASS1"))), int(LoginOutcome::SignedIn));
    QCOMPARE(session_->CurrentMO, 3);
    const TID other = addDoctor(4, QString::fromUtf8("ДРУГОЙ"), "", "", QString::fromUtf8("ТЕРАПЕВТ"));
    Doctor d;
    d.fam = QString::fromUtf8(" сидоров ");
    d.im = QString::fromUtf8("семён");
    d.ot = QString::fromUtf8("петрович");
    d.spec = QString::fromUtf8("терапевт");
    d.mo = 4; // the user's MO decides
    DoctorWrite w = WaitFor(AddDoctor(*session_, d));
    QCOMPARE(int(w.outcome), int(DoctorOutcome::Added));
    const TID sidorov = w.id;
    d.fam = QString::fromUtf8("АБРАМОВ");
    QCOMPARE(int(WaitFor(AddDoctor(*session_, d)).outcome), int(DoctorOutcome::Added));
    d.fam.clear();
    QCOMPARE(int(WaitFor(AddDoctor(*session_, d)).outcome), int(DoctorOutcome::Refused));
    // the writes ran in sessions of their own: the user's session is still open and the user's
    QVERIFY(session_->Client->HasSession());
    QCOMPARE(session_->Client->Connection().session().logonName, QString::fromUtf8("ВРАЧ"));

    DoctorList list = WaitFor(ListDoctors(*session_->Client, 3));
    QVERIFY(list.result.ok);
    QStringList names;
    for (const Doctor& doc : list.doctors)
        names << doc.displayName();
    QCOMPARE(names, (QStringList{QString::fromUtf8("АБРАМОВ С. П., ТЕРАПЕВТ"), QString::fromUtf8("СИДОРОВ С. П., ТЕРАПЕВТ")}));
    QVERIFY(list.table && list.table->RowCount() == 2);
    QCOMPARE(list.table->GetAsInt64(2, list.table->FieldIndexID()), sidorov);

    Doctor fix = list.doctors[1];
    QCOMPARE(fix.id, sidorov);
    fix.spec = QString::fromUtf8("хирург");
    QCOMPARE(int(WaitFor(CorrectDoctor(*session_, fix)).outcome), int(DoctorOutcome::Updated));
    QCOMPARE(dump(QStringLiteral("SELECT MO, Fam, Spec FROM Vrach WHERE ID = %1").arg(sidorov)),
             QStringList{QString::fromUtf8("3|СИДОРОВ|ХИРУРГ")});
    // into another doctor of the MO: refused; another MO's doctor: refused
    fix.fam = QString::fromUtf8("АБРАМОВ");
    fix.spec = QString::fromUtf8("ТЕРАПЕВТ");
    w = WaitFor(CorrectDoctor(*session_, fix));
    QCOMPARE(int(w.outcome), int(DoctorOutcome::Refused));
    QVERIFY(!w.message.isEmpty());
    Doctor foreign{other, 4, QString::fromUtf8("ЧУЖОЙ"), "", "", QString::fromUtf8("ТЕРАПЕВТ")};
    QCOMPARE(int(WaitFor(CorrectDoctor(*session_, foreign)).outcome), int(DoctorOutcome::Refused));
    QCOMPARE(dump(QStringLiteral("SELECT Fam FROM Vrach WHERE ID = %1").arg(other)), QStringList{QString::fromUtf8("ДРУГОЙ")});
}

void TestAdmin::seedDoctorsOnce()
{
    connectSession();
    addDoctor(1, QString::fromUtf8("СОКОЛОВА"), QString::fromUtf8("ИРИНА"), QString::fromUtf8("ПАВЛОВНА"),
              QString::fromUtf8("ТЕРАПЕВТ"));
    writeFile("vrach.csv", kBom + QString::fromUtf8("MO;Fam;Im;Ot;Spec\r\n"
                                                    "1;Соколова;Ирина;Павловна;терапевт\r\n"
                                                    "1;Лебедев;Андрей;Николаевич;хирург\r\n"
                                                    "15;Григорьев;Михаил;Иванович;онколог\r\n"
                                                    "15;Григорьев;Михаил;Иванович;онколог\r\n"
                                                    "x;Без;Номера;МО;терапевт\r\n")
                                      .toUtf8());
    const QString path = QDir(dir_->path()).filePath(DoctorsFileName);
    ImportReport r = WaitFor(SeedDoctors(*session_, path));
    QCOMPARE(r.added, 2);
    QCOMPARE(r.unchanged, 2); // the one there, and the repeated entry
    QCOMPARE(r.refused.size(), 1);
    QCOMPARE(r.refused[0].line, 6);
    r = WaitFor(SeedDoctors(*session_, path)); // "Добавить пользователя" pressed again
    QCOMPARE(r.added, 0);
    QCOMPARE(r.unchanged, 4);
    QCOMPARE(dump("SELECT MO, Fam, Spec FROM Vrach ORDER BY ID"),
             (QStringList{QString::fromUtf8("1|СОКОЛОВА|ТЕРАПЕВТ"), QString::fromUtf8("1|ЛЕБЕДЕВ|ХИРУРГ"),
                          QString::fromUtf8("15|ГРИГОРЬЕВ|ОНКОЛОГ")}));
}

void TestAdmin::convertDoctorPositionsOnce()
{
    // the framework administrator, made through the protocol
    auto groups = service_->ExecuteList("SELECT ID FROM AuthGroup WHERE Ident = :('Admin'):");
    QVERIFY(groups && groups->RowCount() == 1);
    QVERIFY(AddMOUser(*service_, AdminLogin, "admin-secret", 0, urAdmin) > 0);
    TSQLUser admin;
    QVERIFY(service_->Retrieve("LogonName = ?", admin, {AdminLogin}));
    admin.GroupRights = groups->GetAsInt64(1, 0);
    QVERIFY(service_->Update(admin));
    qputenv("KETRILON_ADMIN_PASSWORD", "admin-secret");

    // MO 7's doctors added as C, A, B: in list order A, B, C
    const TID c = addDoctor(7, QString::fromUtf8("ВЛАСОВ"), QString::fromUtf8("ВИКТОР"), "", "");
    const TID a = addDoctor(7, QString::fromUtf8("АНТОНОВ"), QString::fromUtf8("АНТОН"), "", "");
    const TID b = addDoctor(7, QString::fromUtf8("БОРИСОВ"), QString::fromUtf8("БОРИС"), "", "");
    const TID k1 = addDoctor(15, QString::fromUtf8("ЯКОВЛЕВ"), "", "", "");
    const TID k2 = addDoctor(15, QString::fromUtf8("ГРИГОРЬЕВ"), "", "", "");
    Q_UNUSED(a);
    Q_UNUSED(b);
    Q_UNUSED(k1);
    const TID third = addPatient(7, 3, 1, "");
    const TID none = addPatient(7, 0, 0, "");
    const TID beyond = addPatient(7, 4, 3, "");
    const QString rows = QStringLiteral("SELECT ID, VrachMO, VrachKOD FROM Recs ORDER BY ID");

    connectSession();
    const ConversionReport report = WaitFor(ConvertDoctorPositions(*session_, 15));
    QVERIFY2(report.done(), qPrintable(FormatConversionReport(report)));
    QCOMPARE(report.recordsRead, 3);
    QCOMPARE(report.recordsConverted, 1);
    const QStringList converted = dump(rows);
    QCOMPARE(converted, (QStringList{QStringLiteral("%1|%2|%3").arg(third).arg(c).arg(k2),
                                     QStringLiteral("%1|0|0").arg(none), QStringLiteral("%1|4|3").arg(beyond)}));

    const ConversionReport again = WaitFor(ConvertDoctorPositions(*session_, 15));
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
    const TID variant = addPatient(1, 0, 0, QString::fromUtf8("ПРИОЗЕРНЫЙ Р-Н"), QString::fromUtf8(" С. ВЕРХНЕЕ"));
    const TID standard = addPatient(1, 0, 0, QString::fromUtf8("ЛЕСНОЙ"), QString::fromUtf8("С. ВЕРХНЕЕ"));
    writeFile(CorrectionsFileName,
              kBom + QString::fromUtf8("Table;Field;Value;WhereField;WhereValue\r\n"
                                       "Recs;Locality;С. ВЕРХНЕЕ;Locality; С. ВЕРХНЕЕ\r\n"
                                       "Recs;Region;ПРИОЗЁРНЫЙ;Region;ПРИОЗЕРНЫЙ Р-Н\r\n"
                                       "Recs;Nowhere;X;Region;Y\r\n"
                                       "Recs;Region;ПРИОЗЕРНЫЙ;Region;ПРИОЗЁРНЫЙ\r\n"
                                       "Recs;Created;135270533869;ID;%1\r\n")
                         .arg(standard)
                         .toUtf8());
    connectSession();
    // from the command line, as the administrator runs it
    QProcess* p = runKetrilon({"--apply-data-corrections", "--data", dir_->path()});
    QVERIFY(p);
    const QString out = QString::fromUtf8(p->readAllStandardOutput());
    QCOMPARE(p->exitCode(), 2);
    QVERIFY2(out.contains(QString::fromUtf8("строк 5, выполнено 4, отклонено 1")), qPrintable(out));
    QVERIFY2(out.contains(QString::fromUtf8("строка 4: нет поля «Nowhere»")), qPrintable(out));
    QCOMPARE(dump("SELECT ID, Region, Locality FROM Recs ORDER BY ID"),
             (QStringList{QString::fromUtf8("%1|ПРИОЗЕРНЫЙ|С. ВЕРХНЕЕ").arg(variant),
                          QString::fromUtf8("%1|ЛЕСНОЙ|С. ВЕРХНЕЕ").arg(standard)}));
    QCOMPARE(dump(QStringLiteral("SELECT Created FROM Recs WHERE ID = %1").arg(standard)), QStringList{"135270533869"});
    // the same, called in the program
    const CorrectionsReport again =
        WaitFor(ApplyDataCorrections(*session_, QDir(dir_->path()).filePath(CorrectionsFileName)));
    QCOMPARE(again.applied, 4);
    QCOMPARE(again.refused.size(), 1);
}

QTEST_GUILESS_MAIN(TestAdmin)
#include "test_admin.moc"
