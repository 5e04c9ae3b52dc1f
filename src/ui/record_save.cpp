// TRecordPages: saving and deleting the patient, the pages asking the planner and the user.
#include "ui/record_pages.h"

#include "client/session.h"
#include "client/support_log.h"
#include "record/edit_guard.h"
#include "record/lookups.h"
#include "record/save_plan.h"
#include "ui/message_dialog.h"

#include <QComboBox>
#include <QLineEdit>

namespace ketrilon {

QCoro::Task<> TRecordPages::SaveClick()
{
    const TPageHost::Action action = host_.ChosenAction();
    if (action != TPageHost::Action::Add && action != TPageHost::Action::Edit)
        co_return;
    TPageHost::Busy busy(host_);
    const bool valid = co_await ValidatePatientForm();
    if (!valid)
        co_return;
    if (action == TPageHost::Action::Add && storedBefore_ > 0) {
        // stored by the earlier save whose answer was lost: nothing is added a second time
        unansweredAdd_.reset();
        co_await ShowSaved(std::exchange(storedBefore_, 0));
        co_return;
    }
    if (action == TPageHost::Action::Add && host_.CurrentSession().Client) {
        // a namesake with the same birth date may be the same person: said, never blocking
        const NamesakeCheck namesake = co_await NamesakeMessage(*host_.CurrentSession().Client, cbbFam->currentText(),
                                                                cbbIm->currentText(), FormEntries().fields.Dr, edtSS->text());
        if (namesake.cancelled())
            co_return;
        if (!namesake.message.isEmpty() &&
            ShowConfirmForm(QStringLiteral("Внимание"), namesake.message, QStringLiteral("Продолжить"),
                            QStringLiteral("Отмена")) != DialogAnswer::Confirmed)
            co_return;
    }
    co_await SaveRecord(action == TPageHost::Action::Add);
}

QCoro::Task<> TRecordPages::ShowSaved(TID id)
{
    host_.BackToList();
    co_await host_.ReloadList(id, false);
}

QCoro::Task<bool> TRecordPages::SaveRecord(bool isNew)
{
    Session& session = host_.CurrentSession();
    if (!session.Client)
        co_return false;
    TPageHost::Busy busy(host_);
    SavePlan<TSQLRecs> plan;
    if (isNew)
        FormEntries().ApplyTo(plan.record);
    else
        plan = co_await PlanRecordChange(*session.Client, EditedRecord, FormEntries(), ownDrugWrites_);
    if (plan.step == SaveStep::Conflict) {
        if (!co_await AskOverwrite(plan))
            co_return false;
        FormEntries().ApplyTo(plan.record); // over the server's record, deliberately
    }
    RestResult saved = plan.result;
    if (plan.step != SaveStep::Failed) {
        if (isNew)
            saved = co_await session.Client->Add(plan.record);
        else
            saved = co_await session.Client->Update(plan.record);
        if (isNew)
            NoteAdd(unansweredAdd_, plan.record, saved);
    }
    if (!saved) {
        // what the user typed stays on the pages, to save again or to cancel
        ShowSaveFailure(isNew, saved);
        co_return false;
    }
    const TSQLRecs rec = plan.record;
    co_await ShowSaved(rec.ID);
    if (rec.MO != session.CurrentMO) {
        // the list shows the user's own MO: the patient is not in it, and the user is told where
        const int index = cbbMO->findData(qint64(rec.MO));
        const QString name = index >= 0 ? cbbMO->itemText(index) : QStringLiteral("МО №%1").arg(rec.MO);
        ShowModalForm(msgtError, QStringLiteral("Внимание"), QStringLiteral("Пациент сохранён в регистре ") + name);
    }
    co_return true;
}

void TRecordPages::ShowSaveFailure(bool isNew, const RestResult& saved)
{
    if (saved.cancelled())
        return;
    SupportLog::Write(QStringLiteral("saving a record failed: %1").arg(saved.response.describe()));
    QString text = isNew ? QStringLiteral("Ошибка при добавления записи") : QStringLiteral("Ошибка при изменении записи");
    if (!saved.response.answered())
        text += QStringLiteral("\n\rСервер не отвечает. Проверьте подключение к ведомственной сети.");
    else if (!isNew && saved.notFound())
        text += QStringLiteral("\n\rЗапись не найдена на сервере.");
    ShowModalForm(msgtError, QStringLiteral("Ошибка!"), text);
}

QCoro::Task<bool> TRecordPages::AskOverwrite(const SavePlan<TSQLRecs>& plan)
{
    const TSQLRecs current = plan.record; // (copied before any await)
    const QStringList differences = plan.differences;
    // another workstation saved the record since it was opened here: not overwritten unasked
    const DialogAnswer answer = ShowConfirmForm(
        QStringLiteral("Запись изменена"),
        QStringLiteral("Пока вы редактировали, запись изменили на другом рабочем месте.\n\r"
                       "«Сохранить» — записать ваши данные поверх. Закрыть — показать текущие данные, "
                       "ваши значения останутся рядом."),
        QStringLiteral("Сохранить"));
    if (answer == DialogAnswer::Confirmed)
        co_return true;
    const Lookup<RecordDiagnoses> diagnoses =
        co_await FetchDiagnoses(*host_.CurrentSession().Client, current.DSPred, current.DSOkon);
    if (diagnoses.failed()) {
        host_.ShowRequestFailure(QStringLiteral("Запись не получена с сервера."), *diagnoses.failure);
        co_return false; // what was typed stays on the pages
    }
    LoadRecordIntoForm(current, diagnoses.pred, diagnoses.okon);
    EditedRecord = current;
    ownDrugWrites_ = false;
    KeepOpenedForm();
    ShowOwnEntries(differences);
    host_.SetActivePage(tsDataPat);
    co_return false;
}

QCoro::Task<> TRecordPages::DeleteRecord()
{
    host_.HideMenu();
    if (ShowModalForm(msgtButton, QStringLiteral("Удаление записи"), QStringLiteral("Вы действительно хотите удалить выбранную запись?")) != DialogAnswer::Confirmed)
        co_return;
    Session& session = host_.CurrentSession();
    const TID id = host_.ListRecordID();
    if (id == 0 || !session.Client)
        co_return;
    TPageHost::Busy busy(host_);
    co_await session.Client->CallBack("DELETE", QStringLiteral("blob"), TSQLRecs::Info(), id);
    const RestResult deleted = co_await session.Client->Delete(TSQLRecs::Info(), id);
    if (!deleted)
        host_.ShowRequestFailure(QStringLiteral("Ошибка при удалении записи."), deleted);
    // the list follows what the server answered; after no answer it stays as it is (a reload
    // would fail the same way and say so a second time), and the deletion can be tried again
    if (deleted || deleted.response.answered())
        co_await host_.ReloadList(0, true);
}

} // namespace ketrilon
