// The fault matrix as the user meets it: the main window, its requests going through the fault
// proxy to a started server, and each of the window's flows (saving a typed-in patient, its
// SNILS check, changing and deleting a patient, adding, changing and deleting a dispensing,
// opening a patient, reloading the list, a search as one types) under each fault that matters
// for it. In each cell: the flow ends within the client's time-out; the user reads one Russian
// message that says what happened (nothing of the server's or the transport's own words); what
// was typed is still there and the page is where it was; a clean service client sees the whole
// write or nothing of it, never twice; and the same action, done again once the fault is gone,
// succeeds exactly once. One window and one server serve every cell; each cell makes its own
// rows through the protocol.
#include "client/session.h"
#include "fault_proxy.h"
#include "gui_helpers.h"
#include "platform/rest/iso8601.h"
#include "record/checks.h"
#include "register/register_list.h"
#include "register_fixture.h"
#include "schema/records.h"
#include "ui/animation.h"
#include "ui/date_edit.h"
#include "ui/list_page.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/record_pages.h"
#include "ui/register_grid.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>

using namespace ketrilon;

using rest::MakeDateTime;

namespace {

enum class Flow {
    SavePatient,      // a new patient typed into the record form, saved: the add's POST
    SnilsCheck,       // the same save, the fault on its SNILS check before the add
    ChangePatient,    // a patient opened, two fields changed, saved: the PUT
    DeletePatient,    // "Удалить" on the list, confirmed: the DELETE
    AddDispensing,    // a dispensing typed into the drug panel, "Добавить": the POST
    ChangeDispensing, // the shown dispensing changed, "Изменить": the PUT
    DeleteDispensing, // the shown dispensing, "Удалить", confirmed: the DELETE
    OpenPatient,      // "Изменить" on the list: the record's GET
    ReloadList,       // another category chosen: the list statement
    Search,           // a surname typed on the list: the search statements
};

const char* flowName(Flow f)
{
    static const char* names[] = {"save new patient", "snils check",      "change patient", "delete patient",
                                  "add dispensing",   "change dispensing", "delete dispensing", "open patient",
                                  "reload list",      "search"};
    return names[int(f)];
}

bool writes(Flow f)
{
    switch (f) {
    case Flow::SavePatient:
    case Flow::ChangePatient:
    case Flow::DeletePatient:
    case Flow::AddDispensing:
    case Flow::ChangeDispensing:
    case Flow::DeleteDispensing:
        return true;
    default:
        return false;
    }
}

bool onRecordForm(Flow f) { return f == Flow::SavePatient || f == Flow::SnilsCheck || f == Flow::ChangePatient; }
bool onDrugPanel(Flow f) { return f == Flow::AddDispensing || f == Flow::ChangeDispensing || f == Flow::DeleteDispensing; }

enum class Cell {
    Down,              // the server is down when the user acts: connections refused
    SlowBeyond,        // the answer comes after the client's time-out
    ServerError,       // 500 with the framework's exception text
    ExpiredSession,    // 403 once: the client signs in again and repeats
    MalformedJson,     // the answer's body is broken JSON
    TruncatedBody,     // half the body, then the connection closes
    LengthTooLong,     // a Content-Length beyond the body, then silence
    LengthTooShort,    // a Content-Length short of the body, the rest trailing
    CloseAfterHeaders, // the headers, then the connection closes
    LostAnswer,        // the server did the work, the connection closes before any answer
};

const char* cellName(Cell c)
{
    static const char* names[] = {"server down",    "slow past time-out", "server error",    "expired session",
                                  "malformed JSON", "truncated body",     "length too long", "length too short",
                                  "closed after headers", "answer lost"};
    return names[int(c)];
}

// What the user meets.
enum class Seen {
    Done,    // the action did its work, nothing said
    Outage,  // "the server does not answer"
    Refused, // the server answered and did not do it
};

Seen expected(Flow f, Cell c)
{
    switch (c) {
    case Cell::ExpiredSession:
        return Seen::Done;
    case Cell::ServerError:
        return Seen::Refused;
    case Cell::MalformedJson:
    case Cell::LengthTooShort:
        // a write is judged by its status; a read needs the body whole
        return writes(f) ? Seen::Done : Seen::Outage;
    default:
        return Seen::Outage;
    }
}

// Whether the faulted write reached the server, and so was done there whatever became of its answer.
bool reachesServer(Flow f, Cell c)
{
    return writes(f) && c != Cell::Down && c != Cell::ServerError;
}

// Short time-outs, so that a cell past them costs a second: the transfer may idle 1 s, one
// exchange lasts at most 3 s. A flow ends within one exchange's deadline and the fast requests
// around it; past this bound it hangs.
const rest::Timeouts kTimeouts{1000, 1000, 1000};
const int kSettleMs = kTimeouts.connectMs + kTimeouts.sendMs + kTimeouts.receiveMs + 4000;
const int kFastMs = 10000; // what the server answers at once, on a loaded machine

const QString kDeleteTitle = QString::fromUtf8("Удаление записи");
const QString kOutage = QString::fromUtf8("Сервер не отвечает");
const QString kSearchIdle = QString::fromUtf8("Enter выбрать, Esc отмена");

// A SNILS of these nine digits with its control number.
QString snilsOf(int nine)
{
    const QString d = QStringLiteral("%1").arg(nine, 9, 10, QLatin1Char('0'));
    for (int control = 0; control < 100; ++control) {
        const QString s = QStringLiteral("%1-%2-%3 %4").arg(d.mid(0, 3), d.mid(3, 3), d.mid(6, 3)).arg(control, 2, 10, QLatin1Char('0'));
        if (SnilsValid(s))
            return s;
    }
    return {};
}

// Letters for a number, all of one length, so that no surname is the start of another.
QString lettersOf(int n, int length)
{
    static const QString alphabet = QString::fromUtf8("АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЭЮЯ");
    QString out;
    for (int i = 0; i < length; ++i, n /= int(alphabet.size()))
        out.prepend(alphabet[n % alphabet.size()]);
    return out;
}

// Runs the events until `done` holds, for at most `timeoutMs`. The proxy lives on this thread, so
// every request passes through this loop four times; a wait that sleeps between its rounds of
// events (QTest::qWaitFor sleeps 10 ms) would add that to every hop, this one sleeps only until
// the next event.
template <class Predicate>
bool runUntil(Predicate done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // looks at the clock when nothing else happens
    tick.start(10);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Lets the events run for a while (a late answer has its chance to arrive).
void pause(int ms)
{
    runUntil([] { return false; }, ms);
}

// The values of the entry controls below `root`, by name: what the user typed and chose.
QMap<QString, QString> entriesOf(const QWidget* root)
{
    QMap<QString, QString> out;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        if (auto* d = qobject_cast<const TDateEdit*>(w))
            out[name] = d->text();
        else if (auto* c = qobject_cast<const QComboBox*>(w))
            out[name] = c->currentText();
        else if (auto* e = qobject_cast<const QLineEdit*>(w))
            out[name] = e->text();
        else if (auto* m = qobject_cast<const QTextEdit*>(w))
            out[name] = m->toPlainText();
        else if (auto* b = qobject_cast<const QAbstractButton*>(w); b && b->isCheckable())
            out[name] = b->isChecked() ? QStringLiteral("down") : QStringLiteral("up");
    }
    return out;
}

// The first entry that differs, for the failure text.
QString firstDifference(const QMap<QString, QString>& was, const QMap<QString, QString>& now)
{
    for (auto it = was.begin(); it != was.end(); ++it)
        if (now.value(it.key()) != it.value())
            return QStringLiteral("%1: was «%2», now «%3»").arg(it.key(), it.value(), now.value(it.key()));
    return was.size() == now.size() ? QString() : QStringLiteral("other controls");
}

} // namespace

class TestWindowFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void matrix_data();
    void matrix();
    void oneNewSignInServesEveryRequest();

private:
    // What a cell works on and what the window showed before the action.
    struct Scene
    {
        TID patient = 0;  // the patient of the flow (a typed one: found by its SNILS)
        TID entry = 0;    // the dispensing changed or deleted (added: found afterwards)
        QString snils;
        QString fam;      // the surname (typed, written, or searched for)
        QString marker;   // the text written: comment or policy number
        QDate date;       // the dispensing's date
        int category = 0; // the category chosen
        int shownCategory = 0;
        TID cursor = 0;   // the list's record under the cursor before the action
        QWidget* page = nullptr;
        QMap<QString, QString> typed;
        QList<TID> listed;
    };
    struct Shown
    {
        TMsgType type;
        QString title;
        QString text;
    };

    TID addPatient(const QString& fam, bool withEntries);
    TID addEntry(TID patient, const QDate& nazn, const QDate& vipis, const QString& comment);
    bool reloadList();
    // Until no flow of the window waits for the server.
    bool idle(int timeoutMs = kFastMs) { return runUntil([this] { return !window_->IsBusy(); }, timeoutMs); }
    void putCursorOn(TID id);
    void openPatient(TID id);
    void typeNewPatient(Scene& s);
    void fillPanel(const QDate& date, int count, const QString& comment);
    // Makes the cell's rows and brings the window to where the user acts.
    void prepare(Flow f, Scene& s);
    FaultRule ruleFor(Flow f, Cell c) const;
    void act(Flow f, const Scene& s, bool again);
    // Waits until the flow has ended; false when it still waits past the time-out.
    bool settle(Flow f, const Scene& s, const QString& noteBefore);
    void checkSaid(Flow f, Seen seen);
    void checkKept(Flow f, const Scene& s, bool reached);
    void checkDone(Flow f, const Scene& s);
    void verifyStored(Flow f, const Scene& s, bool done);
    void leave();
    QList<Shown> said() const;
    int signInRequests() const; // the requests of sign-ins that went through the proxy so far
    int count(const TSQLRecordInfo& table, const QString& where, const QVariantList& params);
    QMap<QString, QString> typedOf(Flow f) const;
    TDrawGrid* list() const { return Control<TDrawGrid>(window_, "dgList"); }
    TDrawGrid* vipisGrid() const { return Control<TDrawGrid>(window_, "dgLSVipis"); }
    TID vipisRowId() const;
    QPushButton* vipisButton(const char* name) const
    {
        return Control<QPushButton>(window_, QByteArray("frLSVipis_").append(name).constData());
    }
    QWidget* page(const char* name) const { return Control<QWidget>(window_, name); }

    RegisterFixture reg_;
    TestServer& server_ = reg_.server;
    std::unique_ptr<TestClient>& service_ = reg_.service;
    std::unique_ptr<FaultProxy> proxy_;
    qint64 mo_ = 0;
    QString login_;
    QString password_;
    TID doctor_ = 0;
    TID diagnosis_ = 0;
    QString diagnosisCode_;
    QString diagnosisText_;
    TID drug_ = 0;
    TID dose_ = 0;
    QString drugName_;
    QString doseText_;
    TID anchor_ = 0; // a patient the cursor rests on, away from every cell's own
    int serial_ = 0;
    int snilsBase_ = 0;
    QString runLetters_;
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    TfrmMain* window_ = nullptr;
    std::unique_ptr<Session> session_;
    QList<Shown> shown_;
};

// --- fixtures through the protocol ---------------------------------------------------------

TID TestWindowFaults::addPatient(const QString& fam, bool withEntries)
{
    TSQLRecs r;
    r.Fam = fam;
    r.Im = QString::fromUtf8("ИВАН");
    r.Ot = QString::fromUtf8("ИВАНОВИЧ");
    r.Sex = QString::fromUtf8("М");
    r.SS = snilsOf(snilsBase_ + ++serial_);
    r.Dr = MakeDateTime(1950, 3, 14);
    r.Region = QString::fromUtf8("ЛЕСНОЙ");
    r.Locality = QString::fromUtf8("П. ЛЕСНОЙ");
    r.Street = QString::fromUtf8("САДОВАЯ");
    r.House = QStringLiteral("5");
    r.VrachMO = int(doctor_);
    r.Podtv = 1;
    r.MO = int(mo_);
    r.DSPred = int(diagnosis_);
    r.DateMO = MakeDateTime(QDate::currentDate());
    const TID id = reg_.Add(r);
    if (id <= 0)
        return 0;
    if (withEntries) {
        // a prescription, and two dispensings: the last one shown when the page opens
        const QDate today = QDate::currentDate();
        if (!addEntry(id, today.addDays(-20), {}, {}) ||
            !addEntry(id, {}, today.addDays(-10), QString::fromUtf8("ПЕРВАЯ")) ||
            !addEntry(id, {}, today.addDays(-5), QString::fromUtf8("ВТОРАЯ")))
            return 0;
        r.ID = id;
        r.DateLSLastNazn = MakeDateTime(today.addDays(-20));
        r.DateLSLastVipis = MakeDateTime(today.addDays(-5));
        if (!service_->Update(r, {QStringLiteral("DateLSLastNazn"), QStringLiteral("DateLSLastVipis")}))
            return 0;
    }
    return id;
}

TID TestWindowFaults::addEntry(TID patient, const QDate& nazn, const QDate& vipis, const QString& comment)
{
    TSQLRecsLS e;
    e.Source = patient;
    e.Dest = drug_;
    e.DateNazn = nazn.isValid() ? MakeDateTime(nazn) : QDateTime();
    e.DateVipis = vipis.isValid() ? MakeDateTime(vipis) : QDateTime();
    e.Count = 1;
    e.Doz = doseText_;
    e.Comment = comment;
    return reg_.Add(e);
}

void TestWindowFaults::initTestCase()
{
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    // names of this run, so that a register that is not empty holds none of them
    runLetters_ = reg_.tag;
    snilsBase_ = 200000000 + int(QRandomGenerator::global()->bounded(700000u)) * 1000;
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    login_ = reg_.moLogin;
    password_ = reg_.moPassword;
    mo_ = reg_.mo;
    // a diagnosis the register knows (any, on a register of its own)
    TSQLDiagnose d;
    diagnosisCode_ = QStringLiteral("C18.5");
    d.Code = diagnosisCode_;
    d.Desc = QString::fromUtf8("ОПИСАНИЕ C18.5");
    diagnosis_ = reg_.FindOrAdd(d, QStringLiteral("Code"), diagnosisCode_);
    QVERIFY(diagnosis_ > 0);
    diagnosisText_ = d.Desc;
    auto podtv = service_->ExecuteList(QStringLiteral("SELECT ID FROM Podtv"));
    if (!podtv || podtv->RowCount() == 0) {
        TSQLPodtv p;
        p.Name = reg_.Unique(QString::fromUtf8("ГИСТОЛОГИЧЕСКИ"));
        QVERIFY(reg_.Add(p) > 0);
    }
    TSQLVrach v;
    v.MO = int(mo_);
    v.Fam = QString::fromUtf8("СБОЕВА");
    v.Im = QString::fromUtf8("ИРИНА");
    v.Ot = QString::fromUtf8("ПАВЛОВНА");
    v.Spec = QString::fromUtf8("ТЕРАПЕВТ ") + stamp;
    doctor_ = reg_.Add(v);
    QVERIFY(doctor_ > 0);
    // a drug of its own form with a dose of its own
    TSQLLS ls;
    drugName_ = QString::fromUtf8("МОРФИН СБОЙ ") + runLetters_ + stamp;
    ls.Name = drugName_;
    ls.Form = QString::fromUtf8("РАСТВОР СБОЙ ") + stamp;
    drug_ = reg_.Add(ls);
    QVERIFY(drug_ > 0);
    TSQLLSDoz z;
    z.Form = ls.Form;
    doseText_ = QString::fromUtf8("10 МГ/МЛ ") + runLetters_ + stamp; // the dose found by its text is this one
    z.Doz = doseText_;
    dose_ = reg_.Add(z);
    QVERIFY(dose_ > 0);
    anchor_ = addPatient(QString::fromUtf8("ЯКОРЬ") + runLetters_, false);
    QVERIFY(anchor_ > 0);

    // the window of a workstation whose network is the proxy
    proxy_ = std::make_unique<FaultProxy>(server_.host, server_.port.toUShort());
    QVERIFY(WriteConfigFor(dir_.path(), server_.host, proxy_->portText()));
    QVERIFY(reg_.SetOption(QStringLiteral("CurrentYear"), QStringLiteral("0"), mo_)); // every year, put back at the end
    AnimationDuration = 10;
    TfrmMessage::SetShownHook([this](TfrmMessage* d) {
        const QString text = d->fMsgType == msgtButton ? d->lblMessage->text() : d->lblError->text();
        shown_.append({d->fMsgType, d->lblInfo->text(), text});
        // a deletion is confirmed as the user would; anything else is closed, and reported
        if (d->fMsgType == msgtButton && d->lblInfo->text() == kDeleteTitle)
            d->SuccessClose();
        else
            d->btnCloseClick();
    });
    SetPlainMessageHook([this](const QString& text) { shown_.append({msgtError, QString(), text}); });
    window_ = OpenSignedInWindow(session_, dir_.path(), login_, password_);
    QVERIFY(window_);
    session_->Client->SetTimeouts(kTimeouts);
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
}

void TestWindowFaults::cleanupTestCase()
{
    TfrmMessage::SetShownHook({});
    SetPlainMessageHook({});
    delete window_;
    window_ = nullptr;
    session_.reset();
    proxy_.reset();
    // what the matrix made goes again: its rows, those the window saved (their names carry
    // the run's mark) and their drug entries; the MO's option is put back
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

void TestWindowFaults::init()
{
    QVERIFY(window_);
    proxy_->clearFaults();
    shown_.clear();
}

void TestWindowFaults::cleanup()
{
    proxy_->clearFaults();
    leave();
}

// --- the window ----------------------------------------------------------------------------

bool TestWindowFaults::reloadList()
{
    return WaitFor(window_->ListPage()->LoadRegisterList());
}

void TestWindowFaults::putCursorOn(TID id)
{
    const int row = list()->rowOfId(id);
    QVERIFY2(row > 0, "the patient is not on the list");
    list()->setRow(row);
    list()->setFocus();
}

void TestWindowFaults::openPatient(TID id)
{
    QVERIFY(reloadList());
    putCursorOn(id);
    QTest::mouseClick(Control<QPushButton>(window_, "btnEdit"), Qt::LeftButton);
    QVERIFY(idle());
    QCOMPARE(window_->RecordPages()->EditedID, id);
}

int TestWindowFaults::signInRequests() const
{
    int n = 0;
    for (const QByteArray& r : proxy_->forwarded())
        n += r.startsWith("GET root/Auth?UserName=") && !r.contains("&Session=") ? 1 : 0;
    return n;
}

TID TestWindowFaults::vipisRowId() const
{
    const TDrawGrid* g = vipisGrid();
    return g->row() > 0 ? g->model()->index(g->row() - 1, 0).data().toLongLong() : 0;
}

void TestWindowFaults::typeNewPatient(Scene& s)
{
    QTest::mouseClick(Control<QPushButton>(window_, "btnAdd"), Qt::LeftButton);
    QCOMPARE(window_->ActivePage(), page("tsDataPat"));
    typeText(Control<QComboBox>(window_, "cbbFam")->lineEdit(), s.fam.toLower());
    typeText(Control<QComboBox>(window_, "cbbIm")->lineEdit(), QString::fromUtf8("пётр"));
    typeText(Control<QComboBox>(window_, "cbbOt")->lineEdit(), QString::fromUtf8("андреевич"));
    typeText(Control<TDateEdit>(window_, "dedtDr")->lineEdit(), "17.05.1960");
    QTest::mouseClick(Control<QPushButton>(window_, "btnSexM"), Qt::LeftButton);
    Control<QLineEdit>(window_, "edtSS")->setFocus();
    typeText(Control<QLineEdit>(window_, "edtSS"), QString(s.snils).remove(QRegularExpression(QStringLiteral("[^0-9]"))));
    QCOMPARE(Control<QLineEdit>(window_, "edtSS")->text(), s.snils);
    typeText(Control<QComboBox>(window_, "cbbRegion")->lineEdit(), QString::fromUtf8("район а"));
    typeText(Control<QComboBox>(window_, "cbbLocality")->lineEdit(), QString::fromUtf8("с. верхнее"));
    typeText(Control<QComboBox>(window_, "cbbStreet")->lineEdit(), QString::fromUtf8("садовая"));
    typeText(Control<QLineEdit>(window_, "edtHouse"), "5");
    Control<QTabWidget>(window_, "pcMain")->setCurrentWidget(page("tsDataMO"));
    typeText(Control<TDateEdit>(window_, "dedtDateMO")->lineEdit(), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    auto* doctor = Control<QComboBox>(window_, "cbbVrachMO");
    doctor->setCurrentIndex(doctor->findData(doctor_));
    QVERIFY(doctor->currentIndex() >= 0);
    Control<QLineEdit>(window_, "edtDSPred")->setFocus();
    typeText(Control<QLineEdit>(window_, "edtDSPred"), diagnosisCode_.toLower().remove(QLatin1Char('.')));
    auto* info = Control<QLabel>(window_, "lblDSPredInfo");
    QVERIFY2(runUntil([&] { return info->text() == diagnosisText_; }, kFastMs), qPrintable(info->text()));
    Control<QComboBox>(window_, "cbbPodtv")->setCurrentIndex(0);
    Control<QTextEdit>(window_, "mCommentMO")->setFocus();
    typeText(Control<QTextEdit>(window_, "mCommentMO"), s.marker.toLower());
    QCOMPARE(Control<QComboBox>(window_, "cbbFam")->currentText(), s.fam);
    QCOMPARE(Control<QTextEdit>(window_, "mCommentMO")->toPlainText(), s.marker);
}

void TestWindowFaults::fillPanel(const QDate& date, int count, const QString& comment)
{
    if (date.isValid()) {
        auto* edit = Control<TDateEdit>(window_, "dedtLSVipisDate");
        edit->lineEdit()->clear();
        typeText(edit->lineEdit(), date.toString(QStringLiteral("dd.MM.yyyy")));
        auto* drug = Control<QComboBox>(window_, "cbbLSVipisLS");
        const int index = drug->findText(drugName_);
        QVERIFY2(index >= 0, "the drug is not in the picker");
        drug->setCurrentIndex(index);
        Q_EMIT drug->activated(index); // as the user chooses it: its doses are looked up
        auto* dose = Control<QComboBox>(window_, "cbbLSVipisLSDoz");
        QVERIFY(runUntil([&] { return !window_->IsBusy() && dose->findText(doseText_) >= 0; }, kFastMs));
        dose->setCurrentIndex(dose->findText(doseText_));
        Q_EMIT dose->activated(dose->currentIndex());
        QVERIFY(runUntil([&] { return dose->property("tag").toLongLong() == dose_; }, kFastMs));
    }
    QTest::mouseClick(Control<QPushButton>(window_, QByteArray("btnLSVipisLSKol").append(QByteArray::number(count)).constData()),
                      Qt::LeftButton);
    auto* memo = Control<QTextEdit>(window_, "mLSVipisComm");
    memo->selectAll();
    memo->setFocus();
    typeText(memo, comment.toLower());
    QCOMPARE(memo->toPlainText(), comment);
}

QMap<QString, QString> TestWindowFaults::typedOf(Flow f) const
{
    if (onRecordForm(f))
    {
        QMap<QString, QString> both = entriesOf(page("tsDataPat"));
        both.insert(entriesOf(page("tsDataMO")));
        return both;
    }
    if (onDrugPanel(f))
        return entriesOf(page("pnlLSVipis"));
    return {};
}

void TestWindowFaults::prepare(Flow f, Scene& s)
{
    ++serial_;
    s.fam = QString::fromUtf8("СБОЙ") + runLetters_ + lettersOf(serial_, 3);
    s.marker = QString::fromUtf8("ОТМЕТКА ") + lettersOf(serial_, 3);
    switch (f) {
    case Flow::SavePatient:
    case Flow::SnilsCheck:
        s.snils = snilsOf(snilsBase_ + ++serial_);
        QVERIFY(reloadList());
        typeNewPatient(s);
        break;
    case Flow::ChangePatient:
        s.patient = addPatient(QString::fromUtf8("ПРЕЖНИЙ"), false);
        QVERIFY(s.patient > 0);
        openPatient(s.patient);
        Control<QComboBox>(window_, "cbbFam")->setEditText(s.fam);
        s.marker = QStringLiteral("%1").arg(7700000000000000LL + serial_);
        Control<QLineEdit>(window_, "edtPolis")->setText(s.marker);
        break;
    case Flow::DeletePatient:
    case Flow::OpenPatient:
        s.patient = addPatient(s.fam, false);
        QVERIFY(s.patient > 0);
        QVERIFY(reloadList());
        putCursorOn(s.patient);
        break;
    case Flow::AddDispensing:
    case Flow::ChangeDispensing:
    case Flow::DeleteDispensing:
        s.patient = addPatient(s.fam, true);
        QVERIFY(s.patient > 0);
        openPatient(s.patient);
        window_->SetActivePage(page("tsDataVipis"));
        s.entry = vipisRowId();
        QVERIFY(s.entry > 0);
        if (f == Flow::AddDispensing) {
            s.entry = 0;
            s.date = QDate::currentDate();
            QTest::mouseClick(vipisButton("btnClear"), Qt::LeftButton);
            fillPanel(s.date, 3, s.marker);
        } else if (f == Flow::ChangeDispensing) {
            s.date = QDate::currentDate().addDays(-5); // the shown entry's, kept
            fillPanel({}, 4, s.marker);
        }
        break;
    case Flow::ReloadList: {
        QVERIFY(reloadList());
        putCursorOn(anchor_);
        // a patient the list shown does not hold yet; either category holds it
        s.patient = addPatient(s.fam, false);
        QVERIFY(s.patient > 0);
        auto* filter = Control<QComboBox>(window_, "cbbFilter");
        s.shownCategory = filter->currentIndex();
        s.category = s.shownCategory == 0 ? 2 : 0;
        break;
    }
    case Flow::Search:
        s.patient = addPatient(s.fam, false);
        QVERIFY(s.patient > 0);
        QVERIFY(reloadList());
        // the keys go to the window's list, as after the messages of the cells before
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        putCursorOn(anchor_);
        break;
    }
    if (QTest::currentTestFailed())
        return;
    s.page = window_->ActivePage();
    s.cursor = window_->ListRecordID();
    s.listed = ListIds(window_);
    s.shownCategory = Control<QComboBox>(window_, "cbbFilter")->currentIndex();
    s.typed = typedOf(f);
}

FaultRule TestWindowFaults::ruleFor(Flow f, Cell c) const
{
    static const QHash<Cell, Fault> faults = {
        {Cell::Down, Fault::Down},
        {Cell::SlowBeyond, Fault::SlowAnswer},
        {Cell::ServerError, Fault::ServerError},
        {Cell::ExpiredSession, Fault::ExpiredSession},
        {Cell::MalformedJson, Fault::MalformedJson},
        {Cell::TruncatedBody, Fault::TruncatedBody},
        {Cell::LengthTooLong, Fault::LengthTooLong},
        {Cell::LengthTooShort, Fault::LengthTooShort},
        {Cell::CloseAfterHeaders, Fault::CloseAfterHeaders},
        {Cell::LostAnswer, Fault::LostAnswer},
    };
    const Fault fault = faults.value(c);
    // the server down is down for every request the action makes
    if (c == Cell::Down)
        return FaultRule::on({}, fault);
    FaultRule r;
    switch (f) {
    case Flow::SavePatient: r = FaultRule::on("POST root/Recs", fault); break;
    case Flow::SnilsCheck: r = FaultRule::on("GET root", fault, "WHERE ss = "); break;
    case Flow::ChangePatient: r = FaultRule::on("PUT root/Recs/*", fault); break;
    case Flow::DeletePatient: r = FaultRule::on("DELETE root/Recs/*", fault); break;
    case Flow::AddDispensing: r = FaultRule::on("POST root/RecsLS", fault); break;
    case Flow::ChangeDispensing: r = FaultRule::on("PUT root/RecsLS/*", fault); break;
    case Flow::DeleteDispensing: r = FaultRule::on("DELETE root/RecsLS/*", fault); break;
    case Flow::OpenPatient: r = FaultRule::on("GET root/Recs/*", fault); break;
    case Flow::ReloadList: r = FaultRule::on("GET root", fault, ListSelect.toUtf8()); break;
    case Flow::Search: r = FaultRule::on("GET root", fault, " like "); break;
    }
    if (c == Cell::SlowBeyond)
        r.delayMs = kTimeouts.receiveMs * 18 / 10;
    else if (c == Cell::ExpiredSession)
        r.times = 1;
    return r;
}

void TestWindowFaults::act(Flow f, const Scene& s, bool again)
{
    switch (f) {
    case Flow::SavePatient:
    case Flow::SnilsCheck:
    case Flow::ChangePatient:
        QTest::mouseClick(Control<QPushButton>(window_, "btnSave"), Qt::LeftButton);
        break;
    case Flow::DeletePatient:
        QTest::mouseClick(Control<QPushButton>(window_, "btnDel"), Qt::LeftButton);
        break;
    case Flow::AddDispensing:
        QTest::mouseClick(vipisButton("btnAdd"), Qt::LeftButton);
        break;
    case Flow::ChangeDispensing:
        QTest::mouseClick(vipisButton("btnEdit"), Qt::LeftButton);
        break;
    case Flow::DeleteDispensing:
        QTest::mouseClick(vipisButton("btnDel"), Qt::LeftButton);
        break;
    case Flow::OpenPatient:
        QTest::mouseClick(Control<QPushButton>(window_, "btnEdit"), Qt::LeftButton);
        break;
    case Flow::ReloadList:
        Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(s.category);
        break;
    case Flow::Search:
        // again: the last letter once more, as the user tries again
        typeKeys(again ? QStringLiteral("\b") + s.fam.right(1) : s.fam);
        break;
    }
}

bool TestWindowFaults::settle(Flow f, const Scene& s, const QString& noteBefore)
{
    if (f == Flow::Search) {
        // the search shows no busy sign: the last keystroke's answer moves the cursor or says why not
        auto* note = Control<QLabel>(window_, "Label5");
        return runUntil([&] { return window_->ListRecordID() == s.patient || note->text() != noteBefore; }, kSettleMs);
    }
    return idle(kSettleMs);
}

QList<TestWindowFaults::Shown> TestWindowFaults::said() const
{
    QList<Shown> out;
    for (const Shown& m : shown_)
        if (!(m.type == msgtButton && m.title == kDeleteTitle))
            out << m;
    return out;
}

void TestWindowFaults::checkSaid(Flow f, Seen seen)
{
    const QList<Shown> messages = said();
    QStringList texts;
    for (const Shown& m : messages)
        texts << m.title + QStringLiteral(": ") + m.text;
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    if (f == Flow::Search) {
        // said quietly in the search panel, never in a dialog while typing
        QVERIFY2(messages.isEmpty(), qPrintable(texts.join(QStringLiteral(" | "))));
        const QString note = Control<QLabel>(window_, "Label5")->text();
        if (seen == Seen::Done)
            QCOMPARE(note, kSearchIdle);
        else
            QCOMPARE(note, seen == Seen::Outage ? kOutage : QString::fromUtf8("Поиск не выполнен сервером"));
        return;
    }
    if (seen == Seen::Done) {
        QVERIFY2(messages.isEmpty(), qPrintable(QStringLiteral("said: ") + texts.join(QStringLiteral(" | "))));
        return;
    }
    QVERIFY2(messages.size() == 1, qPrintable(QStringLiteral("%1 messages: %2").arg(messages.size()).arg(texts.join(QStringLiteral(" | ")))));
    const Shown& m = messages.first();
    QCOMPARE(int(m.type), int(msgtError));
    // Russian, and nothing of the server's or Qt's own words
    QVERIFY2(!m.title.contains(latin) && !m.text.contains(latin), qPrintable(texts.first()));
    // an outage is said as one, and an answer of the server is never taken for one
    QVERIFY2(m.text.contains(kOutage) == (seen == Seen::Outage), qPrintable(texts.first()));
}

void TestWindowFaults::checkKept(Flow f, const Scene& s, bool reached)
{
    QCOMPARE(window_->ActivePage(), s.page);
    const QMap<QString, QString> now = typedOf(f);
    QVERIFY2(now == s.typed, qPrintable(QStringLiteral("an entry changed: ") + firstDifference(s.typed, now)));
    switch (f) {
    case Flow::SavePatient:
    case Flow::SnilsCheck:
    case Flow::ChangePatient:
        QVERIFY2(Control<QPushButton>(window_, "btnSave")->isEnabled(), "no second try offered");
        break;
    case Flow::DeletePatient:
        if (!reached)
            QCOMPARE(window_->ListRecordID(), s.patient);
        break;
    case Flow::ChangeDispensing:
    case Flow::DeleteDispensing:
        if (!(f == Flow::DeleteDispensing && reached))
            QCOMPARE(vipisRowId(), s.entry);
        QVERIFY(vipisButton(f == Flow::ChangeDispensing ? "btnEdit" : "btnDel")->isEnabled());
        break;
    case Flow::AddDispensing:
        QVERIFY(vipisButton("btnAdd")->isEnabled());
        break;
    case Flow::OpenPatient:
        QCOMPARE(window_->ListRecordID(), s.cursor);
        QVERIFY(!window_->TabVisible(page("tsDataPat")));
        break;
    case Flow::ReloadList:
        QCOMPARE(ListIds(window_), s.listed);
        QCOMPARE(window_->ListRecordID(), s.cursor);
        // the category shown is the list's: choosing the wanted one again tries again
        QCOMPARE(Control<QComboBox>(window_, "cbbFilter")->currentIndex(), s.shownCategory);
        break;
    case Flow::Search:
        QCOMPARE(Control<QLineEdit>(window_, "edtSearch")->text(), s.fam);
        QCOMPARE(window_->ListRecordID(), s.cursor);
        break;
    }
}

void TestWindowFaults::checkDone(Flow f, const Scene& s)
{
    switch (f) {
    case Flow::SavePatient:
    case Flow::SnilsCheck: {
        QCOMPARE(window_->ActivePage(), page("tsList"));
        TSQLRecs stored;
        QVERIFY(service_->Retrieve(QStringLiteral("SS = ?"), stored, {s.snils}));
        QCOMPARE(window_->ListRecordID(), stored.ID);
        break;
    }
    case Flow::ChangePatient:
        QCOMPARE(window_->ActivePage(), page("tsList"));
        QCOMPARE(window_->ListRecordID(), s.patient);
        break;
    case Flow::DeletePatient:
        QCOMPARE(window_->ActivePage(), page("tsList"));
        QCOMPARE(list()->rowOfId(s.patient), 0);
        break;
    case Flow::AddDispensing:
    case Flow::ChangeDispensing: {
        QCOMPARE(window_->ActivePage(), page("tsDataVipis"));
        const auto t = service_->FillPrepare(TSQLRecsLS::Info(), QStringLiteral("Source = ? and Comment = ?"), {s.patient, s.marker});
        QVERIFY(t && t->RowCount() == 1);
        QCOMPARE(vipisRowId(), t->RowID(1));
        TSQLRecs p;
        QVERIFY(service_->Retrieve(s.patient, p));
        QCOMPARE(p.DateLSLastVipis, MakeDateTime(s.date)); // the patient's date followed
        break;
    }
    case Flow::DeleteDispensing:
        QCOMPARE(window_->ActivePage(), page("tsDataVipis"));
        QCOMPARE(vipisGrid()->rowOfId(s.entry), 0);
        break;
    case Flow::OpenPatient:
        QCOMPARE(window_->ActivePage(), page("tsDataPat"));
        QCOMPARE(window_->RecordPages()->EditedID, s.patient);
        QCOMPARE(Control<QComboBox>(window_, "cbbFam")->currentText(), s.fam);
        break;
    case Flow::ReloadList:
        QCOMPARE(Control<QComboBox>(window_, "cbbFilter")->currentIndex(), s.category);
        QVERIFY(list()->rowOfId(s.patient) > 0);
        break;
    case Flow::Search:
        QCOMPARE(window_->ListRecordID(), s.patient);
        QCOMPARE(Control<QLabel>(window_, "Label5")->text(), kSearchIdle);
        break;
    }
}

int TestWindowFaults::count(const TSQLRecordInfo& table, const QString& where, const QVariantList& params)
{
    const auto t = service_->FillPrepare(table, where, params);
    return t ? t->RowCount() : -1;
}

void TestWindowFaults::verifyStored(Flow f, const Scene& s, bool done)
{
    switch (f) {
    case Flow::SavePatient:
    case Flow::SnilsCheck: {
        QCOMPARE(count(TSQLRecs::Info(), QStringLiteral("SS = ?"), {s.snils}), done ? 1 : 0);
        if (done) {
            TSQLRecs r;
            QVERIFY(service_->Retrieve(QStringLiteral("SS = ?"), r, {s.snils}));
            QCOMPARE(r.Fam, s.fam);
            QCOMPARE(r.CommentMO, s.marker); // the record whole, its first field to its last
            QCOMPARE(r.MO, int(mo_));
        }
        break;
    }
    case Flow::ChangePatient: {
        TSQLRecs r;
        QVERIFY(service_->Retrieve(s.patient, r));
        QCOMPARE(r.Fam == s.fam, done);
        QCOMPARE(r.Polis == s.marker, done); // both fields or neither
        break;
    }
    case Flow::DeletePatient:
        QCOMPARE(count(TSQLRecs::Info(), QStringLiteral("ID = ?"), {s.patient}), done ? 0 : 1);
        break;
    case Flow::AddDispensing: {
        const auto t = service_->FillPrepare(TSQLRecsLS::Info(), QStringLiteral("Source = ? and Comment = ?"), {s.patient, s.marker});
        QVERIFY(t);
        QCOMPARE(t->RowCount(), done ? 1 : 0);
        if (done) {
            TSQLRecsLS e;
            e.FillFrom(*t, 1);
            QCOMPARE(e.Dest, drug_);
            QCOMPARE(e.DateVipis, MakeDateTime(s.date));
            QCOMPARE(e.Count, 3);
            QCOMPARE(e.Doz, doseText_);
        }
        QCOMPARE(count(TSQLRecsLS::Info(), QStringLiteral("Source = ?"), {s.patient}), done ? 4 : 3);
        break;
    }
    case Flow::ChangeDispensing: {
        TSQLRecsLS e;
        QVERIFY(service_->Retrieve(s.entry, e));
        QCOMPARE(e.Comment == s.marker, done);
        QCOMPARE(e.Count == 4, done); // both fields or neither
        QCOMPARE(count(TSQLRecsLS::Info(), QStringLiteral("Source = ?"), {s.patient}), 3);
        break;
    }
    case Flow::DeleteDispensing:
        QCOMPARE(count(TSQLRecsLS::Info(), QStringLiteral("ID = ?"), {s.entry}), done ? 0 : 1);
        QCOMPARE(count(TSQLRecsLS::Info(), QStringLiteral("Source = ?"), {s.patient}), done ? 2 : 3);
        break;
    default:
        break; // a read writes nothing
    }
}

void TestWindowFaults::leave()
{
    if (!window_)
        return;
    if (window_->ListPage()->SearchShown() && QApplication::focusWidget())
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    if (window_->ActivePage() != page("tsList"))
        window_->ClientCancelClick();
    idle();
    // the list back in its first category, for the next cell
    auto* filter = Control<QComboBox>(window_, "cbbFilter");
    if (filter->currentIndex() != 0) {
        filter->setCurrentIndex(0);
        idle();
    }
    shown_.clear();
}

// --- the matrix ----------------------------------------------------------------------------

void TestWindowFaults::matrix_data()
{
    QTest::addColumn<int>("flow");
    QTest::addColumn<int>("cell");
    for (int f = 0; f <= int(Flow::Search); ++f)
        for (int c = 0; c <= int(Cell::LostAnswer); ++c) {
            // an answer lost after the work matters for a write only
            if (Cell(c) == Cell::LostAnswer && !writes(Flow(f)))
                continue;
            QTest::addRow("%s / %s", flowName(Flow(f)), cellName(Cell(c))) << f << c;
        }
}

void TestWindowFaults::matrix()
{
    QFETCH(int, flow);
    QFETCH(int, cell);
    const Flow f = Flow(flow);
    const Cell c = Cell(cell);
    Scene s;
    prepare(f, s);
    if (QTest::currentTestFailed())
        return;
    verifyStored(f, s, false);
    shown_.clear();

    proxy_->addRule(ruleFor(f, c));
    const int hits = proxy_->hits();
    QElapsedTimer clock;
    clock.start();
    act(f, s, false);
    // the window ends the flow within the time-out
    QVERIFY2(settle(f, s, kSearchIdle), qPrintable(QStringLiteral("still waiting after %1 ms").arg(clock.elapsed())));
    QVERIFY2(proxy_->hits() > hits, "the fault met no request");

    // it says what happened, keeps what was typed where it was, and writes all or nothing
    const Seen seen = expected(f, c);
    checkSaid(f, seen);
    if (seen == Seen::Done) {
        checkDone(f, s);
        verifyStored(f, s, true);
        return;
    }
    const bool reached = reachesServer(f, c);
    checkKept(f, s, reached);
    pause(50); // a write whose answer the client gave up on has had its time
    verifyStored(f, s, reached);
    if (QTest::currentTestFailed())
        return;

    // once the fault is gone, the same action succeeds, exactly once
    proxy_->clearFaults();
    shown_.clear();
    const bool nothingLeftToDo = (f == Flow::DeletePatient && list()->rowOfId(s.patient) == 0) ||
                                 (f == Flow::DeleteDispensing && vipisGrid()->rowOfId(s.entry) == 0);
    if (!nothingLeftToDo) {
        const QString note = Control<QLabel>(window_, "Label5")->text();
        act(f, s, true);
        QVERIFY2(settle(f, s, note), "the second try still waits");
    }
    checkSaid(f, Seen::Done);
    checkDone(f, s);
    verifyStored(f, s, true);
}

void TestWindowFaults::oneNewSignInServesEveryRequest()
{
    // the server forgot the session (it was restarted) while the user types a surname: every
    // search on its way is refused as expired; one new sign-in serves them all, each is repeated
    // with its session, and the last one finds the patient
    Scene s;
    prepare(Flow::Search, s);
    if (QTest::currentTestFailed())
        return;
    const int signIns = signInRequests();
    const int hits = proxy_->hits();
    FaultRule expired = FaultRule::on("GET root", Fault::ExpiredSession, " like ");
    expired.times = int(s.fam.size()); // one search per key
    proxy_->addRule(expired);
    act(Flow::Search, s, false);
    QVERIFY(runUntil([&] { return proxy_->hits() - hits == int(s.fam.size()) && window_->ListRecordID() == s.patient; }, kSettleMs));
    pause(100); // the searches overtaken meanwhile have ended too
    checkSaid(Flow::Search, Seen::Done);
    QCOMPARE(signInRequests() - signIns, 2); // one sign-in: its nonce, then its proof

    // a request made while that sign-in runs waits for its session instead of going out
    // unsigned: the search is refused as expired, the sign-in is held up on its way, and the
    // user opens the patient meanwhile
    proxy_->clearFaults();
    proxy_->addRule(expired);
    proxy_->addFault("GET root/Auth", Fault::Stall);
    typeKeys(QStringLiteral("\b"));
    QVERIFY(runUntil([&] { return proxy_->held() == 1; }, kFastMs));
    QTest::mouseClick(Control<QPushButton>(window_, "btnEdit"), Qt::LeftButton);
    pause(100);
    proxy_->removeFaults(Fault::Stall);
    QVERIFY(idle(kSettleMs));
    QCOMPARE(window_->ActivePage(), page("tsDataPat"));
    QCOMPARE(window_->RecordPages()->EditedID, s.patient);
    QVERIFY2(said().isEmpty(), qPrintable(said().value(0).title + QStringLiteral(": ") + said().value(0).text));
    QCOMPARE(signInRequests() - signIns, 4);
}

QTEST_MAIN(TestWindowFaults)
#include "test_window_faults.moc"
