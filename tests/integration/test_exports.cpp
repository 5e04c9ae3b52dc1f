// The exports as a user makes them, against a started server: a small register built through
// the protocol, the period set on the page, the button pressed, and the saved workbook read
// back by an independent reader (python3-xlrd, tests/support/xls_dump.py) cell by cell. The
// failures must say why, with the file's path, and leave the export folder as it was; the
// desktop's spreadsheet program is never started (ExecuteFile's hook records what would open).
#include "client/clock.h"
#include "client/session.h"
#include "platform/rest/iso8601.h"
#include "platform/rest/timelog.h"
#include "platform/xls/workbook.h"
#include "register/register_list.h"
#include "register/sql_text.h"
#include "reports/export_texts.h"
#include "schema/sql_params.h"
#include "ui/animation.h"
#include "ui/date_edit.h"
#include "ui/execute_file.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/report_pages.h"
#include "file_bytes.h"
#include "gui_helpers.h"
#include "register_fixture.h"
#include "stall_proxy.h"
#include "window_fixture.h"
#include "xls_reader.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QtTest>
#include <atomic>
#include <optional>

using namespace ketrilon;

using rest::MakeDateTime;
using Action = TPageHost::Action;

namespace {
const QDate kToday(2018, 12, 14); // the day of the exports: results are "<name> 14.12.2018.xls"
const QVariant none;

QStringList entries(const QString& folder)
{
    QStringList e = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    e.sort();
    return e;
}

qint64 timeLog(const QDateTime& t)
{
    return rest::TimeLogFromFields(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                                   t.time().minute(), t.time().second());
}

// With KETRILON_SCREENSHOT_DIR set, a copy of a saved workbook goes there too (to be converted
// and looked at), as the window's pictures do.
void KeepWorkbook(const QString& path, const QString& name)
{
    const QString folder = qEnvironmentVariable("KETRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    const QString copy = QDir(folder).filePath(name + QStringLiteral(".xls"));
    QFile::remove(copy);
    QFile::copy(path, copy);
}

// The window as it is once its pending layout and paint have run.
void Picture(QWidget* window, const QString& name)
{
    QCoreApplication::processEvents();
    SaveScreenshot(window, name);
}

// A folder this process cannot write into, or empty: a folder made read-only, else (for an
// administrator, who writes anyway) a folder of the system that takes no files.
QString unwritableFolder(const QString& candidate)
{
    auto refuses = [](const QString& folder) {
        QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    };
    QDir().mkpath(candidate);
    QFile::setPermissions(candidate, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (refuses(candidate))
        return candidate;
    QFile::setPermissions(candidate, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (QFileInfo(QStringLiteral("/proc")).isDir() && refuses(QStringLiteral("/proc")))
        return QStringLiteral("/proc");
    return QString();
}
} // namespace

class TestExports : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void summaryReport_data();
    void summaryReport();
    void registerExport_data();
    void registerExport();
    void twoExportsOfOneDay();
    void prescriptionLists();
    void prescriptionPanelsFollowTheSetting();
    void noRowsWritesNothing();
    void missingTemplate();
    void unwritableTarget_data();
    void unwritableTarget();
    void spreadsheetProgramMissing();
    void cancelMidExport_data();
    void cancelMidExport();
    void cancelWhileTheServerWaits_data();
    void cancelWhileTheServerWaits();
    void serviceSignInFails();
    void answerOverTheRowLimit();

private:
    struct Patient
    {
        QString fam, im, ot, sex, ss;
        QDate dr, dateMO, dateKOD, obslRG, dateKODOkon;
        bool doctor = true, diagnosis = true, confirmation = true, dispensary = false;
        int status = 0, lechHar = 0, lechMesto = 0, lechMetod = 0;
        QDateTime created;
        qint64 mo = 0;
    };
    static Patient person(const QString& fam, const QString& im, const QString& ot, const QString& sex,
                          const QString& ss, const QDate& dr, const QDate& dateMO, const QDate& dateKOD = {})
    {
        Patient p;
        p.fam = fam;
        p.im = im;
        p.ot = ot;
        p.sex = sex;
        p.ss = ss;
        p.dr = dr;
        p.dateMO = dateMO;
        p.dateKOD = dateKOD;
        return p;
    }
    TID addPatient(const Patient& p);
    void addPrescription(TID patient, TID drug, const QDate& prescribed, const QDate& ends, int count);
    // A dispensing as the client stores it: no date of prescription (an empty text).
    void addDispensing(TID patient, TID drug, const QDate& dispensed, int count);
    // `count` exportable patients of the user's MO named `fam`, made in one statement (and
    // deleted by one at the end); `comment` is every one's CommentMO.
    bool addGeneratedPatients(int count, const QString& fam, const QDateTime& created, const QString& comment = {});

    TReportPage* page(Action action) const;
    void setPeriod(TReportPage* page, const QDate& begin, const QDate& end);
    // Presses an export button and waits for the export to end; false when it does not.
    bool runExport(TReportPage* page, const char* button);
    QString exportFolder() const { return session_->ExportPath; }
    QString resultPath(ExportKind kind, int category = -1) const
    {
        return ResultPath(exportFolder(), kind, kToday, category);
    }
    // The rows of a saved sheet from `first` on, by the text of `keyColumn`, each checked to be
    // numbered in column A.
    QMap<QString, int> rowsByKey(const QJsonObject& sheet, int first, int keyColumn, QString* error) const;
    // A day of the exports' periods: of year_ plus `years`.
    QDate day(int month, int d, int years = 0) const { return QDate(year_ + years, month, d); }
    QDateTime at(int month, int d, int hour = 0, int minute = 0, int second = 0, int years = 0) const
    {
        return MakeDateTime(year_ + years, month, d, hour, minute, second);
    }

    RegisterFixture reg_;
    TestWindow win_;
    TfrmMain*& window_ = win_.window;
    std::unique_ptr<Session>& session_ = win_.session;
    // The records' creation times, which the periods select by, lie in year_ - 2 to year_ + 1:
    // 2018 when the register has no record created in those years, else an earlier year that
    // has none (the periods then hold this run's patients only).
    int year_ = 2018;
    qint64 mo_ = 0, otherMo_ = 0;
    // rows of reference data of this run, the patients point to them by ID
    TID vm_ = 0, vk_ = 0, dp_ = 0, do_ = 0, podtv_ = 0, naprav_ = 0, morphine_ = 0, tramadol_ = 0;

    QStringList opened_;   // what ExecuteFile was asked to open
    bool openWorks_ = true;
    QStringList messages_; // the system's message dialog
    QStringList plain_;    // the plain message box
};

TID TestExports::addPatient(const Patient& p)
{
    auto day = [](const QDate& d) { return d.isValid() ? MakeDateTime(d) : QDateTime(); };
    TSQLRecs r;
    r.SS = p.ss;
    r.Fam = p.fam;
    r.Im = p.im;
    r.Ot = p.ot;
    r.Sex = p.sex;
    r.Dr = day(p.dr);
    r.MO = int(p.mo ? p.mo : mo_);
    r.DateMO = day(p.dateMO);
    r.VrachMO = p.doctor ? int(vm_) : 0;
    r.DSPred = p.diagnosis ? int(dp_) : 0;
    r.Podtv = p.confirmation ? int(podtv_) : 0;
    r.ObslRG = day(p.obslRG);
    r.DateKOD = day(p.dateKOD);
    if (p.dispensary) {
        r.Region = QString::fromUtf8("КЕТРИНСКИЙ");
        r.Locality = QString::fromUtf8("С. ВЕРХНЕЕ");
        r.Street = QString::fromUtf8("ЛЕСНАЯ");
        r.House = QString::fromUtf8("12А");
        r.Flat = QStringLiteral("3");
        r.CommentMO = QString::fromUtf8("ЖАЛОБЫ НА БОЛИ В ЖИВОТЕ В ТЕЧЕНИЕ ДВУХ МЕСЯЦЕВ, НАПРАВЛЕН ДЛЯ УТОЧНЕНИЯ ДИАГНОЗА");
        r.VrachKOD = int(vk_);
        r.DSOkon = int(do_);
        r.Naprav = int(naprav_);
        r.Stad = QStringLiteral("II");
        r.CommentKOD = QString::fromUtf8("ОБСЛЕДОВАН");
        r.DateKODOkon = day(p.dateKODOkon);
        r.Rekomend = QString::fromUtf8("НАБЛЮДЕНИЕ ОНКОЛОГА ПО МЕСТУ ЖИТЕЛЬСТВА");
    }
    r.LechHar = p.lechHar;
    r.LechMesto = p.lechMesto;
    r.LechMetod = p.lechMetod;
    r.Status = p.status;
    const TID id = reg_.Add(r);
    // the period is that of the record's creation
    r.Created = timeLog(p.created);
    if (!id || !reg_.service->Update(r, {QStringLiteral("Created")}))
        return 0;
    return id;
}

void TestExports::addPrescription(TID patient, TID drug, const QDate& prescribed, const QDate& ends, int count)
{
    TSQLRecsLS e;
    e.DateNazn = MakeDateTime(prescribed);
    e.DateOkon = ends.isValid() ? MakeDateTime(ends) : QDateTime();
    e.Count = count;
    QVERIFY(reg_.service->ManyAdd(e, patient, drug));
}

void TestExports::addDispensing(TID patient, TID drug, const QDate& dispensed, int count)
{
    TSQLRecsLS e;
    e.DateVipis = MakeDateTime(dispensed);
    e.Count = count;
    QVERIFY(reg_.service->ManyAdd(e, patient, drug));
}

bool TestExports::addGeneratedPatients(int count, const QString& fam, const QDateTime& created, const QString& comment)
{
    // the run's mark in the policy number, which no export shows (the answer of 65,536 rows
    // stays the size it is)
    const QString sql = FormatSql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO Recs (SS, Fam, Im, Ot, Sex, Polis, MO, DateMO, VrachMO, DSPred, Podtv, CommentMO, Created, Modified) "
        "SELECT substr('000000000' || i, -9), ?, 'N' || i, '', 'M', ?, ?, ?, ?, ?, ?, ?, ?, ? FROM n",
        {count, fam, reg_.tag, mo_, rest::DateTimeToIso8601(MakeDateTime(created.date())), vm_, dp_, podtv_, comment,
         timeLog(created), timeLog(created)});
    reg_.SweepByStatement(TSQLRecs::Info(), FormatSql("Fam = ? AND Polis = ?", {fam, reg_.tag}));
    if (reg_.service->Execute(sql))
        return true;
    qWarning().noquote() << reg_.service->lastResponse().describe();
    return false;
}

void TestExports::initTestCase()
{
    if (!haveXlrd())
        QSKIP("python3-xlrd is missing (scripts/install-deps installs it)");
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    auto quiet = [this](int year) {
        return reg_.Count(FormatSql("select count(*) from Recs where Created between ? and ?",
                                    {rest::TimeLogFromFields(year - 2, 1, 1, 0, 0, 0),
                                     rest::TimeLogFromFields(year + 1, 12, 31, 23, 59, 59)})) == 0;
    };
    while (!quiet(year_) && year_ > 1990)
        year_ = year_ == 2018 ? 2008 : year_ - 1;
    QVERIFY2(quiet(year_), "no four years in a row without records in this register");

    mo_ = reg_.mo;
    otherMo_ = reg_.AddMO(QString::fromUtf8("ДРУГАЯ"));
    TSQLVrach v;
    v.MO = int(mo_);
    v.Fam = QString::fromUtf8("ПЕТРОВ");
    v.Im = QString::fromUtf8("ИВАН");
    v.Ot = QString::fromUtf8("СЕРГЕЕВИЧ");
    v.Spec = QString::fromUtf8("ТЕРАПЕВТ");
    vm_ = reg_.Add(v);
    v.MO = int(reg_.dispensaryMO);
    v.Fam = QString::fromUtf8("СИДОРОВ");
    v.Im = QString::fromUtf8("ВЛАДИМИР");
    v.Ot = QString::fromUtf8("ГЕННАДЬЕВИЧ");
    v.Spec = QString::fromUtf8("ОНКОЛОГ");
    vk_ = reg_.Add(v);
    TSQLDiagnose d;
    d.Code = QStringLiteral("C18.5");
    dp_ = reg_.FindOrAdd(d, QStringLiteral("Code"), d.Code);
    TSQLDiagnose d2;
    d2.Code = QStringLiteral("C20");
    do_ = reg_.FindOrAdd(d2, QStringLiteral("Code"), d2.Code);
    TSQLPodtv p;
    p.Name = QString::fromUtf8("ГИСТОЛОГИЯ");
    podtv_ = reg_.Add(p);
    TSQLNaprav n;
    n.Name = QString::fromUtf8("ХИМИОТЕРАПИЯ");
    naprav_ = reg_.Add(n);
    TSQLLS ls;
    ls.Name = QString::fromUtf8("МОРФИН");
    ls.Form = QString::fromUtf8("РАСТВОР");
    morphine_ = reg_.Add(ls);
    ls.Name = QString::fromUtf8("ТРАМАДОЛ");
    ls.Form = QString::fromUtf8("ТАБЛЕТКИ");
    tramadol_ = reg_.Add(ls);
    QVERIFY(mo_ && otherMo_ && vm_ && vk_ && dp_ && do_ && podtv_ && naprav_ && morphine_ && tramadol_);

    const QDate today = QDate::currentDate(); // the server's categories count days from its own today
    const QDateTime created2018 = at(3, 1, 10);
    // category 1, with the dispensary's findings; treatment codes of which two have no text
    Patient a = person("АНДРЕЕВ", "ПЕТР", "ИВАНОВИЧ", "М", "111-111-111 11", QDate(1950, 5, 6), QDate(2018, 1, 24),
                       QDate(2018, 2, 1));
    a.obslRG = QDate(2018, 1, 20);
    a.dateKODOkon = QDate(2018, 3, 1);
    a.dispensary = true;
    a.lechHar = 4;
    a.lechMesto = 0;
    a.lechMetod = 6;
    a.created = created2018;
    // category 3, created in the last second of 14.12.2018; no dispensary doctor, final
    // diagnosis or treatment referral (left joins); an examination on the zero date
    Patient b = person("БОРИСОВА", "АННА", "", "Ж", "222-222-222 22", QDate(), QDate(2018, 1, 24));
    b.lechHar = 1;
    b.lechMesto = 2;
    b.lechMetod = 5;
    b.created = at(12, 14, 23, 59, 59);
    // refused (4 and 6), without a referring doctor: counted, never exported
    Patient c = person("ВАСИЛЬЕВ", "ИГОРЬ", "", "М", "333-333-333 33", QDate(1960, 1, 1), QDate(2018, 5, 20));
    c.doctor = false;
    c.status = 1;
    c.created = at(6, 1, 9);
    // created at 00:00:00 on the day after 14.12.2018
    Patient g = person("ГРИГОРЬЕВ", "ОЛЕГ", "", "М", "444-444-444 44", QDate(1955, 2, 2), QDate(2018, 11, 1), QDate(2018, 11, 10));
    g.created = at(12, 15);
    // category 2: referred five days ago and not yet seen
    Patient dm = person("ДМИТРИЕВА", "ЕЛЕНА", "", "Ж", "555-555-555 55", QDate(1970, 7, 7), today.addDays(-5));
    dm.created = at(9, 1, 12);
    // category 1
    Patient e = person("ЕГОРОВ", "ЮРИЙ", "", "М", "666-666-666 66", QDate(1965, 6, 6), QDate(2018, 4, 10), QDate(2018, 4, 20));
    e.created = at(4, 15, 8);
    // another MO's patient with a prescription: in both prescription lists only
    Patient z = person("ЖУКОВ", "ОЛЕГ", "", "М", "777-777-777 77", QDate(), QDate(2018, 3, 30));
    z.mo = otherMo_;
    z.dispensary = true;
    z.created = at(4, 1, 11);
    // died (5 and 6) without a confirmation method; refused (4 and 6) without a suspected
    // diagnosis: counted, never exported
    Patient zv = person("ЗАЙЦЕВ", "ИЛЬЯ", "", "М", "888-888-888 88", QDate(1940, 8, 8), QDate(2018, 7, 1));
    zv.confirmation = false;
    zv.status = 2;
    zv.created = at(7, 2, 14);
    Patient il = person("ИЛЬИН", "РОМАН", "", "М", "999-999-999 99", QDate(1945, 9, 9), QDate(2018, 8, 1));
    il.diagnosis = false;
    il.status = 1;
    il.created = at(8, 2, 15);

    QMap<QString, TID> ids;
    for (const Patient& pt : {a, b, c, g, dm, e, z, zv, il}) {
        ids[pt.fam] = addPatient(pt);
        QVERIFY2(ids[pt.fam] > 0, qPrintable(pt.fam));
    }
    // prescriptions: three of АНДРЕЕВ, one of ЖУКОВ; БОРИСОВА's date of last prescription is an
    // empty text, ДМИТРИЕВА's null, ГРИГОРЬЕВ's record is of the next day
    addPrescription(ids["АНДРЕЕВ"], morphine_, QDate(2018, 3, 10), QDate(2018, 4, 10), 10);
    addPrescription(ids["АНДРЕЕВ"], tramadol_, QDate(2018, 3, 5), QDate(), 20);
    addPrescription(ids["АНДРЕЕВ"], morphine_, QDate(2018, 5, 1), QDate(2018, 5, 31), 5);
    addPrescription(ids["ЖУКОВ"], tramadol_, QDate(2018, 4, 2), QDate(), 7);
    // ЖУКОВ's dispensing has no date of prescription: his date of inclusion stays 02.04.2018
    addDispensing(ids["ЖУКОВ"], tramadol_, QDate(2018, 4, 20), 7);
    addPrescription(ids["БОРИСОВА"], morphine_, QDate(2018, 2, 1), QDate(), 1);
    addPrescription(ids["ДМИТРИЕВА"], morphine_, QDate(2018, 9, 2), QDate(), 1);
    addPrescription(ids["ГРИГОРЬЕВ"], morphine_, QDate(2018, 11, 11), QDate(), 1);
    // the values as written by hand (an ORM update of those fields as JSON)
    const QList<std::pair<QString, QByteArray>> lastPrescription = {
        {"АНДРЕЕВ", "\"2018-05-01T00:00:00\""}, {"ЖУКОВ", "\"2018-04-02T00:00:00\""}, {"ГРИГОРЬЕВ", "\"2018-11-11T00:00:00\""},
        {"БОРИСОВА", "\"\""}, {"ДМИТРИЕВА", "null"}};
    for (const auto& [fam, value] : lastPrescription)
        QVERIFY(reg_.UpdateJson(TSQLRecs::Info(), ids[fam], "{\"DateLSLastNazn\":" + value + '}'));
    QVERIFY(reg_.UpdateJson(TSQLRecs::Info(), ids["БОРИСОВА"], "{\"ObslUzi\":\"1899-12-30\"}"));

    // 600 patients of the year before, to see an export midway
    QVERIFY(addGeneratedPatients(600, "BULK", at(6, 1, 10, 0, 0, -1)));

    QVERIFY(win_.Prepare(reg_));
    // the templates the program ships in its data folder
    const QDir folder(win_.Folder());
    QVERIFY(QDir().mkpath(folder.filePath("data")));
    for (const QFileInfo& f : QDir(QStringLiteral(KETRILON_TEMPLATES)).entryInfoList({"*.xls"}, QDir::Files))
        QVERIFY(QFile::copy(f.absoluteFilePath(), folder.filePath("data/" + f.fileName())));

    qputenv("KETRILON_PRESCRIPTION_LISTS", "yes");
    qputenv("KETRILON_PRESCRIPTION_LIST_RESPONSIBLE", QString::fromUtf8(" иванова и.и. ").toUtf8());
    SetExecuteFileHook([this](const QString& path) {
        opened_ << path;
        return openWorks_;
    });
    SetPlainMessageHook([this](const QString& text) { plain_ << text; });
    win_.dialogHook = [this](TfrmMessage* d) {
        messages_ << d->lblError->text();
        d->btnCloseClick(); // as the user closes it: the dimming of the screen goes with it
    };
}

void TestExports::init()
{
    AnimationDuration = 10;
    Clock::SetFixed(QDateTime(kToday, QTime(10, 0)));
    opened_.clear();
    messages_.clear();
    plain_.clear();
    openWorks_ = true;
    QVERIFY(win_.Open());
    // each test starts with an empty export folder
    for (const QFileInfo& f : QDir(exportFolder()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        QVERIFY(f.isDir() ? QDir(f.absoluteFilePath()).removeRecursively() : QFile::remove(f.absoluteFilePath()));
}

void TestExports::cleanup()
{
    TReportPage::SetProgressHook({});
    win_.Finish();
    Clock::SetFixed(QDateTime());
}

void TestExports::cleanupTestCase()
{
    SetExecuteFileHook({});
    SetPlainMessageHook({});
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

TReportPage* TestExports::page(Action action) const
{
    return action == Action::Statistics ? static_cast<TReportPage*>(window_->StatisticsPage())
                                        : static_cast<TReportPage*>(window_->ExportPage());
}

void TestExports::setPeriod(TReportPage* p, const QDate& begin, const QDate& end)
{
    Control<TDateEdit>(p, "dedtBegin")->setDate(begin);
    Control<TDateEdit>(p, "dedtEnd")->setDate(end);
}

bool TestExports::runExport(TReportPage* p, const char* button)
{
    QPushButton* b = Control<QPushButton>(p, button);
    if (!b->isVisible() || !b->isEnabled())
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return QTest::qWaitFor([&] { return !window_->IsBusy() && !p->Exporting(); }, 60000);
}

QMap<QString, int> TestExports::rowsByKey(const QJsonObject& sheet, int first, int keyColumn, QString* error) const
{
    QMap<QString, int> rows;
    for (int row = first; row < first + sheet["rows"].toInt(); ++row) {
        const QJsonObject key = xlrd::Cell(sheet, row, keyColumn);
        if (key.isEmpty())
            break;
        if (xlrd::Cell(sheet, row, 1)["value"].toDouble() != row - first + 1)
            *error = QStringLiteral("row %1 is not numbered %2").arg(row).arg(row - first + 1);
        rows[key["value"].toString()] = row;
    }
    return rows;
}

void TestExports::summaryReport_data()
{
    QTest::addColumn<QDate>("begin");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QVariantList>("counts"); // all, 1, 2, 3, 6 (other), 4 (refused), 5 (died)

    QTest::newRow("the year to 14.12.2018") << day(1, 1) << day(12, 14) << QVariantList{7, 2, 1, 1, 3, 2, 1};
    QTest::newRow("categories without records are 0") << day(1, 1) << day(5, 31)
                                                       << QVariantList{2, 2, 0, 0, 0, 0, 0};
    QTest::newRow("the last day counts to 23:59:59") << day(12, 14) << day(12, 14)
                                                     << QVariantList{1, 0, 0, 1, 0, 0, 0};
    QTest::newRow("the next day begins at 00:00:00") << day(12, 15) << day(12, 15)
                                                     << QVariantList{1, 1, 0, 0, 0, 0, 0};
}

void TestExports::summaryReport()
{
    QFETCH(QDate, begin);
    QFETCH(QDate, end);
    QFETCH(QVariantList, counts);

    // an earlier report of the day stays: this one takes the next free name
    const QString earlier = resultPath(ExportKind::SummaryReport);
    QCOMPARE(QFileInfo(earlier).fileName(), QStringLiteral("отчет 14.12.2018.xls"));
    QVERIFY(WriteBytes(earlier, "the earlier report of the day"));
    const QString path = QDir(exportFolder()).filePath(QStringLiteral("отчет 14.12.2018 (2).xls"));

    window_->Dispatch(int(Action::Statistics));
    TReportPage* p = page(Action::Statistics);
    QCOMPARE(window_->ActivePage(), p);
    setPeriod(p, begin, end);
    QVERIFY(runExport(p, "btnStatRep"));
    QVERIFY2(messages_.isEmpty() && plain_.isEmpty(), qPrintable(messages_.join('|') + plain_.join('|')));
    QCOMPARE(opened_, QStringList{path});
    QCOMPARE(entries(exportFolder()), (QStringList{"отчет 14.12.2018 (2).xls", "отчет 14.12.2018.xls"}));
    QCOMPARE(ReadBytes(earlier), QByteArray("the earlier report of the day"));
    QVERIFY(Control<QLabel>(p, "lblProgress")->text().contains(QDir::toNativeSeparators(path)));
    if (QTest::currentDataTag() == QLatin1String("the year to 14.12.2018")) {
        Picture(window_, QStringLiteral("statistics-after"));
        KeepWorkbook(path, QStringLiteral("summary"));
    }

    const QJsonObject s = xlrd::FirstSheet(path);
    QCOMPARE(xlrd::Cell(s, 1, 1)["value"].toString(),
             QStringLiteral("Отчет по ООД с %1 по %2").arg(begin.toString("dd.MM.yyyy"), end.toString("dd.MM.yyyy")));
    QCOMPARE(s["rows"].toInt(), 4);
    QString mismatch = xlrd::RowMismatch(s, 3, QVariantList{1, reg_.moName} + counts);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // the totals row: the formulas, their stored results, pale yellow and bold
    mismatch = xlrd::RowMismatch(s, 4, QVariantList{QString::fromUtf8("Итого"), none} + counts);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    for (int column = 1; column <= 9; ++column) {
        const QJsonObject cell = xlrd::Cell(s, 4, column);
        QCOMPARE(cell["fill"].toString(), QStringLiteral("FFFFE1"));
        QVERIFY(cell["bold"].toBool());
        const QString letter(QChar('A' + column - 1));
        QCOMPARE(xlrd::Formula(s, 4, column), column >= 3 ? QStringLiteral("=SUM(%1:%2)").arg(letter + "2", letter + "3") : QString());
    }
}

void TestExports::registerExport_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<QDate>("begin");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QStringList>("patients");
    QTest::addColumn<QString>("fileName"); // the category's name in it

    const QDate first = day(1, 1), last = day(12, 14);
    // ВАСИЛЬЕВ (no referring doctor), ЗАЙЦЕВ (no confirmation) and ИЛЬИН (no suspected
    // diagnosis) are left out by the inner joins, ЖУКОВ is another MO's, ГРИГОРЬЕВ of the next day
    const QString all = QStringLiteral("список Все льготники 14.12.2018.xls");
    QTest::newRow("mode 0: every category") << 0 << first << last
                                            << QStringList{"АНДРЕЕВ", "БОРИСОВА", "ДМИТРИЕВА", "ЕГОРОВ"} << all;
    QTest::newRow("category 1") << 1 << first << last << QStringList{"АНДРЕЕВ", "ЕГОРОВ"}
                                << "список Явившиеся в ООД 14.12.2018.xls";
    QTest::newRow("category 2") << 2 << first << last << QStringList{"ДМИТРИЕВА"}
                                << "список Не явившиеся в ООД до 30 дней 14.12.2018.xls";
    QTest::newRow("category 3") << 3 << first << last << QStringList{"БОРИСОВА"}
                                << "список Не явившиеся в ООД после 30 дней 14.12.2018.xls";
    QTest::newRow("the last second of the period") << 0 << last << last << QStringList{"БОРИСОВА"} << all;
    QTest::newRow("the next day") << 0 << last.addDays(1) << last.addDays(1) << QStringList{"ГРИГОРЬЕВ"} << all;
}

void TestExports::registerExport()
{
    QFETCH(int, category);
    QFETCH(QDate, begin);
    QFETCH(QDate, end);
    QFETCH(QStringList, patients);
    QFETCH(QString, fileName);

    // an earlier export of the category that day stays; another category's name is another file
    const QString earlier = resultPath(ExportKind::Register, category);
    QCOMPARE(QFileInfo(earlier).fileName(), fileName);
    QVERIFY(WriteBytes(earlier, "an earlier export of the day"));
    const QString path = NumberedPath(earlier, 2);
    const QString other = resultPath(ExportKind::Register, category == 1 ? 2 : 1);
    QVERIFY(WriteBytes(other, "another category's export"));
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    QCOMPARE(window_->ActivePage(), p);
    auto* categories = Control<QComboBox>(p, "cbbExportReg");
    QCOMPARE(categories->count(), 7);
    QCOMPARE(categories->itemText(6), QString::fromUtf8("Не явившиеся в ООД в связи с отказом/смертью"));
    QCOMPARE(categories->font().capitalization(), QFont::AllUppercase);
    categories->setCurrentIndex(category);
    setPeriod(p, begin, end);
    QVERIFY(runExport(p, "btnExportReg"));
    QVERIFY2(messages_.isEmpty() && plain_.isEmpty(), qPrintable(messages_.join('|') + plain_.join('|')));
    QCOMPARE(opened_, QStringList{path});
    QStringList files{QFileInfo(earlier).fileName(), QFileInfo(path).fileName(), QFileInfo(other).fileName()};
    files.sort();
    QCOMPARE(entries(exportFolder()), files);
    QCOMPARE(ReadBytes(earlier), QByteArray("an earlier export of the day"));
    QCOMPARE(ReadBytes(other), QByteArray("another category's export"));
    if (category == 0 && begin == day(1, 1)) {
        Picture(window_, QStringLiteral("export-after"));
        KeepWorkbook(path, QStringLiteral("register"));
    }

    const QJsonObject s = xlrd::FirstSheet(path);
    QCOMPARE(s["hidden"].toArray(), QJsonArray{1}); // column B, and only it
    QCOMPARE(xlrd::Cell(s, 1, 3)["value"].toString(), QString::fromUtf8("Фамилия")); // the template's header
    QString error;
    const QMap<QString, int> rows = rowsByKey(s, 2, 3, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList found = rows.keys();
    found.sort();
    QCOMPARE(found, patients);
    QCOMPARE(s["rows"].toInt(), patients.size() + 1);

    // every cell of the two patients that show the rules
    const QMap<QString, QVariantList> expected = {
        {"АНДРЕЕВ",
         {none, "АНДРЕЕВ", "ПЕТР", "ИВАНОВИЧ", "06.05.1950", "М", "КЕТРИНСКИЙ", "С. ВЕРХНЕЕ", "ЛЕСНАЯ", "12А", "3",
          "24.01.2018", "ПЕТРОВ И.С., ТЕРАПЕВТ", "C18.5", "ГИСТОЛОГИЯ", "20.01.2018", none, none, none, none,
          "ЖАЛОБЫ НА БОЛИ В ЖИВОТЕ В ТЕЧЕНИЕ ДВУХ МЕСЯЦЕВ, НАПРАВЛЕН ДЛЯ УТОЧНЕНИЯ ДИАГНОЗА", "01.02.2018",
          "СИДОРОВ В.Г., ОНКОЛОГ", "C20", "ХИМИОТЕРАПИЯ", "II", "ОБСЛЕДОВАН", "01.03.2018", "ОБСЛЕДОВАНИЕ", none, none,
          "НАБЛЮДЕНИЕ ОНКОЛОГА ПО МЕСТУ ЖИТЕЛЬСТВА"}},
        {"БОРИСОВА",
         {none, "БОРИСОВА", "АННА", none, none, "Ж", none, none, none, none, none, "24.01.2018", "ПЕТРОВ И.С., ТЕРАПЕВТ",
          "C18.5", "ГИСТОЛОГИЯ", none, "отсутствует", none, none, none, none, none, none, none, none, none, none, none,
          "РАДИКАЛЬНОЕ", "СТАЦИОНАРНО", "КОМПЛЕКСНОЕ", none}},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!rows.contains(it.key()))
            continue;
        const int row = rows[it.key()];
        const QString mismatch = xlrd::RowMismatch(s, row, QVariantList{row - 1} + it.value());
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        for (int column : {22, 28, 33})
            QVERIFY(!xlrd::Cell(s, row, column)["wrap"].toBool());
    }
}

void TestExports::twoExportsOfOneDay()
{
    // the same category twice, as a user does after a correction: both files stay, the page
    // says where each went
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    Control<QComboBox>(p, "cbbExportReg")->setCurrentIndex(1);
    setPeriod(p, day(1, 1), day(12, 14));
    const QString first = resultPath(ExportKind::Register, 1);
    const QString second = NumberedPath(first, 2);
    QStringList said;
    for (int run = 1; run <= 2; ++run) {
        QVERIFY(runExport(p, "btnExportReg"));
        said << Control<QLabel>(p, "lblProgress")->text();
        Picture(window_, QStringLiteral("export-twice-%1").arg(run));
    }
    QVERIFY2(messages_.isEmpty() && plain_.isEmpty(), qPrintable(messages_.join('|') + plain_.join('|')));
    QCOMPARE(opened_, (QStringList{first, second}));
    QCOMPARE(entries(exportFolder()),
             (QStringList{"список Явившиеся в ООД 14.12.2018 (2).xls", "список Явившиеся в ООД 14.12.2018.xls"}));
    QVERIFY2(said[0].endsWith(QDir::toNativeSeparators(first)), qPrintable(said[0]));
    QVERIFY2(said[1].endsWith(QDir::toNativeSeparators(second)), qPrintable(said[1]));
    for (const QString& path : {first, second})
        QCOMPARE(xlrd::FirstSheet(path)["rows"].toInt(), 3); // АНДРЕЕВ and ЕГОРОВ below the header
}

void TestExports::prescriptionLists()
{
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    auto* list = Control<QPushButton>(p, "btnExportExcelNSPV");
    auto* unique = Control<QPushButton>(p, "btnExportExcelNSPVUnik");
    QCOMPARE(list->text(), QString::fromUtf8("Список в Excel назначений НС и ПВ"));
    QCOMPARE(unique->text(), QString::fromUtf8("Список в Excel уникальных назначений НС и ПВ"));
    QCOMPARE(list->property("Tag").toInt(), 7);
    QCOMPARE(unique->property("Tag").toInt(), 9);
    setPeriod(p, day(1, 1), day(12, 14));
    const QString path = resultPath(ExportKind::PrescriptionList);
    const QString uniquePath = resultPath(ExportKind::PrescriptionListUnique);

    // one row per prescription, across MOs; БОРИСОВА (an empty date of last prescription) and
    // ДМИТРИЕВА (none) are left out
    QVERIFY(runExport(p, "btnExportExcelNSPV"));
    QVERIFY2(messages_.isEmpty() && plain_.isEmpty(), qPrintable(messages_.join('|') + plain_.join('|')));
    QCOMPARE(opened_, QStringList{path});
    KeepWorkbook(path, QStringLiteral("prescriptions"));
    QJsonObject s = xlrd::FirstSheet(path);
    QCOMPARE(s["rows"].toInt(), 6);
    QMap<QString, int> rows;
    for (int row = 2; row <= 6; ++row) {
        QCOMPARE(xlrd::Cell(s, row, 1)["value"].toDouble(), double(row - 1));
        rows[xlrd::Cell(s, row, 2)["value"].toString() + ' ' + xlrd::Cell(s, row, 14)["value"].toString()] = row;
    }
    const QString andreev = QString::fromUtf8(
        "АНДРЕЕВ|ПЕТР|ИВАНОВИЧ|06.05.1950|М|КЕТРИНСКИЙ|С. ВЕРХНЕЕ|ЛЕСНАЯ|12А|3|C20|05.03.2018");
    const QMap<QString, QVariantList> expected = {
        {"АНДРЕЕВ 05.03.2018", {"05.03.2018", none, "ИВАНОВА И.И.", "ТРАМАДОЛ", "ТАБЛЕТКИ", 1, "20"}},
        {"АНДРЕЕВ 10.03.2018", {"10.03.2018", "10.04.2018", "ИВАНОВА И.И.", "МОРФИН", "РАСТВОР", 1, "10"}},
        {"АНДРЕЕВ 01.05.2018", {"01.05.2018", "31.05.2018", "ИВАНОВА И.И.", "МОРФИН", "РАСТВОР", 1, "5"}},
    };
    QCOMPARE(QStringList(rows.keys()).size(), 5);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(rows.contains(it.key()), qPrintable(it.key()));
        QVariantList all{rows[it.key()] - 1};
        for (const QString& v : andreev.split('|'))
            all << v;
        const QString mismatch = xlrd::RowMismatch(s, rows[it.key()], all + it.value());
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    const QString zhukov = QString::fromUtf8("ЖУКОВ 02.04.2018");
    QVERIFY(rows.contains(zhukov));
    QString mismatch = xlrd::RowMismatch(
        s, rows[zhukov],
        {rows[zhukov] - 1, "ЖУКОВ", "ОЛЕГ", none, none, "М", "КЕТРИНСКИЙ", "С. ВЕРХНЕЕ", "ЛЕСНАЯ", "12А", "3", "C20",
         "02.04.2018", "02.04.2018", none, "ИВАНОВА И.И.", "ТРАМАДОЛ", "ТАБЛЕТКИ", 1, "7"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // his dispensing: a row without a date of prescription, the date of inclusion his prescription's
    const QString dispensing = QString::fromUtf8("ЖУКОВ ");
    QVERIFY2(rows.contains(dispensing), qPrintable(QStringList(rows.keys()).join('|')));
    mismatch = xlrd::RowMismatch(
        s, rows[dispensing],
        {rows[dispensing] - 1, "ЖУКОВ", "ОЛЕГ", none, none, "М", "КЕТРИНСКИЙ", "С. ВЕРХНЕЕ", "ЛЕСНАЯ", "12А", "3", "C20",
         "02.04.2018", none, none, "ИВАНОВА И.И.", "ТРАМАДОЛ", "ТАБЛЕТКИ", 1, "7"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // one row per patient, later the same day: a file of its own beside the list
    QVERIFY(runExport(p, "btnExportExcelNSPVUnik"));
    QVERIFY2(messages_.isEmpty() && plain_.isEmpty(), qPrintable(messages_.join('|') + plain_.join('|')));
    QCOMPARE(opened_, (QStringList{path, uniquePath}));
    QCOMPARE(entries(exportFolder()), (QStringList{"список НС и ПВ 14.12.2018.xls", "список НС и ПВ уник 14.12.2018.xls"}));
    KeepWorkbook(uniquePath, QStringLiteral("prescriptions-unique"));
    s = xlrd::FirstSheet(uniquePath);
    QCOMPARE(s["rows"].toInt(), 3);
    QString error;
    const QMap<QString, int> patients = rowsByKey(s, 2, 3, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(patients.keys(), (QStringList{"АНДРЕЕВ", "ЖУКОВ"}));
    mismatch = xlrd::RowMismatch(s, patients["АНДРЕЕВ"],
                                {patients["АНДРЕЕВ"] - 1, "111-111-111 11", "АНДРЕЕВ", "ПЕТР", "ИВАНОВИЧ", "06.05.1950", "05.03.2018"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    mismatch = xlrd::RowMismatch(s, patients["ЖУКОВ"],
                                {patients["ЖУКОВ"] - 1, "777-777-777 77", "ЖУКОВ", "ОЛЕГ", none, "отсутствует", "02.04.2018"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestExports::prescriptionPanelsFollowTheSetting()
{
    // on by this test case's setting
    TReportPage* p = page(Action::Export);
    QVERIFY(!Control<QFrame>(p, "pnlExportExcelNSPV")->isHidden());
    QVERIFY(!Control<QFrame>(p, "pnlExportExcelNSPVUnik")->isHidden());
    // off by default: a workstation without the setting has neither panel
    qunsetenv("KETRILON_PRESCRIPTION_LISTS");
    {
        TfrmMain plain(*session_);
        QVERIFY(Control<QFrame>(&plain, "pnlExportExcelNSPV")->isHidden());
        QVERIFY(Control<QFrame>(&plain, "pnlExportExcelNSPVUnik")->isHidden());
        QVERIFY(!Control<QFrame>(&plain, "pnlExportReg")->isHidden());
    }
    qputenv("KETRILON_PRESCRIPTION_LISTS", "yes");
}

void TestExports::noRowsWritesNothing()
{
    const QString path = resultPath(ExportKind::Register, 0);
    QVERIFY(WriteBytes(path, "an earlier export of the day"));
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    setPeriod(p, day(1, 1, 1), day(12, 31, 1));
    QVERIFY(runExport(p, "btnExportReg"));
    QCOMPARE(plain_, QStringList{"Данные отсутствуют"});
    QVERIFY(messages_.isEmpty());
    QVERIFY(opened_.isEmpty());
    QCOMPARE(ReadBytes(path), QByteArray("an earlier export of the day"));
    QCOMPARE(entries(exportFolder()), QStringList{"список Все льготники 14.12.2018.xls"});

    // the summary too
    plain_.clear();
    window_->Dispatch(int(Action::Statistics));
    p = page(Action::Statistics);
    setPeriod(p, day(1, 1, 1), day(12, 31, 1));
    QVERIFY(runExport(p, "btnStatRep"));
    QCOMPARE(plain_, QStringList{"Данные отсутствуют"});
    QVERIFY(opened_.isEmpty());
    QCOMPARE(ReadBytes(path), QByteArray("an earlier export of the day"));
}

void TestExports::missingTemplate()
{
    const QString empty = QDir(win_.Folder()).filePath("no-templates");
    QVERIFY(QDir().mkpath(empty));
    session_->DataPath = empty + '/';
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    setPeriod(p, day(1, 1), day(12, 14));
    QVERIFY(runExport(p, "btnExportReg"));
    QCOMPARE(messages_, QStringList{"Ошибка при работе с excel файлом, возможно он открыть.\r\n"
                                    + QDir::toNativeSeparators(QDir(empty).filePath("список.xls"))});
    QVERIFY(plain_.isEmpty());
    QVERIFY(opened_.isEmpty());
    QVERIFY(entries(exportFolder()).isEmpty());
}

void TestExports::unwritableTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("read-only export folder") << "read-only folder";
    // a folder no user writes into, an administrator included
    QTest::newRow("the export folder inside a file") << "inside a file";
}

void TestExports::unwritableTarget()
{
    QFETCH(QString, target);
    QString folder = exportFolder();
    if (target == "read-only folder") {
        folder = unwritableFolder(QDir(win_.Folder()).filePath("read-only"));
        if (folder.isEmpty())
            QSKIP("no folder this user cannot write into");
        session_->ExportPath = folder + '/';
    } else {
        const QString file = QDir(win_.Folder()).filePath("a-file");
        QVERIFY(WriteBytes(file, "a file"));
        folder = file + QStringLiteral("/export");
        session_->ExportPath = folder + '/';
    }
    // a system folder changes by itself; a folder inside a file has no entries to compare
    const bool ours = folder.startsWith(win_.Folder()) && QFileInfo(folder).isDir();
    const QStringList before = ours ? entries(folder) : QStringList();
    const QString path = resultPath(ExportKind::Register, 0);
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    setPeriod(p, day(1, 1), day(12, 14));
    QVERIFY(runExport(p, "btnExportReg"));
    if (ours)
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(messages_, QStringList{"Не удалось сохранить файл\r\n" + QDir::toNativeSeparators(path)});
    QVERIFY(Control<QLabel>(p, "lblProgress")->text().startsWith("Файл не записан. Возможно, файл открыт в другой программе"));
    QVERIFY(opened_.isEmpty());
    QVERIFY(plain_.isEmpty());
    if (ours)
        QCOMPARE(entries(folder), before);
    else
        QVERIFY(!QFileInfo::exists(path));
    if (target == "inside a file")
        QCOMPARE(ReadBytes(QDir(win_.Folder()).filePath("a-file")), QByteArray("a file"));
}

void TestExports::spreadsheetProgramMissing()
{
    openWorks_ = false;
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    setPeriod(p, day(1, 1), day(12, 14));
    QVERIFY(runExport(p, "btnExportReg"));
    const QString path = resultPath(ExportKind::Register, 0);
    QCOMPARE(opened_, QStringList{path});
    QCOMPARE(messages_, QStringList{"Файл сохранён, но программа для таблиц не запустилась:\r\n" + QDir::toNativeSeparators(path)});
    // the page names the folder to open it from
    const QString said = Control<QLabel>(p, "lblProgress")->text();
    QVERIFY2(said.contains(QDir::toNativeSeparators(QDir(exportFolder()).absolutePath())) && said.contains(QFileInfo(path).fileName()),
             qPrintable(said));
    QVERIFY(QFileInfo(path).size() > 0); // the file stays
}

void TestExports::cancelMidExport_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the page's Отмена") << "button";
    QTest::newRow("leaving the page") << "leave";
    QTest::newRow("closing the window") << "close";
}

void TestExports::cancelMidExport()
{
    QFETCH(QString, how);
    const QString path = resultPath(ExportKind::Register, 0);
    QVERIFY(WriteBytes(path, "an earlier export of the day"));
    // the worker waits midway until the test has looked at the window
    auto midway = std::make_shared<std::atomic<bool>>(false);
    auto goOn = std::make_shared<QSemaphore>();
    TReportPage::SetProgressHook([midway, goOn](int written, int) {
        if (written >= 256 && !midway->exchange(true))
            goOn->tryAcquire(1, 30000);
    });
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    setPeriod(p, day(1, 1, -1), day(12, 31, -1));
    auto* button = Control<QPushButton>(p, "btnExportReg");
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return midway->load(); }, 30000));
    QTRY_COMPARE(Control<QLabel>(p, "lblProgress")->text(), QString::fromUtf8("Записано строк: 256 из 600"));

    // the window goes on, shows the progress, and starts nothing else meanwhile
    QVERIFY(window_->IsBusy());
    QCOMPARE(Control<QProgressBar>(p, "pbProgress")->value(), 256);
    QCOMPARE(Control<QProgressBar>(p, "pbProgress")->maximum(), 600);
    QVERIFY(!button->isEnabled());
    QVERIFY(!Control<QComboBox>(p, "cbbExportReg")->isEnabled());
    QVERIFY(!Control<QPushButton>(window_, "btnStatistics")->isEnabled());
    QVERIFY(!Control<QPushButton>(window_, "btnExport")->isEnabled());
    QVERIFY(!Control<QPushButton>(window_->StatisticsPage(), "btnStatRep")->isEnabled());
    QVERIFY(Control<QPushButton>(p, "btnProgressCancel")->isEnabled());
    window_->Dispatch(int(Action::Statistics));
    QCOMPARE(window_->ActivePage(), p);
    QTest::qWait(600); // the window's own busy sign stays away: the page shows the progress
    QVERIFY(!Control<QFrame>(window_, "pnlBusy")->isVisible());
    if (how == "button")
        Picture(window_, QStringLiteral("export-progress"));

    if (how == "button")
        QTest::mouseClick(Control<QPushButton>(p, "btnProgressCancel"), Qt::LeftButton);
    else if (how == "leave")
        QTest::mouseClick(Control<QPushButton>(window_, "btnClose"), Qt::LeftButton);
    else {
        delete window_;
        window_ = nullptr;
    }
    goOn->release();
    if (window_) {
        QVERIFY(QTest::qWaitFor([&] { return !window_->IsBusy() && !p->Exporting(); }, 30000));
        QVERIFY(button->isEnabled());
        QCOMPARE(Control<QLabel>(p, "lblProgress")->text(), QString::fromUtf8("Отменено, файл не записан."));
    } else {
        QTest::qWait(500); // the worker ends on its own
    }
    QVERIFY(opened_.isEmpty());
    QVERIFY2(messages_.isEmpty() && plain_.isEmpty(), qPrintable(messages_.join('|') + plain_.join('|')));
    QCOMPARE(ReadBytes(path), QByteArray("an earlier export of the day"));
    QCOMPARE(entries(exportFolder()), QStringList{"список Все льготники 14.12.2018.xls"});
}

void TestExports::cancelWhileTheServerWaits_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("button");
    QTest::newRow("the register export's query") << int(Action::Export) << "btnExportReg";
    QTest::newRow("the summary's service sign-in") << int(Action::Statistics) << "btnStatRep";
}

void TestExports::cancelWhileTheServerWaits()
{
    QFETCH(int, action);
    QFETCH(QString, button);
    // the window again, through a proxy that can hold back what the client sends
    StallProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(QDir().mkpath(folder.filePath("data")));
    for (const QFileInfo& f : QDir(QDir(win_.Folder()).filePath("data")).entryInfoList(QDir::Files))
        QVERIFY(QFile::copy(f.absoluteFilePath(), folder.filePath("data/" + f.fileName())));
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    const QString path = resultPath(ExportKind::Register, 0);
    QVERIFY(WriteBytes(path, "an earlier export of the day"));

    window_->Dispatch(action);
    TReportPage* p = page(Action(action));
    setPeriod(p, day(1, 1), day(12, 14));
    proxy.setStalled(true);
    QTest::mouseClick(Control<QPushButton>(p, button.toLatin1().constData()), Qt::LeftButton);
    QTRY_VERIFY(proxy.held() > 0);
    const int held = proxy.held();
    QTRY_COMPARE(Control<QLabel>(p, "lblProgress")->text(), QString::fromUtf8("Запрос данных у сервера…"));
    QCOMPARE(Control<QProgressBar>(p, "pbProgress")->maximum(), 0); // moving: no row count yet
    QTest::qWait(600);
    QVERIFY(!Control<QFrame>(window_, "pnlBusy")->isVisible());
    // meanwhile the window's own client loads the register list, which waits in the proxy too
    auto listed = std::make_shared<std::optional<TableResult>>();
    [](QCoro::Task<TableResult> load, std::shared_ptr<std::optional<TableResult>> out) -> QCoro::Task<> {
        TableResult answer = co_await load;
        *out = std::move(answer);
    }(session_->Client->ExecuteList(RegisterListStatement(reg_.mo, AllYearsText, -1,
                                                          DefaultListOrderBy)),
      listed);
    QTRY_COMPARE(proxy.held(), held + 1);
    QTest::mouseClick(Control<QPushButton>(p, "btnProgressCancel"), Qt::LeftButton);
    // ended at once, not when the connection gives up
    QVERIFY(QTest::qWaitFor([&] { return !window_->IsBusy() && !p->Exporting(); }, 3000));
    // the cancel was the export's own: the list load is still on its way, and is answered
    QVERIFY(!listed->has_value());
    proxy.setStalled(false);
    QTRY_VERIFY(listed->has_value());
    QVERIFY2((*listed)->ok, qPrintable((*listed)->response.describe()));
    QVERIFY((*listed)->table->RowCount() > 0);
    QCOMPARE(Control<QLabel>(p, "lblProgress")->text(), QString::fromUtf8("Отменено, файл не записан."));
    QVERIFY(opened_.isEmpty());
    QVERIFY2(messages_.isEmpty() && plain_.isEmpty(), qPrintable(messages_.join('|') + plain_.join('|')));
    QCOMPARE(ReadBytes(path), QByteArray("an earlier export of the day"));
    QCOMPARE(entries(exportFolder()), QStringList{"список Все льготники 14.12.2018.xls"});
}

void TestExports::serviceSignInFails()
{
    // the summary's own session: a failed sign-in is said, not taken for "no data"
    const QByteArray password = qgetenv("KETRILON_SERVICE_PASSWORD");
    qputenv("KETRILON_SERVICE_PASSWORD", "not-the-password");
    window_->Dispatch(int(Action::Statistics));
    TReportPage* p = page(Action::Statistics);
    setPeriod(p, day(1, 1), day(12, 14));
    const bool ended = runExport(p, "btnStatRep");
    qputenv("KETRILON_SERVICE_PASSWORD", password);
    QVERIFY(ended);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].startsWith("Служебный вход на сервер не удался."), qPrintable(messages_[0]));
    QVERIFY(plain_.isEmpty());
    QVERIFY(opened_.isEmpty());
    QVERIFY(entries(exportFolder()).isEmpty());
}

void TestExports::answerOverTheRowLimit()
{
    // 65,536 patients of two years before: one more than an .xls sheet holds below the header.
    // Each with a long comment, so that the rows together (about 45 MB as an answer) are past
    // any cap a server puts on one answer: the export reads them in pages.
    const QString comment = QString::fromUtf8("ЖАЛОБЫ НА БОЛИ В ЖИВОТЕ, СЛАБОСТЬ, СНИЖЕНИЕ ВЕСА; НАПРАВЛЕН ДЛЯ УТОЧНЕНИЯ "
                                              "ДИАГНОЗА И ЛЕЧЕНИЯ В ОНКОЛОГИЧЕСКИЙ ДИСПАНСЕР. ")
                                .repeated(3);
    QVERIFY(addGeneratedPatients(65536, "LIMIT", at(6, 1, 10, 0, 0, -2), comment));
    const QString path = resultPath(ExportKind::Register, 0);
    QVERIFY(WriteBytes(path, "an earlier export of the day"));
    window_->Dispatch(int(Action::Export));
    TReportPage* p = page(Action::Export);
    setPeriod(p, day(1, 1, -2), day(12, 31, -2));
    QVERIFY(runExport(p, "btnExportReg"));
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].contains("65536") && messages_[0].contains("65535"), qPrintable(messages_[0]));
    QVERIFY(opened_.isEmpty());
    QCOMPARE(ReadBytes(path), QByteArray("an earlier export of the day"));
    QCOMPARE(entries(exportFolder()), QStringList{"список Все льготники 14.12.2018.xls"});

    // one fewer: exactly a full sheet, saved beside the earlier file with every row
    messages_.clear();
    QVERIFY(reg_.service->Execute(FormatSql("DELETE FROM Recs WHERE Fam = ? AND Polis = ? AND Im = ?",
                                            {QStringLiteral("LIMIT"), reg_.tag, QStringLiteral("N65536")})));
    QVERIFY(runExport(p, "btnExportReg"));
    QVERIFY2(messages_.isEmpty() && plain_.isEmpty(), qPrintable(messages_.join('|') + plain_.join('|')));
    const QString saved = NumberedPath(path, 2);
    QCOMPARE(opened_, QStringList{saved});
    QVERIFY(Control<QLabel>(p, "lblProgress")->text().contains(QLocale(QLocale::Russian).toString(65535)));
    xls::XlsWorkbook book;
    QVERIFY(book.open(saved));
    QCOMPARE(book.firstWorksheet()->usedRange().lastRow, 65536);
    QCOMPARE(book.firstWorksheet()->value(65536, 1).number, 65535.0);
    QCOMPARE(book.firstWorksheet()->value(65536, 22).text, comment);
    QStringList names;
    for (int row : {2, 65536})
        names << book.firstWorksheet()->value(row, 4).text;
    QCOMPARE(names, (QStringList{"N1", "N65535"})); // in the register's order, page after page
    KeepWorkbook(saved, QStringLiteral("register-full-sheet"));
}

QTEST_MAIN(TestExports)
#include "test_exports.moc"
