// The drug pages of the record form against a started server: what the grids and panels show,
// adding, changing and deleting dispensings with the patient's last date, the pickers, the panel
// check, and writes the server refuses.
#include "client/session.h"
#include "gui_helpers.h"
#include "platform/rest/iso8601.h"
#include "register/grid_rules.h"
#include "register/register_list.h"
#include "schema/records.h"
#include "register_fixture.h"
#include "stall_proxy.h"
#include "ui/animation.h"
#include "ui/date_edit.h"
#include "ui/list_page.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/record_pages.h"
#include "ui/register_grid.h"
#include "ui/ui_colours.h"
#include "window_test.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolTip>
#include <QtTest>

using namespace ketrilon;

using rest::MakeDateTime;

namespace {
// Exercises the prescription and dispensing pages of the record form in a real window against a
// started server. A test builds a patient with addPatient, loads it with openPatient, works the
// panel as a user would, waits for the window to be idle and then reads the server again with
// entriesOf and patient, so that what the window shows is checked against what was stored. Both
// kinds of entry are rows of one table, told apart by the dispensing date, and the patient row
// carries the last date of each kind, which has to follow every write. AddRegisterData gives the
// shared drug names their marks, so it must run before a test uses them. Some tests route the
// window through a proxy that records or holds back its requests.
const QString kFillAll = QString::fromUtf8("Все поля должны быть верно заполнены");
// the drugs and forms carry the run's mark (set in initTestCase): the doses of a form are the
// fixture's own, whatever else the server holds
QString kMorphine;
QString kTramadol;
QString kTapentadol;
QString kInjection;
QString kCapsules;
QString kTablets;
// Both doses belong to the injection form. They differ in the first figure, so their sorted order,
// 10 before 20, is also visible in the pickers.
const QString kDose10 = QString::fromUtf8("10 МГ/МЛ 1 МЛ");
const QString kDose20 = QString::fromUtf8("20 МГ/МЛ 1 МЛ");
const QString kCapsule50 = QString::fromUtf8("50 МГ");

// One entry of a fixture: a prescription when it has no dispensing date.
struct Entry
{
    QString drug; // kMorphine, kTramadol (capsules), kTramadol + " Р" (the solution), kTapentadol
    // An invalid date is stored as an empty one. A dispensing in these fixtures also carries the
    // date of its prescription, so a valid nazn alone does not make an entry a prescription.
    QDate nazn;
    QDate okon;
    QDate vipis;
    int count;
    QString doz;
    QString comment;
};
} // namespace

class TestDrugPages : public WindowTest
{
    Q_OBJECT
private Q_SLOTS:
    void entriesShownByTheirRow();
    void addDispensing();
    void changeDispensing();
    void deletingTheLastDispensing_data();
    void deletingTheLastDispensing();
    void deletingTheLastOfThree();
    void clearThenChangeIsRefused();
    void refusedWriteKeepsThePanel_data();
    void refusedWriteKeepsThePanel();
    void changingAnEntryRemovedMeanwhile();
    void entryChangedOnAnotherWorkstation();
    void leavingTheFormDuringAnAdd();
    void drugAndDosePickers();
    void ownDispensingIsNoConflict_data();
    void ownDispensingIsNoConflict();
    void leavingATypedPanelAsks();

private:
    void AddRegisterData() override;
    // Returns the new patient's ID, or 0 when one of the entries could not be stored.
    TID addPatient(const QString& fam, const QList<Entry>& entries);
    void openPatient(TID id);
    // The patient's entries as the server holds them, by ID.
    QMap<TID, TSQLRecsLS> entriesOf(TID patient);
    // Reads the row from the server at each call, so a copy taken before an action can be compared
    // with one taken after it.
    TSQLRecs patient(TID id);
    QWidget* frame(const char* name) const { return Control<QWidget>(window_, name); }
    QPushButton* vipisButton(const char* name) const
    {
        // The buttons of the dispensing frame share a name prefix. The temporary byte array lives
        // until the end of the whole expression, so the pointer is valid during the look-up.
        return Control<QPushButton>(window_, QByteArray("frLSVipis_").append(name).constData());
    }
    TDrawGrid* vipisGrid() const { return Control<TDrawGrid>(window_, "dgLSVipis"); }
    QComboBox* combo(const char* name) const { return Control<QComboBox>(window_, name); }
    // As a user picks an entry of a drop-down list.
    void choose(const char* picker, const QString& text);
    // Rows here and in cell() count from 1, as the grid's own row() does, while the model counts
    // from 0.
    void clickRow(TDrawGrid* grid, int row);
    QString cell(TDrawGrid* grid, int row, int column) const;
    // The text of the patient's cell in the register list, taken from the list's table and not
    // from the server.
    QString listCell(TID id, int column) const;

    qint64 otherMo_ = 0;
    // Drug IDs by name. The second drug of a name is kept under the name with " Р" added, the key
    // that Entry::drug uses.
    QMap<QString, qint64> drugs_;
    qint64 diagnosis_ = 0;
    qint64 doctor_ = 0;
};

void TestDrugPages::AddRegisterData()
{
    kMorphine = reg_.Unique(QString::fromUtf8("МОРФИН"));
    kTramadol = reg_.Unique(QString::fromUtf8("ТРАМАДОЛ"));
    kTapentadol = reg_.Unique(QString::fromUtf8("ТАПЕНТАДОЛ"));
    kInjection = reg_.Unique(QString::fromUtf8("РАСТВОР ДЛЯ ИНЪЕКЦИЙ"));
    kCapsules = reg_.Unique(kCapsules);
    kTablets = reg_.Unique(QString::fromUtf8("ТАБЛЕТКИ"));
    // The patient is moved here by the test of refused writes.
    otherMo_ = reg_.AddMO(QString::fromUtf8("ГП №2"));
    TSQLDiagnose d;
    d.Code = "C18.5";
    d.Desc = QString::fromUtf8("ОПИСАНИЕ C18.5");
    // The diagnosis code carries no mark, so a server that already holds C18.5 has its row reused
    // instead of getting a second one.
    diagnosis_ = reg_.FindOrAdd(d, QStringLiteral("Code"), d.Code);
    TSQLVrach v = reg_.Doctor(QString::fromUtf8("СОКОЛОВА"), QString::fromUtf8("ТЕРАПЕВТ"), reg_.mo);
    doctor_ = reg_.Add(v);
    TSQLPodtv p;
    p.Name = reg_.Unique(QString::fromUtf8("ГИСТОЛОГИЧЕСКИ"));
    reg_.Add(p);
    // Add() also puts the new ID into the record it is given, which is why p.ID can be tested
    // here.
    QVERIFY(otherMo_ > 0 && diagnosis_ > 0 && doctor_ > 0 && p.ID > 0);
    // two drugs of one name in different forms, the capsules first; a form without doses
    const QList<QPair<QString, QString>> drugs = {
        {kMorphine, kInjection}, {kTramadol, kCapsules}, {kTramadol, kInjection}, {kTapentadol, kTablets}};
    for (const auto& [name, form] : drugs) {
        TSQLLS ls;
        ls.Name = name;
        ls.Form = form;
        const TID id = reg_.Add(ls);
        QVERIFY(id > 0);
        // The first drug of a name takes the plain key and a later one the key with " Р". For
        // ТРАМАДОЛ the plain key is therefore the first row of the list above, and the injection
        // form gets the marked key. Swapping the rows would swap the meaning of both keys in the
        // tests.
        drugs_[drugs_.contains(name) ? name + QString::fromUtf8(" Р") : name] = id;
    }
    // The dose of 20 is stored before the dose of 10, so a picker that shows 10 first has sorted
    // them and not just kept the server's order of rows. The tablets get no dose, which
    // drugAndDosePickers relies on.
    for (const auto& [form, doz] : QList<QPair<QString, QString>>{{kInjection, kDose20}, {kInjection, kDose10}, {kCapsules, kCapsule50}}) {
        TSQLLSDoz z;
        z.Form = form;
        z.Doz = doz;
        QVERIFY(reg_.Add(z) > 0);
    }
}

// Stores the patient first, because the entries need its ID as their Source, and then updates it
// with the last dates found on the way. The dates are those of the last entry of each kind in the
// list, not the latest by calendar, so callers must list the entries of a kind in ascending order
// of date.
TID TestDrugPages::addPatient(const QString& fam, const QList<Entry>& entries)
{
    TSQLRecs r = reg_.Patient(fam);
    r.VrachMO = int(doctor_);
    r.DSPred = int(diagnosis_);
    r.DateMO = MakeDateTime(2018, 1, 24);
    const TID id = reg_.Add(r);
    QDate lastNazn, lastVipis;
    for (const Entry& e : entries) {
        TSQLRecsLS ls;
        ls.Source = id;
        // A name that is not in drugs_ gives 0 here, so an entry has to use one of the keys
        // described at Entry::drug.
        ls.Dest = drugs_.value(e.drug);
        ls.DateNazn = e.nazn.isValid() ? MakeDateTime(e.nazn) : QDateTime();
        ls.DateOkon = e.okon.isValid() ? MakeDateTime(e.okon) : QDateTime();
        ls.DateVipis = e.vipis.isValid() ? MakeDateTime(e.vipis) : QDateTime();
        ls.Count = e.count;
        ls.Doz = e.doz;
        ls.Comment = e.comment;
        // A failed entry ends the set-up with 0, which openPatient cannot take for a patient's ID.
        if (reg_.Add(ls) <= 0)
            return 0;
        (e.vipis.isValid() ? lastVipis : lastNazn) = e.vipis.isValid() ? e.vipis : e.nazn;
    }
    r.ID = id;
    // The record form keeps these two dates in step with the entries, so the patient has to start
    // out consistent with them. A kind with no entries gets an empty date.
    r.DateLSLastNazn = lastNazn.isValid() ? MakeDateTime(lastNazn) : QDateTime();
    r.DateLSLastVipis = lastVipis.isValid() ? MakeDateTime(lastVipis) : QDateTime();
    reg_.service->Update(r);
    return id;
}

void TestDrugPages::openPatient(TID id)
{
    win_.OpenRecord(id);
    // A failed check inside OpenRecord returns only from OpenRecord, so the test's state has to be
    // asked before going on with a form that may not be open.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window_->RecordPages()->EditedID, id);
}

QMap<TID, TSQLRecsLS> TestDrugPages::entriesOf(TID patient)
{
    QMap<TID, TSQLRecsLS> out;
    // Fetches prescriptions and dispensings alike. Counts taken from this map therefore include
    // the prescription, while the dispensing grid does not show it.
    const auto t = reg_.service->FillPrepare(TSQLRecsLS::Info(), QStringLiteral("Source = ?"), {patient});
    if (t)
        for (int r = 1; r <= t->RowCount(); ++r) {
            TSQLRecsLS e;
            e.FillFrom(*t, r);
            // Keyed by ID, so two snapshots can be compared entry by entry whatever order the
            // server returned them in.
            out.insert(e.ID, e);
        }
    return out;
}

TSQLRecs TestDrugPages::patient(TID id)
{
    TSQLRecs r;
    reg_.service->Retrieve(id, r);
    return r;
}

// Picks by exact text and waits for what the choice sets off. The drug has to be chosen before the
// dose, since choosing a drug clears the dose and loads the list of its form.
void TestDrugPages::choose(const char* picker, const QString& text)
{
    QComboBox* c = combo(picker);
    // Without flags findText matches the whole text and its case, and returns the first match, or
    // -1 when there is none.
    const int index = c->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    c->setCurrentIndex(index);
    // Qt sends activated() only when a user picks an entry; setCurrentIndex alone would change the
    // text without telling code that listens for a user's choice.
    Q_EMIT c->activated(index);
    QVERIFY(WaitIdle(window_));
    QTest::qWait(50); // the dose look-up runs without the busy sign
}

void TestDrugPages::clickRow(TDrawGrid* grid, int row)
{
    // visualRect gives viewport coordinates, so the click below goes to the viewport and not to
    // the grid itself. Column 1 is the date; column 0 holds the entry's ID.
    const QRect r = grid->visualRect(grid->model()->index(row - 1, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QVERIFY(WaitIdle(window_));
}

QString TestDrugPages::cell(TDrawGrid* grid, int row, int column) const
{
    return grid->model()->index(row - 1, column).data().toString();
}

QString TestDrugPages::listCell(TID id, int column) const
{
    const auto& t = window_->ListPage()->ListTable();
    const int row = Control<TDrawGrid>(window_, "dgList")->rowOfId(id);
    // A patient missing from the list gives a text of its own. With an empty string instead, the
    // test that expects an empty date would also pass for a patient who had vanished from the
    // list.
    return row > 0 ? t->Get(row, column) : QStringLiteral("(not listed)");
}

void TestDrugPages::entriesShownByTheirRow()
{
    // the second prescription is of the second drug named ТРАМАДОЛ; the two dispensings share
    // drug and date
    const TID id = addPatient(QString::fromUtf8("ПРОСМОТР"),
                              {{kMorphine, QDate(2018, 1, 10), QDate(2018, 2, 1), {}, 2, kDose20, QString::fromUtf8("А")},
                               {kMorphine, QDate(2018, 1, 15), {}, {}, 1, kDose20, QString::fromUtf8("В")},
                               {kTramadol + QString::fromUtf8(" Р"), QDate(2018, 1, 20), {}, {}, 5, kDose10, QString::fromUtf8("Б")},
                               {kMorphine, QDate(2018, 1, 10), {}, QDate(2018, 2, 1), 4, kDose20, QString::fromUtf8("ПЕРВАЯ")},
                               {kMorphine, QDate(2018, 1, 10), {}, QDate(2018, 2, 1), 5, kDose10, QString::fromUtf8("ВТОРАЯ")}});
    // Five entries go in, and the dispensing date sorts them: three without one to the
    // prescription grid, two with one to the dispensing grid.
    openPatient(id);
    QVERIFY(window_->TabVisible(Control<QWidget>(window_, "tsDataNazn")));
    QVERIFY(window_->TabVisible(Control<QWidget>(window_, "tsDataVipis")));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));

    // prescriptions: read-only, the last one shown
    auto* nazn = Control<TDrawGrid>(window_, "dgLSNaznach");
    QCOMPARE(nazn->model()->rowCount(), 3);
    // The grid opens on its last row, so the panel values checked below are those of the third
    // entry, 20.01.2018 and quantity 5.
    QCOMPARE(nazn->row(), 3);
    QCOMPARE(nazn->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), QString::fromUtf8("Дата назначения"));
    QCOMPARE(cell(nazn, 1, 1), QString("10.01.2018"));
    QCOMPARE(cell(nazn, 1, 2), QString("01.02.2018"));
    QCOMPARE(cell(nazn, 3, 3), kTramadol);
    // a cancelled prescription is red, another is not coloured, the selected one silver
    QCOMPARE(nazn->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), FromTColor(6579450));
    // Model rows count from 0: row 1 is the second prescription, which has no end date and is not
    // selected, so neither colour applies to it.
    QVERIFY(!nazn->model()->index(1, 0).data(Qt::BackgroundRole).isValid());
    QCOMPARE(nazn->model()->index(2, 0).data(Qt::BackgroundRole).value<QColor>(), FromTColor(12632256));
    // The panel shows the selected prescription but takes no input, and the frame with the buttons
    // is hidden as well. isVisibleTo asks about the frame relative to its page, because this page
    // is not the active one now.
    QVERIFY(!Control<QWidget>(window_, "pnlLSNaznach")->isEnabled());
    QVERIFY(!frame("frLSNaznach")->isVisibleTo(Control<QWidget>(window_, "tsDataNazn")));
    QCOMPARE(Control<TDateEdit>(window_, "dedtLSNaznachDateNazn")->text(), QString("20.01.2018"));
    QCOMPARE(Control<TDateEdit>(window_, "dedtLSNaznachDateOkon")->text(), QString());
    QVERIFY(Control<QPushButton>(window_, "btnLSNaznachLSKol5")->isChecked());
    QCOMPARE(combo("cbbLSNaznachLS")->currentText(), kTramadol);
    // the entry's own drug and the doses of its own form, not the first ТРАМАДОЛ's capsules
    QCOMPARE(combo("cbbLSNaznachLS")->property("tag").toLongLong(), drugs_.value(kTramadol + QString::fromUtf8(" Р")));
    // The two drugs named ТРАМАДОЛ look alike in the picker, so the drug's ID in the tag is what
    // tells them apart. Two doses belong to the injection form.
    QCOMPARE(combo("cbbLSNaznachLSDoz")->count(), 2);
    QCOMPARE(combo("cbbLSNaznachLSDoz")->currentText(), kDose10);
    QCOMPARE(Control<QTextEdit>(window_, "mLSNaznachComm")->toPlainText(), QString::fromUtf8("Б"));

    // dispensings: the last one shown, then each row's own entry, by its ID
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    QVERIFY(frame("frLSVipis")->isVisible());
    QVERIFY(Control<QWidget>(window_, "pnlLSVipis")->isEnabled());
    QCOMPARE(vipisGrid()->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), QString::fromUtf8("Дата выписки"));
    // Row 2 of the grid is ВТОРАЯ. As both dispensings have the same drug and date, only quantity,
    // dose and comment can show whether the panel has the right one.
    QCOMPARE(vipisGrid()->row(), 2);
    QCOMPARE(Control<TDateEdit>(window_, "dedtLSVipisDate")->text(), QString("01.02.2018"));
    QVERIFY(Control<QPushButton>(window_, "btnLSVipisLSKol5")->isChecked());
    QCOMPARE(Control<QTextEdit>(window_, "mLSVipisComm")->toPlainText(), QString::fromUtf8("ВТОРАЯ"));
    QCOMPARE(combo("cbbLSVipisLSDoz")->currentText(), kDose10);
    QVERIFY(vipisButton("btnEdit")->isEnabled() && vipisButton("btnDel")->isEnabled());
    SaveScreenshot(window_, QStringLiteral("dispensing-page-selected"));
    // a text too long for its cell shows whole as a hint; one that fits shows none
    auto hintAt = [this](int row, int column) {
        // A hint left from an earlier call would be taken for the answer to this one.
        QToolTip::hideText();
        const QRect r = vipisGrid()->visualRect(vipisGrid()->model()->index(row - 1, column));
        // The event carries the point twice, in viewport and in screen coordinates, as a real
        // hover would.
        QHelpEvent help(QEvent::ToolTip, r.center(), vipisGrid()->viewport()->mapToGlobal(r.center()));
        // sendEvent delivers at once, without the event loop, so the hint can be read straight
        // afterwards.
        QApplication::sendEvent(vipisGrid()->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(hintAt(1, 2), QString());
    // Thirty pixels cannot hold the drug's name, so the same cell that gave no hint a moment ago
    // now has to give one.
    vipisGrid()->setColumnWidth(2, 30);
    QCOMPARE(hintAt(1, 2), kMorphine);
    // The first row differs from the second in quantity, dose and comment, so a panel that had not
    // followed the click would fail each check below.
    clickRow(vipisGrid(), 1);
    QCOMPARE(vipisGrid()->row(), 1);
    QVERIFY(Control<QPushButton>(window_, "btnLSVipisLSKol4")->isChecked());
    QCOMPARE(Control<QTextEdit>(window_, "mLSVipisComm")->toPlainText(), QString::fromUtf8("ПЕРВАЯ"));
    QCOMPARE(combo("cbbLSVipisLSDoz")->currentText(), kDose20);
    // a click on the row already chosen shows its entry again, over what was typed
    Control<QTextEdit>(window_, "mLSVipisComm")->setPlainText("X");
    clickRow(vipisGrid(), 1);
    QCOMPARE(Control<QTextEdit>(window_, "mLSVipisComm")->toPlainText(), QString::fromUtf8("ПЕРВАЯ"));
    window_->ClientCancelClick();
}

void TestDrugPages::addDispensing()
{
    const TID id = addPatient(QString::fromUtf8("ДОБАВЛЕНИЕ"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 10), 2, kDose20, {}}});
    // Both snapshots are taken before the window writes anything; the checks at the end measure
    // against them.
    const QMap<TID, TSQLRecsLS> before = entriesOf(id);
    const TSQLRecs was = patient(id);
    // the window's requests through a proxy that records what reaches the server
    FaultProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    // The reopened window reaches the server by way of the proxy, while the fixture's own service
    // is used for the checks.
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    QTest::mouseClick(vipisButton("btnClear"), Qt::LeftButton);
    // 05.03 is before the existing dispensing of 10.03, so the patient's last date must stay at
    // 10.03 although a row is added.
    typeText(Control<TDateEdit>(window_, "dedtLSVipisDate")->lineEdit(), "05.03.2018");
    choose("cbbLSVipisLS", kMorphine);
    QCOMPARE(combo("cbbLSVipisLSDoz")->count(), 2);
    choose("cbbLSVipisLSDoz", kDose10);
    QTest::mouseClick(Control<QPushButton>(window_, "btnLSVipisLSKol3"), Qt::LeftButton);
    Control<QTextEdit>(window_, "mLSVipisComm")->setFocus();
    typeText(Control<QTextEdit>(window_, "mLSVipisComm"), QString::fromUtf8("первая выписка"));
    // The position in the proxy's log before the click. Counting from here leaves out the requests
    // that loaded the form.
    const int mark = int(proxy.forwarded().size());
    QTest::mouseClick(vipisButton("btnAdd"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));

    // exactly one new row on the server, with every field it was given
    const QMap<TID, TSQLRecsLS> after = entriesOf(id);
    QCOMPARE(after.size(), before.size() + 1);
    TSQLRecsLS added;
    // The new entry is the one whose ID was not there before. The size check above has already
    // shown that there is exactly one.
    for (const TSQLRecsLS& e : after)
        if (!before.contains(e.ID))
            added = e;
    QCOMPARE(added.Source, id);
    QCOMPARE(added.Dest, drugs_.value(kMorphine));
    QCOMPARE(added.DateVipis, MakeDateTime(2018, 3, 5));
    QVERIFY(!added.DateNazn.isValid());
    QCOMPARE(added.Count, 3);
    QCOMPARE(added.Doz, kDose10);
    // Typed in lower case, stored in upper case.
    QCOMPARE(added.Comment, QString::fromUtf8("ПЕРВАЯ ВЫПИСКА"));
    // Compares the values an add would send, as one text, so a change to any of them in another
    // entry shows up here.
    for (const TSQLRecsLS& e : before) // the others untouched
        QCOMPARE(after.value(e.ID).GetJSONValuesForAdd(), e.GetJSONValuesForAdd());
    // written in one request: never an empty row filled in afterwards
    QCOMPARE(proxy.forwardedCount("POST root/RecsLS?", mark), 1);
    // An update of the new row would mean that it had existed for a moment without its values,
    // visible to other workstations.
    QCOMPARE(proxy.forwardedCount("PUT root/RecsLS/", mark), 0);

    // the patient's last dispensing is the latest there is: an earlier one added never moves
    // it back
    const TSQLRecs now = patient(id);
    // The later of 05.03 and 10.03. The prescription date next to it must not be touched by a
    // dispensing.
    QCOMPARE(now.DateLSLastVipis, MakeDateTime(2018, 3, 10));
    QCOMPARE(now.DateLSLastNazn, was.DateLSLastNazn);
    // the grid shows what the server holds, the new entry selected, the panel as typed
    QCOMPARE(vipisGrid()->model()->rowCount(), 2);
    // The new row is found by its ID, and the cursor has to be on it, so that a following change
    // or deletion acts on the entry just added.
    QCOMPARE(vipisGrid()->rowOfId(added.ID), vipisGrid()->row());
    QCOMPARE(cell(vipisGrid(), vipisGrid()->row(), 1), QString("05.03.2018"));
    QCOMPARE(Control<TDateEdit>(window_, "dedtLSVipisDate")->text(), QString("05.03.2018"));
    QVERIFY(Control<QPushButton>(window_, "btnLSVipisLSKol3")->isChecked());
    QVERIFY(vipisButton("btnEdit")->isEnabled() && vipisButton("btnDel")->isEnabled());
    // the register list (its dates, which its colours are made of) follows the patient, and
    // keeps its cursor there
    QVERIFY2(listCell(id, lcDateLSLastVipis).startsWith(QLatin1String("2018-03-10")), qPrintable(listCell(id, lcDateLSLastVipis)));
    window_->ClientCancelClick();
    // Closing the form returns to the list with the same patient under the cursor.
    QCOMPARE(window_->ListRecordID(), id);
}

// Changes each field of the first dispensing that the page offers except the comment, and checks
// that the comment and the prescription date survive. A later dispensing, 12.03, stands beside it,
// so the patient's last date must not become the 11.03 written here.
void TestDrugPages::changeDispensing()
{
    const TID id = addPatient(QString::fromUtf8("ИЗМЕНЕНИЕ"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 10), 2, kDose20, QString::fromUtf8("СТАРЫЙ")},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 12), 1, kDose20, {}}});
    const QMap<TID, TSQLRecsLS> before = entriesOf(id);
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    clickRow(vipisGrid(), 1);
    // Column 0 of the model holds the entry's ID. It is read before the change, so the same entry
    // can be found on the server afterwards.
    const TID changed = vipisGrid()->model()->index(0, 0).data().toLongLong();
    Control<TDateEdit>(window_, "dedtLSVipisDate")->setDate(QDate(2018, 3, 11));
    choose("cbbLSVipisLS", kTramadol); // the first ТРАМАДОЛ: the capsules
    choose("cbbLSVipisLSDoz", kCapsule50);
    QTest::mouseClick(Control<QPushButton>(window_, "btnLSVipisLSKol5"), Qt::LeftButton);
    QTest::mouseClick(vipisButton("btnEdit"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    const QMap<TID, TSQLRecsLS> after = entriesOf(id);
    QCOMPARE(after.size(), before.size());
    // value() returns a copy; binding it to a const reference keeps that copy alive to the end of
    // the function.
    const TSQLRecsLS& e = after.value(changed);
    QCOMPARE(e.Dest, drugs_.value(kTramadol));
    QCOMPARE(e.DateVipis, MakeDateTime(2018, 3, 11));
    QCOMPARE(e.DateNazn, before.value(changed).DateNazn); // not on this page: kept
    QCOMPARE(e.Count, 5);
    QCOMPARE(e.Doz, kCapsule50);
    QCOMPARE(e.Comment, QString::fromUtf8("СТАРЫЙ"));
    // the patient's date is the latest there is (12.03), not the one just written
    QCOMPARE(patient(id).DateLSLastVipis, MakeDateTime(2018, 3, 12));
    QCOMPARE(vipisGrid()->row(), 1); // still the changed entry
    QCOMPARE(cell(vipisGrid(), 1, 2), kTramadol);
    window_->ClientCancelClick();
}

void TestDrugPages::deletingTheLastDispensing_data()
{
    // The number of dispensings the patient starts with. With one, the last date has to become
    // empty; with two, it has to go back to the one left.
    QTest::addColumn<int>("dispensings");
    QTest::newRow("the only one") << 1;
    QTest::newRow("one of two") << 2;
}

void TestDrugPages::deletingTheLastDispensing()
{
    QFETCH(int, dispensings);
    QList<Entry> entries{{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}}};
    for (int i = 0; i < dispensings; ++i)
        entries.append({kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 1 + i), 1, kDose20, {}});
    const TID id = addPatient(QString::fromUtf8("УДАЛЕНИЕ"), entries);
    const TSQLRecs was = patient(id);
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    // The page opens on the last row, so this is the entry that the delete button will take.
    const TID last = vipisGrid()->model()->index(vipisGrid()->row() - 1, 0).data().toLongLong();
    // The answer is set before the click, because the question comes up while the click is being
    // handled. Answer 1 confirms the deletion.
    TfrmMessage::SetNextAnswer(1);
    QTest::mouseClick(vipisButton("btnDel"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->type, msgtButton);
    QCOMPARE(TfrmMessage::LastCall()->title, QString::fromUtf8("Удаление записи"));
    QCOMPARE(TfrmMessage::LastCall()->text, QString::fromUtf8("Вы действительно хотите удалить выбранную запись?"));
    QVERIFY(!entriesOf(id).contains(last));
    // One prescription plus the dispensings less the deleted one: 1 + 1 - 1 = 1 in the first case,
    // 1 + 2 - 1 = 2 in the second.
    QCOMPARE(entriesOf(id).size(), dispensings); // the prescription stays
    const TSQLRecs now = patient(id);
    QCOMPARE(now.DateLSLastNazn, was.DateLSLastNazn);
    // With no dispensing left there is nothing to fall back on, so the date, the panel and the
    // buttons all have to be emptied or disabled together.
    if (dispensings == 1) {
        QVERIFY(!now.DateLSLastVipis.isValid());
        QVERIFY(!vipisButton("btnEdit")->isEnabled() && !vipisButton("btnDel")->isEnabled());
        QVERIFY(combo("cbbLSVipisLS")->currentText().isEmpty()); // nothing left to show
        QVERIFY(listCell(id, lcDateLSLastVipis).isEmpty());      // the list followed
    } else {
        // the latest was deleted: the date goes back to the latest left
        QCOMPARE(now.DateLSLastVipis, MakeDateTime(2018, 3, dispensings - 1));
        QVERIFY(now.DateLSLastVipis < was.DateLSLastVipis);
        // The cell holds the date in ISO form. With two dispensings, the expected beginning is
        // 2018-03-01.
        QVERIFY2(listCell(id, lcDateLSLastVipis).startsWith(QString("2018-03-0%1").arg(dispensings - 1)),
                 qPrintable(listCell(id, lcDateLSLastVipis)));
        QVERIFY(vipisButton("btnEdit")->isEnabled() && vipisButton("btnDel")->isEnabled());
    }
    window_->ClientCancelClick();
}

void TestDrugPages::deletingTheLastOfThree()
{
    const TID id = addPatient(QString::fromUtf8("ТРИ ВЫПИСКИ"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 1), 1, kDose20, QString::fromUtf8("ПЕРВАЯ")},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 2), 2, kDose20, QString::fromUtf8("ВТОРАЯ")},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 3), 3, kDose20, QString::fromUtf8("ТРЕТЬЯ")}});
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    // The deletion takes row 3; the cursor must then move to the new last row, because row 3 no
    // longer exists.
    QCOMPARE(vipisGrid()->row(), 3);
    TfrmMessage::SetNextAnswer(1);
    QTest::mouseClick(vipisButton("btnDel"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(vipisGrid()->model()->rowCount(), 2);
    QCOMPARE(vipisGrid()->row(), 2);
    // the panel shows the entry now selected, not the one deleted
    QCOMPARE(Control<QTextEdit>(window_, "mLSVipisComm")->toPlainText(), QString::fromUtf8("ВТОРАЯ"));
    // Quantity 2 belongs to ВТОРАЯ. The three entries have the quantities 1, 2 and 3, so a panel
    // left over from the deleted one would show 3.
    QVERIFY(Control<QPushButton>(window_, "btnLSVipisLSKol2")->isChecked());
    // The prescription and the two dispensings left.
    QCOMPARE(entriesOf(id).size(), 3);
    QCOMPARE(patient(id).DateLSLastVipis, MakeDateTime(2018, 3, 2)); // the latest left
    window_->ClientCancelClick();
}

// Clearing empties the panel but leaves the entry on the server. Pressing the change button
// afterwards must be stopped by the panel's check and not write the empty fields over the entry.
void TestDrugPages::clearThenChangeIsRefused()
{
    const TID id = addPatient(QString::fromUtf8("ОЧИСТКА"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 1), 4, kDose20, QString::fromUtf8("ОСТАЕТСЯ")}});
    const QMap<TID, TSQLRecsLS> before = entriesOf(id);
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    QTest::mouseClick(vipisButton("btnClear"), Qt::LeftButton);
    QVERIFY(Control<TDateEdit>(window_, "dedtLSVipisDate")->text().isEmpty());
    QCOMPARE(combo("cbbLSVipisLS")->currentIndex(), -1);
    QCOMPARE(combo("cbbLSVipisLSDoz")->currentIndex(), -1);
    QVERIFY(Control<QTextEdit>(window_, "mLSVipisComm")->toPlainText().isEmpty());
    // The quantity goes from 4 back to 1. It is never without a value, so it is not among the
    // fields refused below.
    QVERIFY(Control<QPushButton>(window_, "btnLSVipisLSKol1")->isChecked());
    const int calls = TfrmMessage::CallCount();
    TfrmMessage::SetNextAnswer(2);
    QTest::mouseClick(vipisButton("btnEdit"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    // One message for the whole panel, although three fields are refused; the frames show which
    // ones.
    QCOMPARE(TfrmMessage::CallCount(), calls + 1);
    QCOMPARE(TfrmMessage::LastCall()->title, QString::fromUtf8("Внимание"));
    QCOMPARE(TfrmMessage::LastCall()->text, kFillAll);
    QCOMPARE(FrameColor(Control<TDateEdit>(window_, "dedtLSVipisDate")), 1381887);
    QCOMPARE(FrameColor(combo("cbbLSVipisLS")), 1381887);
    QCOMPARE(FrameColor(combo("cbbLSVipisLSDoz")), 1381887);
    QCOMPARE(FrameColor(Control<QTextEdit>(window_, "mLSVipisComm")), 12632256); // optional: silver
    auto* date = Control<TDateEdit>(window_, "dedtLSVipisDate");
    // The focus goes to the first refused field. A date editor may hand the focus to its inner
    // line edit, so either widget counts.
    QVERIFY(QApplication::focusWidget() == date || QApplication::focusWidget() == date->lineEdit());
    SaveScreenshot(window_, QStringLiteral("dispensing-panel-refused"));
    const QMap<TID, TSQLRecsLS> after = entriesOf(id);
    QCOMPARE(after.size(), before.size());
    for (const TSQLRecsLS& e : before)
        QCOMPARE(after.value(e.ID).GetJSONValuesForAdd(), e.GetJSONValuesForAdd());
    window_->ClientCancelClick();
}

void TestDrugPages::refusedWriteKeepsThePanel_data()
{
    QTest::addColumn<bool>("add");
    // Both buttons must treat a refusal in the same way, so one test body serves them and only the
    // button pressed differs.
    QTest::newRow("add") << true;
    QTest::newRow("change") << false;
}

void TestDrugPages::refusedWriteKeepsThePanel()
{
    if (TestServer::external())
        QSKIP("ketrilon-server's rights table: the refusal of a write to another MO's patient is its own policy");
    QFETCH(bool, add);
    const TID id = addPatient(QString::fromUtf8("ОТКАЗ"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 1), 1, kDose20, {}}});
    const QMap<TID, TSQLRecsLS> before = entriesOf(id);
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    // The panel is filled with values that differ from the stored entry in date, dose, quantity
    // and comment, so one that was reloaded from the server after the refusal would be noticed.
    Control<TDateEdit>(window_, "dedtLSVipisDate")->setDate(QDate(2018, 3, 7));
    choose("cbbLSVipisLS", kMorphine);
    choose("cbbLSVipisLSDoz", kDose10);
    QTest::mouseClick(Control<QPushButton>(window_, "btnLSVipisLSKol2"), Qt::LeftButton);
    Control<QTextEdit>(window_, "mLSVipisComm")->setPlainText(QString::fromUtf8("НЕ ЗАПИСАНО"));
    // meanwhile the patient went to another MO: the server refuses this MO's writes
    TSQLRecs moved = patient(id);
    moved.MO = int(otherMo_);
    // Only MO is written. This happens after the form has loaded the patient and been filled in,
    // so the refusal can come only from the server, when the window's write reaches it.
    QVERIFY(reg_.service->Update(moved, {"MO"}));
    TfrmMessage::SetNextAnswer(2);
    QTest::mouseClick(vipisButton(add ? "btnAdd" : "btnEdit"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->title, QString::fromUtf8("Ошибка!"));
    QVERIFY2(TfrmMessage::LastCall()->text.startsWith(QString::fromUtf8("Ошибка при сохранении записи.\n\rСервер отказал в доступе")),
             qPrintable(TfrmMessage::LastCall()->text));
    // what was typed is still there for another try
    QCOMPARE(Control<TDateEdit>(window_, "dedtLSVipisDate")->text(), QString("07.03.2018"));
    QCOMPARE(combo("cbbLSVipisLS")->currentText(), kMorphine);
    QCOMPARE(combo("cbbLSVipisLSDoz")->currentText(), kDose10);
    QVERIFY(Control<QPushButton>(window_, "btnLSVipisLSKol2")->isChecked());
    QCOMPARE(Control<QTextEdit>(window_, "mLSVipisComm")->toPlainText(), QString::fromUtf8("НЕ ЗАПИСАНО"));
    // and nothing was written
    const QMap<TID, TSQLRecsLS> after = entriesOf(id);
    QCOMPARE(after.size(), before.size());
    for (const TSQLRecsLS& e : before)
        QCOMPARE(after.value(e.ID).GetJSONValuesForAdd(), e.GetJSONValuesForAdd());
    // The patient's date must not run ahead of its entries: 07.03 was typed but not stored, so it
    // stays 01.03.
    QCOMPARE(patient(id).DateLSLastVipis, MakeDateTime(2018, 3, 1));
    window_->ClientCancelClick();
}

// An entry is deleted behind the form's back while the form still shows it. The change must be
// reported as failed, the typed date kept, and neither an entry nor a patient date written.
void TestDrugPages::changingAnEntryRemovedMeanwhile()
{
    const TID id = addPatient(QString::fromUtf8("УДАЛЕНА ДРУГИМ"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 1), 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 2), 1, kDose20, {}}});
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    // The ID of the last row, 02.03, which is the one the panel shows on opening.
    const TID gone = vipisGrid()->model()->index(vipisGrid()->row() - 1, 0).data().toLongLong();
    QVERIFY(reg_.service->Delete(TSQLRecsLS::Info(), gone)); // another workstation removed it
    Control<TDateEdit>(window_, "dedtLSVipisDate")->setDate(QDate(2018, 3, 9));
    TfrmMessage::SetNextAnswer(2);
    QTest::mouseClick(vipisButton("btnEdit"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    // the server changes nothing for a row it no longer has: said, not taken for a success
    QCOMPARE(TfrmMessage::LastCall()->title, QString::fromUtf8("Ошибка!"));
    QCOMPARE(TfrmMessage::LastCall()->text, QString::fromUtf8("Ошибка при сохранении записи\n\rЗапись не найдена на сервере."));
    QCOMPARE(Control<TDateEdit>(window_, "dedtLSVipisDate")->text(), QString("09.03.2018"));
    QCOMPARE(patient(id).DateLSLastVipis, MakeDateTime(2018, 3, 2)); // no date of an entry not written
    // One prescription and the dispensing of 01.03; the failed change has not brought the deleted
    // row back.
    QCOMPARE(entriesOf(id).size(), 2);
    // The grid drops the removed row even though the write failed, so it agrees with the server
    // again.
    QCOMPARE(vipisGrid()->model()->rowCount(), 1);
    window_->ClientCancelClick();
}

void TestDrugPages::entryChangedOnAnotherWorkstation()
{
    const TID id = addPatient(QString::fromUtf8("ДВА МЕСТА"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 1), 1, kDose20, {}}});
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    const TID entryId = vipisGrid()->model()->index(vipisGrid()->row() - 1, 0).data().toLongLong();
    // this workstation types a quantity of 3; another one saves a comment meanwhile
    QTest::mouseClick(Control<QPushButton>(window_, "btnLSVipisLSKol3"), Qt::LeftButton);
    TSQLRecsLS theirs;
    // The whole row is read before it is changed, so the other workstation's update alters the
    // comment and keeps the quantity of 1.
    QVERIFY(reg_.service->Retrieve(entryId, theirs));
    theirs.Comment = QString::fromUtf8("ДРУГОЕ МЕСТО");
    QVERIFY(reg_.service->Update(theirs));
    TfrmMessage::SetNextAnswer(2); // not over it
    QTest::mouseClick(vipisButton("btnEdit"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->title, QString::fromUtf8("Запись изменена"));
    // The message sets the typed value against the stored one: 3 was chosen here, and the server
    // still has 1.
    QVERIFY2(TfrmMessage::LastCall()->text.contains(QString::fromUtf8("Количество: ваше «3», сейчас «1»")),
             qPrintable(TfrmMessage::LastCall()->text));
    TSQLRecsLS stored = entriesOf(id).value(entryId);
    QCOMPARE(stored.Count, 1); // nothing written over
    QCOMPARE(stored.Comment, QString::fromUtf8("ДРУГОЕ МЕСТО"));
    QVERIFY(Control<QPushButton>(window_, "btnLSVipisLSKol3")->isChecked()); // the typed value kept
    // a second "Изменить" is a deliberate save over the entry now shown
    const int calls = TfrmMessage::CallCount();
    QTest::mouseClick(vipisButton("btnEdit"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    // No question this time. The first refusal has already shown the other version, so the same
    // button now saves without asking.
    QCOMPARE(TfrmMessage::CallCount(), calls);
    stored = entriesOf(id).value(entryId);
    // The quantity typed before the first attempt is what gets written, without having been chosen
    // again.
    QCOMPARE(stored.Count, 3);
    window_->ClientCancelClick();
}

void TestDrugPages::leavingTheFormDuringAnAdd()
{
    const TID id = addPatient(QString::fromUtf8("ОЖИДАНИЕ"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 1), 1, kDose20, {}}});
    // the window again, its requests going through a proxy that can hold them back
    StallProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    // 07.03 is later than the stored 01.03. If the add carried on after the form was left, its
    // next step would move the patient's date, and the checks below would see it.
    Control<TDateEdit>(window_, "dedtLSVipisDate")->setDate(QDate(2018, 3, 7));
    const int calls = TfrmMessage::CallCount();
    const int mark = int(proxy.forwarded().size());
    // Set before the click, so that the add's request is held back and the window stays busy long
    // enough to be left.
    proxy.setStalled(true);
    QTest::mouseClick(vipisButton("btnAdd"), Qt::LeftButton);
    // Polls until the busy panel appears, since it may not be shown at the moment the click
    // returns.
    QTRY_VERIFY(Control<QFrame>(window_, "pnlBusy")->isVisible());
    QVERIFY(!vipisButton("btnAdd")->isEnabled()); // no second write meanwhile
    window_->ClientCancelClick();
    // The proxy is still holding the request, so the window can become idle only by giving up the
    // wait for its reply.
    QVERIFY(WaitIdle(window_, 3000));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    QCOMPARE(TfrmMessage::CallCount(), calls); // an abandoned write says nothing
    // a request already sent may still arrive; nothing more follows it: the flow has ended
    proxy.setStalled(false);
    // Gives the held request time to arrive, and the window time to send anything further, before
    // the log is examined.
    QTest::qWait(300);
    // Only an update of the patient row would show that the abandoned flow had gone on; the add
    // itself is allowed to have arrived.
    QVERIFY2(proxy.forwardedCount("PUT root/Recs/", mark) == 0, proxy.forwarded().mid(mark).join('\n').constData());
    QCOMPARE(patient(id).DateLSLastVipis, MakeDateTime(2018, 3, 1));
    // opened again, the page shows what the server holds
    openPatient(id);
    // Whether the held add was stored is not fixed, so the expected number comes from the server:
    // its entries less the one prescription.
    QCOMPARE(vipisGrid()->model()->rowCount(), int(entriesOf(id).size()) - 1);
    window_->ClientCancelClick();
}

void TestDrugPages::drugAndDosePickers()
{
    const TID id = addPatient(QString::fromUtf8("ПРЕПАРАТЫ"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 1), 1, kDose20, {}}});
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    // the drug names once each, sorted (the fixture's among whatever else the server holds)
    QStringList names, ours;
    for (int i = 0; i < combo("cbbLSVipisLS")->count(); ++i) {
        names << combo("cbbLSVipisLS")->itemText(i);
        // Fixture names end with the run's mark, which separates them from other drugs on a shared
        // server.
        if (names.last().endsWith(reg_.tag))
            ours << names.last();
    }
    // ТРАМАДОЛ was stored before ТАПЕНТАДОЛ and twice, so this list proves both the sorting and
    // the single mention.
    QCOMPARE(ours, (QStringList{kMorphine, kTapentadol, kTramadol}));
    // removeDuplicates returns how many items it removed, and alters the list, so it works on a
    // copy.
    QCOMPARE(int(QStringList(names).removeDuplicates()), 0);
    // Uses the locale's comparison, because a plain one goes by character codes. Equal neighbours
    // would pass as sorted, so the check for duplicates is needed as well.
    QVERIFY(std::is_sorted(names.begin(), names.end(),
                           [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; }));
    // two drugs of one name: the first the server returns, for the ID and the doses
    choose("cbbLSVipisLS", kTramadol);
    QCOMPARE(combo("cbbLSVipisLS")->property("tag").toLongLong(), drugs_.value(kTramadol));
    // One dose for the first ТРАМАДОЛ; the doses of the second drug of that name must not be mixed
    // in.
    QCOMPARE(combo("cbbLSVipisLSDoz")->count(), 1);
    QCOMPARE(combo("cbbLSVipisLSDoz")->itemText(0), kCapsule50);
    QCOMPARE(FrameColor(combo("cbbLSVipisLS")), 65408);
    choose("cbbLSVipisLSDoz", kCapsule50);
    QCOMPARE(FrameColor(combo("cbbLSVipisLSDoz")), 65408);
    // another drug: the dose chosen is gone, the list is the new drug's
    choose("cbbLSVipisLS", kMorphine);
    QCOMPARE(combo("cbbLSVipisLSDoz")->currentIndex(), -1);
    // The reverse of the order in which AddRegisterData stored them, so the list is sorted.
    QCOMPARE(combo("cbbLSVipisLSDoz")->itemText(0), kDose10);
    QCOMPARE(combo("cbbLSVipisLSDoz")->itemText(1), kDose20);
    // a form without doses: nothing to choose, and the panel is refused
    choose("cbbLSVipisLS", kTapentadol);
    QCOMPARE(combo("cbbLSVipisLSDoz")->count(), 0);
    // With a date and a drug given, the missing dose is the only reason left for the panel to be
    // refused.
    Control<TDateEdit>(window_, "dedtLSVipisDate")->setDate(QDate(2018, 3, 7));
    const int rows = int(entriesOf(id).size());
    TfrmMessage::SetNextAnswer(2);
    QTest::mouseClick(vipisButton("btnAdd"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->text, kFillAll);
    QCOMPARE(FrameColor(combo("cbbLSVipisLSDoz")), 1381887);
    // The drug keeps the frame colour it got when it was chosen; only the dose takes the colour of
    // a refused field.
    QCOMPARE(FrameColor(combo("cbbLSVipisLS")), 65408);
    QCOMPARE(int(entriesOf(id).size()), rows);
    window_->ClientCancelClick();
}

void TestDrugPages::ownDispensingIsNoConflict_data()
{
    QTest::addColumn<bool>("deleteItAgain");
    // Both an add and a deletion write to the patient row, so each has to be followed by a save
    // that raises no conflict.
    QTest::newRow("a dispensing added") << false;
    QTest::newRow("a dispensing added and deleted") << true;
}

// A dispensing changes the patient row that the form loaded earlier. If the form did not take note
// of its own write, the save at the end would look like a conflict with another workstation.
void TestDrugPages::ownDispensingIsNoConflict()
{
    QFETCH(bool, deleteItAgain);
    const TID id = addPatient(QString::fromUtf8("СВОЯ ВЫПИСКА"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 10), 2, kDose20, {}}});
    openPatient(id);
    // this form's own dispensing writes the patient's date (and so its modification time)
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    QTest::mouseClick(vipisButton("btnClear"), Qt::LeftButton);
    typeText(Control<TDateEdit>(window_, "dedtLSVipisDate")->lineEdit(), "12.03.2018");
    choose("cbbLSVipisLS", kMorphine);
    choose("cbbLSVipisLSDoz", kDose10);
    QTest::mouseClick(vipisButton("btnAdd"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    // 12.03 is later than the 10.03 of the fixture, so this add really does alter the patient row.
    QCOMPARE(patient(id).DateLSLastVipis, MakeDateTime(2018, 3, 12));
    if (deleteItAgain) {
        TfrmMessage::SetNextAnswer(1);
        // The entry just added is still the selected one, so this deletes it and not the
        // dispensing of 10.03.
        QTest::mouseClick(vipisButton("btnDel"), Qt::LeftButton);
        QVERIFY(WaitIdle(window_));
        QCOMPARE(patient(id).DateLSLastVipis, MakeDateTime(2018, 3, 10));
    }
    // then the patient's own page, changed and saved: no other workstation is claimed
    window_->SetActivePage(Control<QWidget>(window_, "tsDataPat"));
    auto* house = Control<QLineEdit>(window_, "edtHouse");
    // Gives the save something to write, so that a conflict check has a reason to run.
    house->setText(QString::fromUtf8("14А"));
    const int calls = TfrmMessage::CallCount();
    QTest::mouseClick(Control<QPushButton>(window_, "btnSave"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::CallCount(), calls); // no "Запись изменена"
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    const TSQLRecs now = patient(id);
    QCOMPARE(now.House, QString::fromUtf8("14А"));
    // The form was loaded when the date was 10.03. A save that sent the date as first loaded would
    // undo the 12.03 written by the dispensing.
    QCOMPARE(now.DateLSLastVipis, MakeDateTime(2018, 3, deleteItAgain ? 10 : 12)); // the pages' save keeps it
}

void TestDrugPages::leavingATypedPanelAsks()
{
    window_->activateWindow();
    // focusWidget() returns null while no window of the program is active, and the key presses
    // below need a widget to go to.
    QVERIFY(QTest::qWaitForWindowActive(window_));
    const TID id = addPatient(QString::fromUtf8("НЕДОПИСАННАЯ"),
                              {{kMorphine, QDate(2018, 2, 20), {}, {}, 1, kDose20, {}},
                               {kMorphine, QDate(2018, 2, 20), {}, QDate(2018, 3, 10), 2, kDose20, {}}});
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    // only looked at: left at once
    int calls = TfrmMessage::CallCount();
    // The key goes to whichever widget has the focus, as it would for a user, so the form has to
    // react to Escape wherever the cursor is.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(TfrmMessage::CallCount(), calls);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    // a dispensing typed and not added: asked, and "Вернуться" keeps it
    openPatient(id);
    window_->SetActivePage(Control<QWidget>(window_, "tsDataVipis"));
    // After clearing, the typed date is the only content of the panel: an unfinished entry already
    // counts as something to lose.
    QTest::mouseClick(vipisButton("btnClear"), Qt::LeftButton);
    typeText(Control<TDateEdit>(window_, "dedtLSVipisDate")->lineEdit(), "12.03.2018");
    calls = TfrmMessage::CallCount();
    // Answer 2 stays on the page. It is set before the key press, because the question comes up
    // while the key is being handled.
    TfrmMessage::SetNextAnswer(2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(TfrmMessage::CallCount(), calls + 1);
    QCOMPARE(TfrmMessage::LastCall()->text, QString::fromUtf8("Сохранить изменения?"));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataVipis"));
    QCOMPARE(Control<TDateEdit>(window_, "dedtLSVipisDate")->text(), QString("12.03.2018"));
    // finished, then "Сохранить" on leaving: added as "Добавить" adds it, and the pages close
    choose("cbbLSVipisLS", kMorphine);
    choose("cbbLSVipisLSDoz", kDose10);
    // Counted only now, just before the form is left, so the single new row can be put down to the
    // answer that follows.
    const int before = int(entriesOf(id).size());
    TfrmMessage::SetNextAnswer(1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(WaitIdle(window_));
    // The entry is on the server, so leaving has really written it and not only closed the page.
    QCOMPARE(int(entriesOf(id).size()), before + 1);
    QCOMPARE(patient(id).DateLSLastVipis, MakeDateTime(2018, 3, 12));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
}

QTEST_MAIN(TestDrugPages)
#include "test_drug_pages.moc"
