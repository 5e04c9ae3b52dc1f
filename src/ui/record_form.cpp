// TRecordPages: the record's binding, the checks, saving and deleting.
#include "ui/record_pages.h"

#include "ui/animation.h"
#include "client/session.h"
#include "client/rest_client.h"
#include "record/checks.h"
#include "client/clock.h"
#include "ui/date_edit.h"
#include "register/grid_rules.h"
#include "record/edit_guard.h"
#include "record/lookups.h"
#include "record/text_functions.h"
#include "ui/message_dialog.h"
#include "ui/register_grid.h"
#include "client/support_log.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include "schema/records.h"

#include <QButtonGroup>
#include <QSignalBlocker>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>

namespace ketrilon {

namespace {

// Moves a patient record between the server, the page controls and a TSQLRecs, and checks the
// typed entries before they may be saved. FillPickers loads the choices first, because loading a
// record selects entries in them by ID or position. PrepareAddForm empties the pages and
// PrepareEditForm fetches a record into them; both end with a snapshot of the form, against which
// FormChanged later compares. ValidatePatientForm runs the checks, which share
// FirstInvalidControl: it holds the first fault in checking order and decides both the message and
// where the cursor goes. Serial numbers make late answers to superseded look-ups fall away.
const QString kFillAll = QStringLiteral("Все поля должны быть верно заполнены");

// Both the opening snapshot and the later comparison read memos through here, so whatever
// TrimControls removes cannot count as a change by the user.
QString memoText(const QTextEdit* m)
{
    return TrimControls(m->toPlainText());
}

// Midnight in UTC keeps the calendar day independent of the computer's time zone. An empty or
// unreadable date becomes a null QDateTime, which is how the record says "no date".
QDateTime dateOf(const TDateEdit* d)
{
    const QDate date = d->date();
    return date.isValid() ? QDateTime(date, QTime(0, 0), Qt::UTC) : QDateTime();
}

// Doctors, sorted, each entry keeping its doctor.
void fillDoctors(QComboBox* c, QList<DoctorEntry> doctors)
{
    // The stable sort keeps doctors with equal names in the order they were received.
    std::stable_sort(doctors.begin(), doctors.end(), [](const DoctorEntry& a, const DoctorEntry& b) {
        return QString::localeAwareCompare(a.text, b.text) < 0;
    });
    c->clear();
    for (const DoctorEntry& d : doctors)
        c->addItem(d.text, d.id);
    // Adding the first item to an empty combo box selects it, so the selection is removed again;
    // otherwise the first doctor would look chosen without anyone choosing.
    c->setCurrentIndex(-1);
}

// Callers pass a stored position minus one. A stored 0 arrives as -1 and selects nothing, and so
// does a position beyond the end of the list.
void selectIndex(QComboBox* c, int index)
{
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

// ID 0 means none chosen. An ID that is not in the list also ends with no selection, since
// findData then returns -1.
void selectData(QComboBox* c, qint64 id)
{
    c->setCurrentIndex(id ? c->findData(id) : -1);
}

} // namespace

// Asks for the lists one after another and fills each picker as its answer arrives. Without a
// client nothing is touched. A failed MO request is reported and ends the whole fill, so the later
// pickers keep what they had.
QCoro::Task<> TRecordPages::FillPickers()
{
    Session& session = host_.CurrentSession();
    if (!session.Client)
        co_return;
    TSQLRestClient& client = *session.Client;
    // The scope lasts until the coroutine ends, through an early co_return as well, so the
    // controls that could start a conflicting action stay disabled across all the awaits below.
    TPageHost::Busy busy(host_);
    // MOs, sorted, each with its ID
    const TableResult t = co_await client.ExecuteList(QStringLiteral("SELECT ID, Name FROM MO"));
    cbbMO->clear();
    if (t.table) {
        QList<QPair<QString, qint64>> mos;
        for (int r = 1; r <= t.table->RowCount(); ++r)
            if (!t.table->Get(r, 1).isEmpty())
                mos.append({t.table->Get(r, 1), t.table->GetAsInt64(r, 0)});
        // Sorting by name is harmless here because each item carries its ID as data, and the
        // choice is read back through that ID rather than through its position.
        std::sort(mos.begin(), mos.end(), [](const auto& a, const auto& b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
        for (const auto& [name, id] : mos)
            cbbMO->addItem(name, id);
    } else if (!t.cancelled()) {
        host_.ShowRequestFailure(QStringLiteral("Справочники не получены с сервера."), t);
        co_return;
    }
    QList<DoctorEntry> doctors = co_await FillDoctorList(client, DispensaryMOId);
    fillDoctors(cbbVrachKOD, doctors);
    doctors = co_await FillDoctorList(client, session.CurrentMO);
    fillDoctors(cbbVrachMO, doctors);
    // Remembers whose doctors the picker now shows, so that LoadReferringDoctors can skip the
    // request when the same MO is wanted again.
    doctorsMO_ = session.CurrentMO;
    // positions stand for IDs: the server's order, unsorted
    QStringList values = co_await FillDistinctValues(client, TSQLPodtv::Info(), QStringLiteral("Name"), false);
    cbbPodtv->clear();
    cbbPodtv->addItems(values);
    values = co_await FillDistinctValues(client, TSQLNaprav::Info(), QStringLiteral("Name"), false);
    cbbNaprav->clear();
    cbbNaprav->addItems(values);
    // the drug names, once for both drug pages
    values = co_await FillDistinctValues(client, TSQLLS::Info(), QStringLiteral("Name"), false);
    tsDataNazn->FillDrugNames(values);
    tsDataVipis->FillDrugNames(values);
    // earlier entries as suggestions
    const QList<QPair<QComboBox*, const char*>> suggestions = {
        {cbbFam, "Fam"}, {cbbIm, "Im"}, {cbbOt, "Ot"}, {cbbRegion, "Region"}, {cbbLocality, "Locality"}, {cbbStreet, "Street"}};
    for (const auto& [combo, field] : suggestions) {
        values = co_await FillDistinctValues(client, TSQLRecs::Info(), QString::fromLatin1(field), true);
        FillSorted(combo, values);
    }
}

// Refills the referring doctors for another MO and keeps the chosen doctor if the new list has
// that doctor too. It returns at once when this MO's doctors are already shown, when the MO is not
// a positive ID or when there is no client.
QCoro::Task<> TRecordPages::LoadReferringDoctors(qint64 mo)
{
    if (mo == doctorsMO_ || mo <= 0 || !host_.CurrentSession().Client)
        co_return;
    // The latest request wins. If the calls for two MOs take serials 4 and 5, the answer to 4
    // finds the counter at 5 and leaves the picker alone, even if it arrives last.
    const quint64 serial = ++doctorsSerial_;
    const qint64 kept = cbbVrachMO->currentIndex() >= 0 ? cbbVrachMO->currentData().toLongLong() : 0;
    const QList<DoctorEntry> doctors = co_await FillDoctorList(*host_.CurrentSession().Client, mo);
    if (serial != doctorsSerial_)
        co_return; // the pages went away, or another MO was chosen meanwhile
    fillDoctors(cbbVrachMO, doctors);
    // Set only once the list is really shown, so a superseded request does not mark its MO as
    // loaded.
    doctorsMO_ = mo;
    // fillDoctors has dropped the selection, so the earlier choice is looked up again by ID; a
    // doctor who does not belong to the new MO leaves the picker without a choice.
    selectData(cbbVrachMO, kept);
}

// Also takes away the coloured border an earlier check may have left, so a newly shown record does
// not start out marked.
void TRecordPages::SetSex(const QString& value)
{
    btnSexW->setChecked(value == QStringLiteral("Ж"));
    btnSexM->setChecked(value == QStringLiteral("М"));
    MarkSexGroup(-1);
}

// An empty string means neither button is down; ValidatePatientForm treats that as a missing
// entry.
QString TRecordPages::Sex() const
{
    if (btnSexW->isChecked())
        return QStringLiteral("Ж");
    if (btnSexM->isChecked())
        return QStringLiteral("М");
    return QString();
}

// Draws a border of the given colour around both buttons; a negative colour restores their plain
// style.
void TRecordPages::MarkSexGroup(int colour)
{
    for (QPushButton* b : {btnSexW, btnSexM}) {
        // The original style is saved on the first call and each later style is built from it, so
        // borders do not pile up. A style sheet given to these buttons after that first call is
        // therefore overwritten by the next one.
        if (!b->property("baseStyle").isValid())
            b->setProperty("baseStyle", b->styleSheet());
        QString css = b->property("baseStyle").toString();
        if (colour >= 0)
            css += QStringLiteral("QPushButton { border: 2px solid %1; }").arg(FromTColor(colour).name());
        b->setStyleSheet(css);
        b->setProperty("frameColour", colour);
    }
}

// Empties each control in the way its type needs. A push button is the exception: it ends up
// checked, not released.
void TRecordPages::ClearControls(const QList<QWidget*>& controls)
{
    for (QWidget* c : controls) {
        if (auto* e = qobject_cast<QLineEdit*>(c))
            e->clear();
        else if (auto* d = qobject_cast<TDateEdit*>(c))
            d->setDate(QDate());
        else if (auto* combo = qobject_cast<QComboBox*>(c)) {
            combo->setCurrentIndex(-1);
            // Text typed into an editable combo box need not match an item, so it is emptied
            // explicitly and not left to the selection alone.
            if (combo->isEditable())
                combo->setEditText(QString());
        } else if (auto* m = qobject_cast<QTextEdit*>(c))
            m->clear();
        else if (auto* b = qobject_cast<QPushButton*>(c))
            b->setChecked(true);
    }
}

// `enabled` and `visible` are independent: a page can be shown read-only, as PrepareEditForm does
// with tsDataKOD. The colour follows `enabled`, and the inner panels are painted as well because
// they have a background of their own.
void TRecordPages::SetPageStates(const QList<QWidget*>& pages, bool enabled, bool visible)
{
    const QColor colour = FromTColor(enabled ? ColourEntry : ColourEntryReadOnly);
    for (QWidget* page : pages) {
        host_.ShowTab(page, visible);
        const bool drugPage = page == tsDataNazn || page == tsDataVipis;
        // A drug page stays enabled as a widget even when it is read-only; its state is passed to
        // SetPanelState below instead, which leaves the page itself able to react.
        page->setEnabled(drugPage ? true : enabled);
        SetPanelColor(page, colour);
        if (page == tsDataPat)
            SetPanelColor(pnlCommon, colour);
        else if (page == tsDataMO)
            SetPanelColor(pnlObsl, colour);
        else if (page == tsDataKOD) {
            SetPanelColor(pnlKODInfo, colour);
            SetPanelColor(pnlNapravStad, colour);
        } else if (page->findChild<QFrame*>(QStringLiteral("pnlRez"))) {
            SetPanelColor(page->findChild<QFrame*>(QStringLiteral("pnlRez")), colour);
        } else if (auto* drugs = qobject_cast<TDrugPage*>(page)) {
            drugs->SetPanelState(enabled, colour);
        }
    }
}

// Shows a diagnosis that is already fetched, without asking the server. An ID of 0 empties the
// field, sets the tag to -1 and gives the frame the invalid colour, so a caller that wants a
// neutral frame must colour it afterwards.
void TRecordPages::ShowDiagnosis(QLineEdit* edit, QLabel* info, const TSQLDiagnose& d)
{
    ++lookupSerial_; // an answer still on its way is of an earlier text
    // Holds back the signals setText would emit, so filling the field from code does not look like
    // typing.
    const QSignalBlocker quiet(edit);
    edit->setText(d.ID > 0 ? d.Code : QString());
    edit->setProperty("tag", d.ID > 0 ? d.ID : -1);
    SetFrameColor(edit, d.ID > 0 ? ColourValid : ColourInvalid);
    info->setText(d.ID > 0 ? d.Desc : QString());
    // The extra panel goes with final codes that begin with a capital Latin C: "C50" shows it,
    // "D12" or an empty field hides it.
    if (edit == edtDSOkon)
        pnlNapravStad->setVisible(!edit->text().isEmpty() && edit->text()[0] == QLatin1Char('C'));
}

// Asks the server for the code in the field and leaves the answer in three places: the tag (the ID
// that FormEntries reads), the frame colour (which CheckDiagnosis reads) and the label. The inner
// call needs its namespace, because this member hides the free function of the same name.
QCoro::Task<> TRecordPages::LookupDiagnosis(QLineEdit* edit, QLabel* info)
{
    if (!host_.CurrentSession().Client)
        co_return;
    const quint64 serial = ++lookupSerial_;
    DiagnosisLookup found;
    found.text = NoSuchDiagnosisText;
    if (!edit->text().isEmpty()) // an empty code is no diagnosis: nothing to ask
        found = co_await ketrilon::LookupDiagnosis(*host_.CurrentSession().Client, edit->text());
    // The field may have changed during the await; an answer that has been superseded must not set
    // the ID or the colour for text it was not asked about.
    if (serial != lookupSerial_)
        co_return; // the pages went away, or a newer keystroke asked again
    // The two flags exclude each other: a cancelled request does not count as failed.
    // ValidatePatientForm ends silently on the first and shows a message with lookupAnswer_ on the
    // second.
    lookupCancelled_ = found.cancelled();
    lookupFailed_ = found.failed() && !found.cancelled();
    lookupAnswer_ = found.failure.value_or(RestResult());
    edit->setProperty("tag", found.id);
    SetFrameColor(edit, found.id > 0 ? ColourValid : ColourInvalid);
    // nothing typed is no wrong code: the check says so at the save, the label says nothing
    info->setText(edit->text().isEmpty() ? QString() : found.text);
    if (edit == edtDSOkon)
        pnlNapravStad->setVisible(!edit->text().isEmpty() && edit->text()[0] == QLatin1Char('C'));
}

// Puts a fetched record into the controls. The pickers must already be filled, with the doctors of
// the record's own MO in cbbVrachMO, because the selections below search the lists as they are
// now.
void TRecordPages::LoadRecordIntoForm(const TSQLRecs& r, const TSQLDiagnose& pred, const TSQLDiagnose& okon)
{
    const int moIndex = cbbMO->findData(qint64(r.MO));
    if (moIndex >= 0)
        cbbMO->setCurrentIndex(moIndex);
    (r.Status == 1 ? btnStatusOtkaz : r.Status == 2 ? btnStatusUmer : btnStatusLech)->setChecked(true);
    cbbFam->setEditText(r.Fam);
    cbbIm->setEditText(r.Im);
    cbbOt->setEditText(r.Ot);
    SetDateEdit(dedtDr, r.Dr);
    SetSex(r.Sex); // no sex stored: no button down
    edtSS->setText(r.SS);
    edtPolis->setText(r.Polis);
    cbbRegion->setEditText(r.Region);
    cbbLocality->setEditText(r.Locality);
    cbbStreet->setEditText(r.Street);
    edtHouse->setText(r.House);
    edtFlat->setText(r.Flat);
    SetDateEdit(dedtDateMO, r.DateMO);
    selectData(cbbVrachMO, r.VrachMO);
    ShowDiagnosis(edtDSPred, lblDSPredInfo, pred);
    // Stored positions count from 1 and combo box indexes from 0: a stored 3 selects index 2, a
    // stored 0 selects nothing. FormEntries adds the 1 back.
    selectIndex(cbbPodtv, r.Podtv - 1);
    SetDateEdit(dedtObslRG, r.ObslRG);
    SetDateEdit(dedtObslUzi, r.ObslUzi);
    SetDateEdit(dedtObslFGDS, r.ObslFGDS);
    SetDateEdit(dedtObslKalon, r.ObslKalon);
    SetDateEdit(dedtObslFLG, r.ObslFLG);
    mCommentMO->setPlainText(r.CommentMO);
    SetDateEdit(dedtDateKOD, r.DateKOD);
    selectData(cbbVrachKOD, r.VrachKOD);
    ShowDiagnosis(edtDSOkon, lblDSOkonInfo, okon);
    selectIndex(cbbNaprav, r.Naprav - 1);
    edtStad->setText(r.Stad);
    mCommentKOD->setPlainText(r.CommentKOD);
    // The box is not stored as such; it follows from the end date. PrepareEditForm then reads it
    // to decide whether the result page is shown.
    cbLechEnd->setChecked(r.DateKODOkon.isValid());
    SetDateEdit(dedtDateKODOkon, r.DateKODOkon);
    selectIndex(cbbLechMesto, r.LechMesto - 1);
    selectIndex(cbbLechHar, r.LechHar - 1);
    selectIndex(cbbLechMetod, r.LechMetod - 1);
    mRekomend->setPlainText(r.Rekomend);
}

void TRecordPages::ReadFormIntoRecord(TSQLRecs& r)
{
    FormEntries().ApplyTo(r);
}

// Collects what the patient and referral pages hold, and nothing from the other pages, whose
// fields stay at their defaults. A new editable control on these two pages has to be read here as
// well as filled in LoadRecordIntoForm, or FormChanged will not notice edits to it.
RecordEntries TRecordPages::FormEntries()
{
    RecordEntries e;
    e.userMO = host_.CurrentSession().CurrentMO;
    // 0 stands for no MO chosen.
    e.chosenMO = cbbMO->currentIndex() >= 0 ? cbbMO->currentData().toLongLong() : 0;
    TSQLRecs& r = e.fields;
    r.Fam = cbbFam->currentText();
    r.Im = cbbIm->currentText();
    r.Ot = cbbOt->currentText();
    r.Dr = dateOf(dedtDr);
    r.Sex = Sex();
    r.SS = edtSS->text();
    r.Region = cbbRegion->currentText();
    r.Locality = cbbLocality->currentText();
    r.Street = cbbStreet->currentText();
    r.House = edtHouse->text();
    r.Flat = edtFlat->text();
    r.DateMO = dateOf(dedtDateMO);
    r.VrachMO = cbbVrachMO->currentIndex() >= 0 ? cbbVrachMO->currentData().toInt() : 0;
    // The tag is -1 after ShowDiagnosis found no diagnosis; the clamp turns that into 0, so a
    // negative number does not reach the record.
    r.DSPred = qMax(0, edtDSPred->property("tag").toInt());
    // With nothing selected the index is -1, which gives 0, the stored value for "none".
    r.Podtv = cbbPodtv->currentIndex() + 1;
    r.ObslRG = dateOf(dedtObslRG);
    r.ObslUzi = dateOf(dedtObslUzi);
    r.ObslFGDS = dateOf(dedtObslFGDS);
    r.ObslKalon = dateOf(dedtObslKalon);
    r.ObslFLG = dateOf(dedtObslFLG);
    r.CommentMO = memoText(mCommentMO);
    r.Polis = edtPolis->text();
    // 0 covers the treatment button and also the case where none of the three is down.
    r.Status = btnStatusOtkaz->isChecked() ? 1 : btnStatusUmer->isChecked() ? 2 : 0;
    return e;
}

// Opens the pages for a new patient. All the defaults are set before KeepOpenedForm, so a
// preselected MO or doctor is part of the starting state and does not make FormChanged report
// unsaved work.
void TRecordPages::PrepareAddForm()
{
    const int own = cbbMO->findData(host_.CurrentSession().CurrentMO);
    if (own >= 0)
        cbbMO->setCurrentIndex(own);
    ClearControls({edtSS, cbbFam, cbbIm, cbbOt, dedtDr, cbbRegion, cbbLocality, cbbStreet, edtHouse, edtFlat, dedtDateMO,
                   cbbVrachMO, edtDSPred, cbbPodtv, dedtObslRG, dedtObslUzi, dedtObslFGDS, dedtObslKalon, dedtObslFLG, mCommentMO});
    edtPolis->clear();
    lblMineInfo->hide();
    EditedID = 0;
    EditedRecord = TSQLRecs();
    ownDrugWrites_ = false;
    // Forgets an earlier add that got no answer; otherwise the duplicate check could match this
    // new patient's entries against that save.
    unansweredAdd_.reset();
    // a new record is under treatment and has no sex yet, whatever was shown before
    btnStatusLech->setChecked(true);
    SetSex(QString());
    host_.Run(LoadReferringDoctors(host_.CurrentSession().CurrentMO)); // nothing to ask when they are shown already
    // A single doctor leaves nothing to choose, so that one is selected.
    if (cbbVrachMO->count() == 1)
        cbbVrachMO->setCurrentIndex(0);
    // Removes the colours left by the checks of the previous form.
    SetFrameColors(OptionalControls, ColourNeutral);
    SetFrameColors(RequiredControls, ColourNeutral);
    SetPanelColor(pnlObsl, FromTColor(ColourEntry));
    SetPanelColor(pnlCommon, FromTColor(ColourEntry));
    SetPageStates({tsDataPat, tsDataMO}, true, true);
    SetPageStates({tsDataKOD, tsDataRez, tsDataNazn, tsDataVipis}, false, false);
    host_.SetActivePage(tsDataPat);
    KeepOpenedForm();
    cbbFam->setFocus();
}

// Takes the snapshot from the controls and not from the stored record, so anything the controls
// cannot show is the same on both sides. A stored doctor who is missing from the list, for
// example, reads as 0 now and as 0 later, which is no change.
void TRecordPages::KeepOpenedForm()
{
    openedForm_ = EditedRecord;
    ReadFormIntoRecord(openedForm_);
    // The text is kept as well because the record holds only the diagnosis ID: an unknown code and
    // an empty field can both read as 0, and typing the one over the other would go unnoticed.
    openedDiagnosis_ = edtDSPred->text();
}

// Starts from a copy of the snapshot, so fields the form does not write are equal by construction
// and only the user's entries can differ.
bool TRecordPages::FormChanged()
{
    TSQLRecs typed = openedForm_;
    ReadFormIntoRecord(typed);
    return !RecordDifferences(openedForm_, typed).isEmpty() || edtDSPred->text() != openedDiagnosis_;
}

// Returns the first page with an unsaved entry, tsDataVipis before tsDataNazn, or null when
// neither has one.
TDrugPage* TRecordPages::UnsavedDrugPage() const
{
    for (TDrugPage* page : {tsDataVipis, tsDataNazn})
        if (page->HasUnsavedEntry())
            return page;
    return nullptr;
}

// Fetches everything the form needs before opening it: the record, its drug entries, both
// diagnoses and the MO's doctors. Each failure on the way returns before EditedID, EditedRecord
// and the form's fields are changed. With no record under the cursor nothing happens.
QCoro::Task<> TRecordPages::PrepareEditForm()
{
    Session& session = host_.CurrentSession();
    const TID id = host_.ListRecordID();
    if (id == 0 || !session.Client)
        co_return;
    TPageHost::Busy busy(host_);
    const Fetched<TSQLRecs> fetched = co_await session.Client->Retrieve<TSQLRecs>(id);
    const RestResult& found = fetched.result;
    const TSQLRecs& rec = fetched.record;
    if (!found) {
        // the pages stay closed: a form opened empty would overwrite the patient with blanks
        if (found.notFound())
            ShowModalForm(msgtError, QStringLiteral("Ошибка!"), QStringLiteral("Запись не найдена на сервере"));
        else
            host_.ShowRequestFailure(QStringLiteral("Запись не получена с сервера."), found);
        co_return;
    }
    const IdsResult entries = co_await session.Client->DestGetJoined(TSQLRecsLS::Info(), TSQLLS::Info(),
                                                                     QStringLiteral("DateNazn is not Null"), rec.ID);
    // Only a response that was not a success ends the flow here; in the other cases `entries.ok`
    // decides whether the record has drug entries.
    if (entries.failed() && !entries.response.isSuccess()) {
        host_.ShowRequestFailure(QStringLiteral("Запись не получена с сервера."), entries);
        co_return;
    }
    const bool HasEntries = entries.ok;
    // the two diagnoses, code and description
    const Lookup<RecordDiagnoses> diagnoses = co_await FetchDiagnoses(*session.Client, rec.DSPred, rec.DSOkon);
    if (diagnoses.failed()) {
        host_.ShowRequestFailure(QStringLiteral("Запись не получена с сервера."), *diagnoses.failure);
        co_return;
    }
    // the drug pages: each grid loaded, its last entry selected and shown
    TDrugPage* const drugPages[2] = {tsDataNazn, tsDataVipis};
    // With or without entries, each drug page is given this record's ID before the pages open. A
    // page that reports it could not be shown ends the flow.
    for (TDrugPage* page : drugPages) {
        if (!HasEntries) {
            page->ResetPatient(rec.ID);
            continue;
        }
        const bool shown = co_await page->OpenPatient(rec.ID);
        if (!shown)
            co_return;
    }
    // the referring doctor is one of the record's MO's doctors
    co_await LoadReferringDoctors(rec.MO > 0 ? rec.MO : session.CurrentMO);
    const TSQLDiagnose& pred = diagnoses.pred;
    const TSQLDiagnose& okon = diagnoses.okon;
    // No await follows from here on, so the edited record and the controls change together without
    // a server answer coming in between.
    EditedID = rec.ID;
    EditedRecord = rec;
    ownDrugWrites_ = false;
    lblMineInfo->hide();
    host_.OpenPages({tsDataPat, tsDataMO}, tsDataPat, QStringLiteral("Изменение данных"), true);
    LoadRecordIntoForm(rec, pred, okon);
    // Must come after the loading, because ShowDiagnosis has just coloured the diagnosis fields
    // and marks a missing diagnosis as invalid.
    SetFrameColors(OptionalControls, ColourNeutral);
    SetFrameColors(RequiredControls, ColourNeutral);
    SetPageStates({tsDataPat, tsDataMO}, true, true);
    SetPageStates({tsDataVipis}, true, HasEntries);
    // Visible only for a record that has a DateKOD, and read-only even then.
    SetPageStates({tsDataKOD}, false, rec.DateKOD.isValid());
    SetPageStates({tsDataNazn}, false, HasEntries);
    // the result page is shown read-only: nothing on it is ever saved
    SetPageStates({tsDataRez}, false, cbLechEnd->isChecked());
    host_.SetActivePage(tsDataPat);
    KeepOpenedForm();
    cbbFam->setFocus(); // never a toggle left focused by the record before
}

// Colours each control and notes the name of the first invalid one. The result is cumulative: it
// is false as long as FirstInvalidControl is set, even if an earlier call set it and these
// controls are all in order, so a new round of checks must clear that name first.
bool TRecordPages::ValidateControls(const QList<QWidget*>& controls)
{
    for (QWidget* c : controls) {
        const bool optional = OptionalControls.contains(c);
        // A control of a type not handled below counts as valid.
        int colour = ColourValid;
        // An empty date is neutral if optional and invalid if required. Text that is no date goes
        // to DateColour as the first day of year 1, not as an invalid QDate.
        if (auto* d = qobject_cast<TDateEdit*>(c))
            colour = d->text().isEmpty() ? (optional ? ColourNeutral : ColourInvalid)
                                         : DateColour(d->date().isValid() ? d->date() : QDate(1, 1, 1), optional, Clock::Today());
        else if (auto* combo = qobject_cast<QComboBox*>(c))
            colour = IsNameControl(c) && !NameProblem(combo->currentText()).isEmpty()
                         ? ColourInvalid
                         : TextColour(combo->currentText(), optional);
        else if (auto* e = qobject_cast<QLineEdit*>(c))
            colour = TextColour(e->text(), optional);
        else if (auto* m = qobject_cast<QTextEdit*>(c))
            colour = TextColour(m->toPlainText(), optional);
        SetFrameColor(c, colour);
        if (colour == ColourInvalid && FirstInvalidControl.isEmpty())
            FirstInvalidControl = c->objectName();
    }
    return FirstInvalidControl.isEmpty();
}

bool TRecordPages::ValidateSnils(QLineEdit* edit)
{
    if (SnilsValid(edit->text())) {
        SetFrameColor(edit, ColourValid);
        return true;
    }
    SetFrameColor(edit, ColourInvalid);
    if (FirstInvalidControl.isEmpty())
        FirstInvalidControl = edit->objectName();
    return false;
}

// Repeats the look-up and does not rely on one started by typing, then takes the verdict from the
// frame colour. When the request was cancelled or failed, the result says nothing about the code,
// so the caller has to look at the two look-up flags first.
QCoro::Task<bool> TRecordPages::CheckDiagnosis(QLineEdit* edit, QLabel* info)
{
    co_await LookupDiagnosis(edit, info);
    if (FrameColor(edit) == ColourInvalid) {
        if (FirstInvalidControl.isEmpty())
            FirstInvalidControl = edit->objectName();
        co_return false;
    }
    co_return true;
}

// Checks the patient page, then the SNILS against the register (for a new record), then the
// diagnosis and the referral page. The checks go on after a fault, so the user sees all the marked
// fields at once; a cancelled or failed request ends them early with false.
QCoro::Task<bool> TRecordPages::ValidatePatientForm()
{
    bool result = true;
    FirstInvalidControl.clear();
    storedBefore_ = 0;
    // The call stands before `&& result` on purpose: the other way round, an earlier fault would
    // skip it and leave its controls uncoloured.
    result = ValidateControls({cbbFam, cbbIm, cbbOt, dedtDr}) && result;
    // the sex group: one button must be down
    if (Sex().isEmpty()) {
        MarkSexGroup(ColourInvalid);
        if (FirstInvalidControl.isEmpty())
            FirstInvalidControl = btnSexW->objectName();
        result = false;
    } else {
        MarkSexGroup(ColourValid);
    }
    result = ValidateControls({cbbRegion, cbbLocality, cbbStreet, edtHouse, edtFlat}) && result;
    result = ValidateSnils(edtSS) && result;
    DuplicateCheck duplicate;
    // An edited record is already registered with its own SNILS, so the search for a duplicate is
    // made only when adding.
    if (host_.ChosenAction() == TPageHost::Action::Add && host_.CurrentSession().Client) {
        duplicate = co_await DuplicateSnilsMessage(*host_.CurrentSession().Client, edtSS->text());
        if (duplicate.cancelled())
            co_return false; // abandoned: the flow ends without a word
        if (duplicate.failed()) {
            // without the check the save must not go on: a duplicate could slip in
            host_.ShowRequestFailure(QStringLiteral("Проверка СНИЛС не выполнена. Повторите сохранение."), *duplicate.failure);
            co_return false;
        }
        const SavePlan<TSQLRecs> plan = PlanRecordAdd(FormEntries(), unansweredAdd_, duplicate.registered);
        if (!duplicate.message.isEmpty() && plan.step == SaveStep::AlreadyStored) {
            // the earlier save of these entries reached the server, though its answer did not
            // come back: the patient is registered once, by this very save
            storedBefore_ = plan.record.ID;
            duplicate.message.clear();
        }
    }
    if (!duplicate.message.isEmpty()) {
        SetFrameColor(edtSS, ColourInvalid);
        if (FirstInvalidControl.isEmpty())
            FirstInvalidControl = edtSS->objectName();
        result = false;
    }
    // A fault on the patient page brings that page forward before the diagnosis request is
    // awaited, and the flag stops a later fault from switching to the referral page.
    bool pageChosen = false;
    if (!result) {
        host_.SetActivePage(tsDataPat);
        pageChosen = true;
    }
    // Look-ups may have left these set before this check; only the request made next should count.
    lookupCancelled_ = false;
    lookupFailed_ = false;
    const bool diagnosis = co_await CheckDiagnosis(edtDSPred, lblDSPredInfo);
    if (lookupCancelled_)
        co_return false;
    if (lookupFailed_) {
        // the code was not checked, not found wrong: said as the failed request it is
        host_.ShowRequestFailure(QStringLiteral("Диагноз не проверен. Повторите сохранение."), lookupAnswer_);
        co_return false;
    }
    result = diagnosis && result;
    bool referral = ValidateControls({dedtDateMO, cbbVrachMO, edtDSPred, cbbPodtv});
    for (QWidget* c : QList<QWidget*>{dedtObslRG, dedtObslUzi, dedtObslFGDS, dedtObslKalon, dedtObslFLG, mCommentMO})
        referral = ValidateControls({c}) && referral;
    result = result && referral && FirstInvalidControl.isEmpty();
    if (!result && !pageChosen)
        host_.SetActivePage(tsDataMO);
    if (!result) {
        // A duplicate message takes precedence. Otherwise the general sentence is shown, followed
        // by the first faulty field if ProblemText can name it; for an empty surname that adds
        // "Фамилия: не заполнено".
        const QString problem = ProblemText(FirstInvalidControl);
        const QString text = !duplicate.message.isEmpty() ? duplicate.message
                             : problem.isEmpty()          ? kFillAll
                                                          : kFillAll + QStringLiteral("\n\r") + problem;
        if (ShowModalForm(msgtError, QStringLiteral("Внимание"), text) == DialogAnswer::Closed)
            FocusFirstInvalid();
    }
    co_return result;
}

bool TRecordPages::IsNameControl(const QWidget* control) const
{
    return control == cbbFam || control == cbbIm || control == cbbOt;
}

// Builds "caption: reason" for a control given by its object name. The result is empty if the name
// has no caption in the table, is on neither page or has no reason to report, and the caller then
// shows its general sentence alone. A newly checked control needs a line in the table to be named.
QString TRecordPages::ProblemText(const QString& controlName) const
{
    // the captions the pages show beside the controls
    static const QList<QPair<const char*, const char*>> captions = {
        {"cbbFam", "Фамилия"},
        {"cbbIm", "Имя"},
        {"cbbOt", "Отчество"},
        {"dedtDr", "Дата рождения"},
        {"btnSexW", "Пол"},
        {"edtSS", "СНИЛС"},
        {"cbbRegion", "Район"},
        {"cbbLocality", "Населенный пункт"},
        {"cbbStreet", "Улица"},
        {"edtHouse", "Дом"},
        {"edtFlat", "Квартира"},
        {"dedtDateMO", "Дата направления"},
        {"cbbVrachMO", "Направивший врач"},
        {"edtDSPred", "Предположительный диагноз"},
        {"cbbPodtv", "Как подтвержден диагноз"},
        {"dedtObslRG", "Рентгенография"},
        {"dedtObslUzi", "УЗИ"},
        {"dedtObslFGDS", "ФГДС"},
        {"dedtObslKalon", "Колоноскопия"},
        {"dedtObslFLG", "Флюорография"},
        {"mCommentMO", "Комментарий"},
    };
    QString caption;
    for (const auto& [name, text] : captions)
        if (controlName == QLatin1String(name))
            caption = QString::fromUtf8(text);
    QWidget* control = nullptr;
    for (QWidget* page : {tsDataPat, tsDataMO})
        if (!control)
            control = page->findChild<QWidget*>(controlName);
    if (caption.isEmpty() || !control)
        return QString();
    // The reason for an empty field, replaced below where the type of control allows something
    // more exact.
    QString reason = QStringLiteral("не заполнено");
    if (control == btnSexW)
        reason = QStringLiteral("не выбран");
    else if (control == edtSS)
        reason = SnilsProblem(edtSS->text());
    else if (control == edtDSPred && !edtDSPred->text().isEmpty())
        reason = QStringLiteral("нет такого кода МКБ-10");
    else if (auto* d = qobject_cast<TDateEdit*>(control))
        reason = DateProblem(d->text(), d->date(), OptionalControls.contains(control), Clock::Today());
    else if (auto* combo = qobject_cast<QComboBox*>(control); combo && IsNameControl(control))
        reason = combo->currentText().isEmpty() ? reason : NameProblem(combo->currentText());
    return reason.isEmpty() ? QString() : caption + QStringLiteral(": ") + reason;
}

// Goes to the fault that was met first in checking order. The page is made active before the focus
// is set, because a widget on a hidden tab cannot take the keyboard yet.
void TRecordPages::FocusFirstInvalid()
{
    if (FirstInvalidControl.isEmpty())
        return;
    for (QWidget* page : {tsDataPat, tsDataMO})
        if (auto* c = page->findChild<QWidget*>(FirstInvalidControl)) {
            host_.SetActivePage(page);
            c->setFocus();
            return;
        }
}

} // namespace ketrilon
