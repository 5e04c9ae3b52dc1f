// TRecordPages: the record's binding, the checks, saving and deleting.
#include "ui/record_pages.h"

#include "ui/animation.h"
#include "client/app_state.h"
#include "record/checks.h"
#include "client/clock.h"
#include "ui/date_edit.h"
#include "register/grid_rules.h"
#include "record/lookups.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/register_grid.h"
#include "client/support_log.h"
#include "ui/ui_colours.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>

namespace {

const QString kFillAll = QStringLiteral("Все поля должны быть верно заполнены");

QString memoText(const QTextEdit* m)
{
    QString t = m->toPlainText();
    int b = 0, e = int(t.size());
    while (b < e && t[b].unicode() < 33)
        ++b;
    while (e > b && t[e - 1].unicode() < 33)
        --e;
    return t.mid(b, e - b);
}

QDateTime dateOf(const TDateEdit* d)
{
    const QDate date = d->date();
    return date.isValid() ? QDateTime(date, QTime(0, 0), Qt::UTC) : QDateTime();
}

void fillSorted(QComboBox* c, QStringList items)
{
    items.removeDuplicates();
    std::sort(items.begin(), items.end(), [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    const QString keep = c->currentText();
    c->clear();
    c->addItems(items);
    c->setCurrentIndex(-1);
    if (c->isEditable())
        c->setEditText(keep.isEmpty() ? QString() : keep);
}

void selectIndex(QComboBox* c, int index)
{
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

void selectData(QComboBox* c, qint64 id)
{
    c->setCurrentIndex(id ? c->findData(id) : -1);
}

} // namespace

void TRecordPages::FillPickers()
{
    // MOs, sorted, each with its ID
    cbbMO->clear();
    if (Client) {
        if (const auto t = Client->ExecuteList(QStringLiteral("SELECT ID, Name FROM MO"))) {
            QList<QPair<QString, qint64>> mos;
            for (int r = 1; r <= t->RowCount(); ++r)
                if (!t->Get(r, 1).isEmpty())
                    mos.append({t->Get(r, 1), t->GetAsInt64(r, 0)});
            std::sort(mos.begin(), mos.end(), [](const auto& a, const auto& b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
            for (const auto& [name, id] : mos)
                cbbMO->addItem(name, id);
        }
    }
    // doctors, sorted, each entry keeping its doctor
    auto fillDoctors = [](QComboBox* c, qint64 mo) {
        QList<DoctorEntry> doctors = FillDoctorList(mo);
        std::stable_sort(doctors.begin(), doctors.end(), [](const DoctorEntry& a, const DoctorEntry& b) {
            return QString::localeAwareCompare(a.text, b.text) < 0;
        });
        c->clear();
        for (const DoctorEntry& d : doctors)
            c->addItem(d.text, d.id);
        c->setCurrentIndex(-1);
    };
    fillDoctors(cbbVrachKOD, DispensaryMOId);
    fillDoctors(cbbVrachMO, CurrentMO);
    // positions stand for IDs: the server's order, unsorted
    cbbPodtv->clear();
    cbbPodtv->addItems(FillDistinctValues(TSQLPodtv::Info(), QStringLiteral("Name"), false));
    cbbNaprav->clear();
    cbbNaprav->addItems(FillDistinctValues(TSQLNaprav::Info(), QStringLiteral("Name"), false));
    // earlier entries as suggestions
    const QList<QPair<QComboBox*, const char*>> suggestions = {
        {cbbFam, "Fam"}, {cbbIm, "Im"}, {cbbOt, "Ot"}, {cbbRegion, "Region"}, {cbbLocality, "Locality"}, {cbbStreet, "Street"}};
    for (const auto& [combo, field] : suggestions)
        fillSorted(combo, FillDistinctValues(TSQLRecs::Info(), QString::fromLatin1(field), true));
}

void TRecordPages::setSex(const QString& value)
{
    btnSexW->setChecked(value == QStringLiteral("Ж"));
    btnSexM->setChecked(value == QStringLiteral("М"));
    markSexGroup(-1);
}

QString TRecordPages::sex() const
{
    if (btnSexW->isChecked())
        return QStringLiteral("Ж");
    if (btnSexM->isChecked())
        return QStringLiteral("М");
    return QString();
}

void TRecordPages::markSexGroup(int colour)
{
    for (QPushButton* b : {btnSexW, btnSexM}) {
        if (!b->property("baseStyle").isValid())
            b->setProperty("baseStyle", b->styleSheet());
        QString css = b->property("baseStyle").toString();
        if (colour >= 0)
            css += QStringLiteral("QPushButton { border: 2px solid %1; }").arg(FromTColor(colour).name());
        b->setStyleSheet(css);
        b->setProperty("frameColour", colour);
    }
}

void TRecordPages::ClearControls(const QList<QWidget*>& controls)
{
    for (QWidget* c : controls) {
        if (auto* e = qobject_cast<QLineEdit*>(c))
            e->clear();
        else if (auto* d = qobject_cast<TDateEdit*>(c))
            d->setDate(QDate());
        else if (auto* combo = qobject_cast<QComboBox*>(c)) {
            combo->setCurrentIndex(-1);
            if (combo->isEditable())
                combo->setEditText(QString());
        } else if (auto* m = qobject_cast<QTextEdit*>(c))
            m->clear();
        else if (auto* b = qobject_cast<QPushButton*>(c))
            b->setChecked(true);
    }
}

void TRecordPages::SetPageStates(const QList<QWidget*>& pages, bool enabled, bool visible)
{
    const QColor colour = FromTColor(enabled ? 16777215 : 10789024);
    for (QWidget* page : pages) {
        w_->ShowTab(page, visible);
        const bool drugPage = page == w_->tsDataNazn || page == w_->tsDataVipis;
        page->setEnabled(drugPage ? true : enabled);
        SetPanelColor(page, colour);
        if (page == w_->tsDataPat)
            SetPanelColor(pnlCommon, colour);
        else if (page == w_->tsDataMO)
            SetPanelColor(pnlObsl, colour);
        else if (page == w_->tsDataKOD) {
            SetPanelColor(pnlKODInfo, colour);
            SetPanelColor(pnlNapravStad, colour);
        } else if (page->findChild<QFrame*>(QStringLiteral("pnlRez"))) {
            SetPanelColor(page->findChild<QFrame*>(QStringLiteral("pnlRez")), colour);
        }
    }
}

void TRecordPages::LookupDiagnosis(QLineEdit* edit, QLabel* info)
{
    const DiagnosisLookup found = ::LookupDiagnosis(edit->text());
    edit->setProperty("tag", found.id);
    SetFrameColor(edit, found.id > 0 ? ColourValid : ColourInvalid);
    info->setText(found.text);
    if (edit == edtDSOkon)
        pnlNapravStad->setVisible(!edit->text().isEmpty() && edit->text()[0] == QLatin1Char('C'));
}

void TRecordPages::LoadRecordIntoForm(const TSQLRecs& r)
{
    const int moIndex = cbbMO->findData(qint64(r.MO));
    if (moIndex >= 0)
        cbbMO->setCurrentIndex(moIndex);
    (r.Status == 1 ? btnStatusOtkaz : r.Status == 2 ? btnStatusUmer : btnStatusLech)->setChecked(true);
    cbbFam->setEditText(r.Fam);
    cbbIm->setEditText(r.Im);
    cbbOt->setEditText(r.Ot);
    SetDateEdit(dedtDr, r.Dr);
    setSex(r.Sex); // no sex stored: no button down
    edtSS->setText(r.SS);
    edtPolis->setText(r.Polis);
    cbbRegion->setEditText(r.Region);
    cbbLocality->setEditText(r.Locality);
    cbbStreet->setEditText(r.Street);
    edtHouse->setText(r.House);
    edtFlat->setText(r.Flat);
    SetDateEdit(dedtDateMO, r.DateMO);
    selectData(cbbVrachMO, r.VrachMO);
    edtDSPred->setText(DiagnosisCode(r.DSPred));
    LookupDiagnosis(edtDSPred, lblDSPredInfo);
    if (edtDSPred->text().isEmpty())
        lblDSPredInfo->clear();
    selectIndex(cbbPodtv, r.Podtv - 1);
    SetDateEdit(dedtObslRG, r.ObslRG);
    SetDateEdit(dedtObslUzi, r.ObslUzi);
    SetDateEdit(dedtObslFGDS, r.ObslFGDS);
    SetDateEdit(dedtObslKalon, r.ObslKalon);
    SetDateEdit(dedtObslFLG, r.ObslFLG);
    mCommentMO->setPlainText(r.CommentMO);
    SetDateEdit(dedtDateKOD, r.DateKOD);
    selectData(cbbVrachKOD, r.VrachKOD);
    edtDSOkon->setText(DiagnosisCode(r.DSOkon));
    LookupDiagnosis(edtDSOkon, lblDSOkonInfo);
    if (edtDSOkon->text().isEmpty())
        lblDSOkonInfo->clear();
    selectIndex(cbbNaprav, r.Naprav - 1);
    edtStad->setText(r.Stad);
    mCommentKOD->setPlainText(r.CommentKOD);
    cbLechEnd->setChecked(r.DateKODOkon.isValid());
    SetDateEdit(dedtDateKODOkon, r.DateKODOkon);
    selectIndex(cbbLechMesto, r.LechMesto - 1);
    selectIndex(cbbLechHar, r.LechHar - 1);
    selectIndex(cbbLechMetod, r.LechMetod - 1);
    mRekomend->setPlainText(r.Rekomend);
}

void TRecordPages::ReadFormIntoRecord(TSQLRecs& r)
{
    const qint64 chosen = cbbMO->currentIndex() >= 0 ? cbbMO->currentData().toLongLong() : 0;
    ApplyMOChoice(chosen == CurrentMO ? 0 : chosen, CurrentMO, r.MO, r.MOCreator);
    r.Fam = cbbFam->currentText();
    r.Im = cbbIm->currentText();
    r.Ot = cbbOt->currentText();
    r.Dr = dateOf(dedtDr);
    r.Sex = sex();
    r.SS = edtSS->text();
    r.Region = cbbRegion->currentText();
    r.Locality = cbbLocality->currentText();
    r.Street = cbbStreet->currentText();
    r.House = edtHouse->text();
    r.Flat = edtFlat->text();
    r.DateMO = dateOf(dedtDateMO);
    r.VrachMO = cbbVrachMO->currentIndex() >= 0 ? cbbVrachMO->currentData().toInt() : 0;
    r.DSPred = qMax(0, edtDSPred->property("tag").toInt());
    r.Podtv = cbbPodtv->currentIndex() + 1;
    r.ObslRG = dateOf(dedtObslRG);
    r.ObslUzi = dateOf(dedtObslUzi);
    r.ObslFGDS = dateOf(dedtObslFGDS);
    r.ObslKalon = dateOf(dedtObslKalon);
    r.ObslFLG = dateOf(dedtObslFLG);
    r.CommentMO = memoText(mCommentMO);
    r.Polis = edtPolis->text();
    r.Status = btnStatusOtkaz->isChecked() ? 1 : btnStatusUmer->isChecked() ? 2 : 0;
}

void TRecordPages::PrepareAddForm()
{
    const int own = cbbMO->findData(CurrentMO);
    if (own >= 0)
        cbbMO->setCurrentIndex(own);
    ClearControls({edtSS, cbbFam, cbbIm, cbbOt, dedtDr, cbbRegion, cbbLocality, cbbStreet, edtHouse, edtFlat, dedtDateMO,
                   cbbVrachMO, edtDSPred, cbbPodtv, dedtObslRG, dedtObslUzi, dedtObslFGDS, dedtObslKalon, dedtObslFLG, mCommentMO});
    edtPolis->clear();
    // a new record is under treatment and has no sex yet, whatever was shown before
    btnStatusLech->setChecked(true);
    setSex(QString());
    if (cbbVrachMO->count() == 1)
        cbbVrachMO->setCurrentIndex(0);
    SetFrameColors(OptionalControls, ColourNeutral);
    SetFrameColors(RequiredControls, ColourNeutral);
    SetPanelColor(pnlObsl, FromTColor(16777215));
    SetPanelColor(pnlCommon, FromTColor(16777215));
    SetPageStates({w_->tsDataPat, w_->tsDataMO}, true, true);
    SetPageStates({w_->tsDataKOD, w_->tsDataRez, w_->tsDataNazn, w_->tsDataVipis}, false, false);
    w_->pcMain->setCurrentWidget(w_->tsDataPat);
    cbbFam->setFocus();
}

void TRecordPages::PrepareEditForm()
{
    const std::unique_ptr<TSQLRecs> rec = TSQLRecs::GetCurrent(w_->dgList->row());
    if (!rec || rec->ID == 0) {
        ShowModalForm(msgtError, QStringLiteral("Ошибка!"), QStringLiteral("Запись не найдена на сервере"));
        w_->ClientCancelClick();
        return;
    }
    LoadRecordIntoForm(*rec);
    SetFrameColors(OptionalControls, ColourNeutral);
    SetFrameColors(RequiredControls, ColourNeutral);
    std::vector<TID> entries;
    const bool hasEntries = Client && Client->DestGetJoined(TSQLRecsLS::Info(), TSQLLS::Info(),
                                                            QStringLiteral("DateNazn is not Null"), rec->ID, entries);
    SetPageStates({w_->tsDataPat, w_->tsDataMO}, true, true);
    SetPageStates({w_->tsDataVipis}, true, hasEntries);
    SetPageStates({w_->tsDataKOD}, false, rec->DateKOD.isValid());
    SetPageStates({w_->tsDataNazn}, false, hasEntries);
    // the result page is shown read-only: nothing on it is ever saved
    SetPageStates({w_->tsDataRez}, false, cbLechEnd->isChecked());
    w_->pcMain->setCurrentWidget(w_->tsDataPat);
}

bool TRecordPages::ValidateControls(const QList<QWidget*>& controls)
{
    for (QWidget* c : controls) {
        const bool optional = OptionalControls.contains(c);
        int colour = ColourValid;
        if (auto* d = qobject_cast<TDateEdit*>(c))
            colour = d->text().isEmpty() ? (optional ? ColourNeutral : ColourInvalid)
                                         : DateColour(d->date().isValid() ? d->date() : QDate(1, 1, 1), optional, Clock::Today());
        else if (auto* combo = qobject_cast<QComboBox*>(c))
            colour = TextColour(combo->currentText(), optional);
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

bool TRecordPages::CheckDiagnosis(QLineEdit* edit, QLabel* info)
{
    LookupDiagnosis(edit, info);
    if (FrameColor(edit) == ColourInvalid) {
        if (FirstInvalidControl.isEmpty())
            FirstInvalidControl = edit->objectName();
        return false;
    }
    return true;
}

bool TRecordPages::ValidatePatientForm()
{
    bool result = true;
    FirstInvalidControl.clear();
    result = ValidateControls({cbbFam, cbbIm, cbbOt, dedtDr}) && result;
    // the sex group: one button must be down
    if (sex().isEmpty()) {
        markSexGroup(ColourInvalid);
        if (FirstInvalidControl.isEmpty())
            FirstInvalidControl = btnSexW->objectName();
        result = false;
    } else {
        markSexGroup(ColourValid);
    }
    result = ValidateControls({cbbRegion, cbbLocality, cbbStreet, edtHouse, edtFlat}) && result;
    result = ValidateSnils(edtSS) && result;
    const QString duplicate = CurrentAction == 0 ? DuplicateSnilsMessage(edtSS->text()) : QString();
    if (!duplicate.isEmpty()) {
        SetFrameColor(edtSS, ColourInvalid);
        if (FirstInvalidControl.isEmpty())
            FirstInvalidControl = edtSS->objectName();
        result = false;
    }
    bool pageChosen = false;
    if (!result) {
        w_->pcMain->setCurrentWidget(w_->tsDataPat);
        pageChosen = true;
    }
    result = CheckDiagnosis(edtDSPred, lblDSPredInfo) && result;
    bool referral = ValidateControls({dedtDateMO, cbbVrachMO, edtDSPred, cbbPodtv});
    for (QWidget* c : QList<QWidget*>{dedtObslRG, dedtObslUzi, dedtObslFGDS, dedtObslKalon, dedtObslFLG, mCommentMO})
        referral = ValidateControls({c}) && referral;
    result = result && referral && FirstInvalidControl.isEmpty();
    if (!result && !pageChosen)
        w_->pcMain->setCurrentWidget(w_->tsDataMO);
    if (!result) {
        const int answer = ShowModalForm(msgtError, QStringLiteral("Внимание"), duplicate.isEmpty() ? kFillAll : duplicate);
        if (answer == 2)
            focusFirstInvalid();
    }
    return result;
}

void TRecordPages::focusFirstInvalid()
{
    if (FirstInvalidControl.isEmpty())
        return;
    if (auto* c = w_->findChild<QWidget*>(FirstInvalidControl)) {
        for (QWidget* page : {w_->tsDataPat, w_->tsDataMO})
            if (page->isAncestorOf(c))
                w_->pcMain->setCurrentWidget(page);
        c->setFocus();
    }
}

void TRecordPages::SaveClick()
{
    if (CurrentAction != 0 && CurrentAction != 1)
        return;
    if (ValidatePatientForm())
        SaveRecord(CurrentAction == 0);
}

void TRecordPages::SaveRecord(bool isNew)
{
    std::unique_ptr<TSQLRecs> rec = isNew ? std::make_unique<TSQLRecs>() : TSQLRecs::GetCurrent(w_->dgList->row());
    bool ok = false;
    if (rec && (isNew || rec->ID != 0)) {
        ReadFormIntoRecord(*rec);
        ok = isNew ? Client && Client->Add(*rec) != 0 : Client && Client->Update(*rec);
    }
    if (!ok) {
        // what the user typed stays on the pages, to save again or to cancel
        SupportLog::Write(QStringLiteral("saving a record failed: %1").arg(Client ? Client->lastResponse().describe() : QString()));
        ShowModalForm(msgtError, QStringLiteral("Ошибка!"),
                      isNew ? QStringLiteral("Ошибка при добавления записи") : QStringLiteral("Ошибка при изменении записи"));
        return;
    }
    const TID id = rec->ID;
    rec.reset();
    w_->LoadRegisterList();
    EnableEditDelete(ListTable.get(), w_->btnEdit, w_->btnDel);
    if (const int row = w_->dgList->rowOfId(id))
        w_->dgList->setRow(row);
    w_->ClientCancelClick();
}

void TRecordPages::DeleteRecord()
{
    w_->HideMenu();
    if (ShowModalForm(msgtButton, QStringLiteral("Удаление записи"), QStringLiteral("Вы действительно хотите удалить выбранную запись?")) != 1)
        return;
    std::unique_ptr<TSQLRecs> rec = TSQLRecs::GetCurrent(w_->dgList->row());
    if (rec && rec->ID != 0 && Client) {
        Client->CallBack("DELETE", QStringLiteral("blob"), TSQLRecs::Info(), rec->ID);
        Client->Delete(TSQLRecs::Info(), rec->ID);
    }
    rec.reset();
    w_->LoadRegisterList();
    w_->dgList->setFocus();
    EnableEditDelete(ListTable.get(), w_->btnEdit, w_->btnDel);
}
