// TDrugPage: a drug page of the record form, its grid, its input panel and their flows.
#include "ui/drug_pages.h"

#include "client/clock.h"
#include "client/rest_client.h"
#include "client/session.h"
#include "record/checks.h"
#include "record/edit_guard.h"
#include "register/grid_rules.h"
#include "schema/records.h"
#include "schema/sql_table.h"
#include "ui/animation.h"
#include "ui/date_edit.h"
#include "ui/frames.h"
#include "ui/message_dialog.h"
#include "ui/record_widgets.h"
#include "ui/register_grid.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QToolTip>
#include <utility>

namespace ketrilon {

using namespace RecordWidgets;

namespace {

const QString kFillAll = QStringLiteral("Все поля должны быть верно заполнены");
constexpr int ColourSelectedRow = 12632256; // silver, as the list's selected row

// The columns of the two grid statements: the entry's ID and the dates as the server names them.
const std::vector<ColumnDecl>& drugColumnDecls()
{
    static const std::vector<ColumnDecl> decls = {
        {QStringLiteral("ID"), ColumnKind::Integer, 3},
        {QStringLiteral("Date(r.DateNazn)"), ColumnKind::DateTime, 7},
        {QStringLiteral("Date(r.DateOkon)"), ColumnKind::DateTime, 7},
        {QStringLiteral("Date(r.DateVipis)"), ColumnKind::DateTime, 7},
        {QStringLiteral("Count"), ColumnKind::Integer, 6}, // room for its title "Количество"
    };
    return decls;
}

// Holds a count up for as long as a flow runs.
class Counting
{
public:
    explicit Counting(int& count) : count_(count) { ++count_; }
    ~Counting() { --count_; }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;

private:
    int& count_;
};

} // namespace

TDrugPage::TDrugPage(TPageHost& host, DrugPageKind kind)
    : TPage(host, kind == DrugPageKind::Prescriptions ? "tsDataNazn" : "tsDataVipis",
            kind == DrugPageKind::Prescriptions ? QStringLiteral("Назначение ЛС") : QStringLiteral("Выписка ЛС")),
      kind_(kind)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    BuildControlFrame();
    l->addWidget(frame_);
    BuildGrid();
    l->addWidget(dgLS, 1);
    BuildPanel();
    l->addWidget(pnlLS);

    SetFrameColors(PanelControls(), ColourNeutral);

    // a user's choice runs the pickers' look-ups; what a flow selects does not
    connect(cbbLS, &QComboBox::activated, this, [this] { host_.Run(DrugChanged()); });
    connect(cbbLSDoz, &QComboBox::activated, this, [this] { host_.Run(DoseChanged()); });
    // a row chosen by click or key shows its entry; so does a click on the row already chosen
    connect(dgLS, &TDrawGrid::rowChanged, this, [this] {
        if (!settingRow_)
            dgLSClick();
    });
    connect(dgLS, &QAbstractItemView::clicked, this, [this] {
        if (!settingRow_ && dgLS->row() == rowAtPress_)
            dgLSClick();
    });
    dgLS->viewport()->installEventFilter(this);
}

QByteArray TDrugPage::ControlName(const char* kindPrefix, const char* suffix) const
{
    return QByteArray(kindPrefix) + (kind_ == DrugPageKind::Prescriptions ? "LSNaznach" : "LSVipis") + suffix;
}

// The add, edit, delete and clear buttons over the grid.
void TDrugPage::BuildControlFrame()
{
    const bool nazn = kind_ == DrugPageKind::Prescriptions;
    frame_ = new TfrControls(this);
    frame_->setObjectName(QLatin1String(ControlName("fr", "")));
    frame_->btnAdd->setProperty("Tag", 0);
    frame_->btnEdit->setProperty("Tag", 1);
    frame_->btnDel->setProperty("Tag", 2);
    frame_->btnClear->setProperty("Tag", 4);
    if (nazn) {
        frame_->btnEdit->setEnabled(true);
        frame_->btnDel->setEnabled(true);
    }
    for (QPushButton* b : {frame_->btnClear, frame_->btnAdd, frame_->btnEdit, frame_->btnDel}) {
        // the frame's name before the button's: the window's "btnAdd" stays the list's own
        b->setObjectName(frame_->objectName() + QLatin1Char('_') + b->objectName());
        connect(b, &QPushButton::clicked, this, [this, b] { ClientSubControlClick(b->property("Tag").toInt()); });
    }
}

void TDrugPage::BuildGrid()
{
    const bool nazn = kind_ == DrugPageKind::Prescriptions;
    dgLS = new TDrawGrid(this);
    dgLS->setObjectName(QLatin1String(ControlName("dg", "")));
    if (!nazn) {
        // without a background handler the dispensing grid keeps bold titles
        QFont bold = dgLS->horizontalHeader()->font();
        bold.setBold(true);
        dgLS->horizontalHeader()->setFont(bold);
    }
}

// The panel under the grid: the entry's group and its comment.
void TDrugPage::BuildPanel()
{
    pnlLS = new QFrame(this);
    pnlLS->setObjectName(QLatin1String(ControlName("pnl", "")));
    SetPanelColor(pnlLS, Qt::white);
    auto* pl = new QHBoxLayout(pnlLS);
    pl->setContentsMargins(20, 12, 20, 12);
    pl->setSpacing(16);
    pl->addWidget(BuildEntryGroup(), 3);
    auto* gbComment = group(QStringLiteral("Комментарий"), pnlLS);
    SetPanelColor(gbComment, QColor(192, 220, 192));
    auto* gc = new QVBoxLayout(gbComment);
    mComm = memo(gbComment, ControlName("m", "Comm").constData());
    gc->addWidget(mComm);
    pl->addWidget(gbComment, 2);
}

// The dates, the drug, its dose and the count.
QGroupBox* TDrugPage::BuildEntryGroup()
{
    const bool nazn = kind_ == DrugPageKind::Prescriptions;
    auto* gbInfo = group(QStringLiteral("Сведения о НС и ПВ"), pnlLS);
    auto* g = new QGridLayout(gbInfo);
    int row = 0;
    if (nazn) {
        dedtDateNazn = dateEdit(gbInfo, ControlName("dedt", "DateNazn").constData());
        dedtDateOkon = dateEdit(gbInfo, ControlName("dedt", "DateOkon").constData());
        g->addWidget(caption(QStringLiteral("Дата назначения"), gbInfo), row, 0);
        auto* dates = new QHBoxLayout;
        dates->addWidget(dedtDateNazn);
        dates->addSpacing(16);
        dates->addWidget(caption(QStringLiteral("Дата отмены"), gbInfo));
        dates->addWidget(dedtDateOkon);
        dates->addStretch(1);
        g->addLayout(dates, row++, 1);
    } else {
        dedtDateVipis = dateEdit(gbInfo, ControlName("dedt", "Date").constData());
        g->addWidget(caption(QStringLiteral("Дата выписки"), gbInfo), row, 0);
        g->addWidget(dedtDateVipis, row++, 1, Qt::AlignLeft);
    }
    cbbLS = choice(gbInfo, ControlName("cbb", "LS").constData());
    cbbLSDoz = choice(gbInfo, ControlName("cbb", "LSDoz").constData());
    cbbLS->setProperty("tag", -1);
    cbbLSDoz->setProperty("tag", -1);
    g->addWidget(caption(QStringLiteral("Препарат"), gbInfo), row, 0);
    g->addWidget(cbbLS, row++, 1);
    g->addWidget(caption(QStringLiteral("Дозировка"), gbInfo), row, 0);
    g->addWidget(cbbLSDoz, row++, 1);
    g->addWidget(caption(QStringLiteral("Количество"), gbInfo), row, 0);
    auto* counts = new QHBoxLayout;
    kolGroup = new QButtonGroup(this);
    kolGroup->setExclusive(true);
    for (int n = 1; n <= 5; ++n) {
        QPushButton* b = toggle(QString::number(n), ControlName("btn", "LSKol").append(QByteArray::number(n)).constData(), gbInfo);
        b->setMinimumWidth(48);
        kolGroup->addButton(b, n);
        btnKol.append(b);
        counts->addWidget(b);
    }
    counts->addStretch(1);
    btnKol.first()->setChecked(true);
    g->addLayout(counts, row++, 1);
    g->setColumnStretch(1, 1);
    g->setRowStretch(row, 1);
    return gbInfo;
}

QList<QWidget*> TDrugPage::PanelControls() const
{
    QList<QWidget*> out;
    for (QWidget* w : {static_cast<QWidget*>(dedtDateNazn), static_cast<QWidget*>(dedtDateOkon),
                       static_cast<QWidget*>(dedtDateVipis)})
        if (w)
            out << w;
    out << cbbLS << cbbLSDoz << mComm;
    return out;
}

QList<QWidget*> TDrugPage::RequiredControls() const
{
    if (kind_ == DrugPageKind::Prescriptions)
        return {cbbLS, cbbLSDoz, mComm};
    return {dedtDateVipis, cbbLS, cbbLSDoz};
}

QList<QWidget*> TDrugPage::OptionalControls() const
{
    if (kind_ == DrugPageKind::Prescriptions)
        return {};
    return {mComm};
}

QList<QWidget*> TDrugPage::BusyControls() const
{
    // the frame, not its buttons: each button keeps its own state for when the flow ends
    return {frame_};
}

QWidget* TDrugPage::ControlOf(DrugControl control) const
{
    switch (control) {
    case DrugControl::DateVipis:
        return dedtDateVipis;
    case DrugControl::Drug:
        return cbbLS;
    case DrugControl::Dose:
        return cbbLSDoz;
    case DrugControl::Comment:
        return mComm;
    }
    return nullptr;
}

void TDrugPage::FillDrugNames(const QStringList& names)
{
    // one entry per name: two drugs of one name differ only in their form, and a name chosen
    // stands for the first of them the server returns
    FillSorted(cbbLS, names, true, false);
    cbbLS->setProperty("tag", -1);
}

void TDrugPage::SetPanelState(bool enabled, const QColor& colour)
{
    SetPanelColor(this, colour);
    pnlLS->setEnabled(enabled);
    SetPanelColor(pnlLS, colour);
    frame_->setVisible(enabled);
}

bool TDrugPage::HasEntries() const
{
    return Table && Table->RowCount() > 0;
}

void TDrugPage::EnableEditDelete()
{
    frame_->btnEdit->setEnabled(HasEntries());
    frame_->btnDel->setEnabled(HasEntries());
}

void TDrugPage::BindTable()
{
    const bool nazn = kind_ == DrugPageKind::Prescriptions;
    const QStringList& titles = nazn ? NaznColumnTitles() : VipisColumnTitles();
    dgLS->tableModel()->setTitles([&titles](int column) { return column < titles.size() ? titles[column] : QString(); });
    // the cancelled prescriptions' colour on the prescription grid; elsewhere the selected row
    // is shown as the grids show it by default
    dgLS->tableModel()->setColours([nazn](const TSQLTable* table, int row, bool current) -> std::optional<int> {
        if (const std::optional<int> cancelled = nazn ? NaznRowColour(table, row, current) : std::nullopt)
            return cancelled;
        return current && row <= (table ? table->RowCount() : 0) ? std::optional<int>(ColourSelectedRow) : std::nullopt;
    });
    const bool was = std::exchange(settingRow_, true);
    dgLS->bind(Table, drugColumnDecls());
    settingRow_ = was;
    boundWidth_ = dgLS->viewport()->width();
}

void TDrugPage::SetRowQuietly(int row)
{
    const bool was = std::exchange(settingRow_, true);
    dgLS->setRow(row);
    settingRow_ = was;
}

bool TDrugPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dgLS->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            rowAtPress_ = dgLS->row();
            break;
        case QEvent::Resize:
            // the columns are sized for the grid's width: again once the page has its own
            if (Table && dgLS->viewport()->width() != boundWidth_) {
                const int row = dgLS->row();
                BindTable();
                SetRowQuietly(row);
            }
            break;
        case QEvent::ToolTip: {
            // a text too long for its cell shows whole as a hint
            auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = dgLS->indexAt(help->pos());
            const QString text = index.isValid() ? index.data().toString() : QString();
            if (!text.isEmpty() && dgLS->fontMetrics().horizontalAdvance(text) + 8 > dgLS->columnWidth(index.column()))
                QToolTip::showText(help->globalPos(), text, dgLS->viewport(), dgLS->visualRect(index));
            else
                QToolTip::hideText();
            return true;
        }
        default:
            break;
        }
    }
    return TPage::eventFilter(watched, event);
}

DrugPanel TDrugPage::Panel() const
{
    auto entry = [](const TDateEdit* d) { return d ? DateEntry{d->text().isEmpty(), d->date()} : DateEntry{}; };
    DrugPanel p;
    p.dateNazn = entry(dedtDateNazn);
    p.dateOkon = entry(dedtDateOkon);
    p.dateVipis = entry(dedtDateVipis);
    p.drug = cbbLS->currentText();
    p.drugId = cbbLS->property("tag").toLongLong();
    p.dose = cbbLSDoz->currentText();
    p.count = qMax(0, kolGroup->checkedId());
    p.comment = mComm->toPlainText();
    return p;
}

QString TDrugPage::PanelText() const
{
    QStringList parts;
    for (const TDateEdit* d : {dedtDateNazn, dedtDateOkon, dedtDateVipis})
        parts << (d ? d->text() : QString());
    const DrugPanel p = Panel();
    parts << p.drug << p.dose << QString::number(p.count) << p.comment;
    return parts.join(QChar(0x1F));
}

bool TDrugPage::HasUnsavedEntry() const
{
    return patient_ > 0 && pnlLS->isEnabledTo(this) && PanelText() != panelKept_;
}

QCoro::Task<bool> TDrugPage::SaveTypedEntry()
{
    co_await WriteEntry(!panelShowsEntry_ || !HasEntries());
    co_return !HasUnsavedEntry();
}

void TDrugPage::ClientSubControlClick(int tag)
{
    host_.Run(DrugAction(tag));
}

void TDrugPage::dgLSClick()
{
    // a write or a deletion ends by choosing the row itself
    if (acting_ == 0)
        host_.Run(DrugAction(3));
}

QCoro::Task<> TDrugPage::DrugAction(int tag)
{
    switch (tag) {
    case 0:
    case 1:
        co_await WriteEntry(tag == 0);
        break;
    case 2:
        co_await DeleteDrugEntry();
        break;
    case 3:
        co_await ShowEntry();
        break;
    case 4:
        ClearDrugPanel();
        break;
    default:
        break;
    }
}

void TDrugPage::ClearDrugPanel()
{
    ++panelSerial_; // a shown entry or a drug still on its way no longer fills the panel
    for (TDateEdit* d : {dedtDateNazn, dedtDateOkon, dedtDateVipis})
        if (d)
            d->setDate(QDate());
    cbbLS->setCurrentIndex(-1);
    cbbLSDoz->setCurrentIndex(-1);
    mComm->clear();
    btnKol.first()->setChecked(true);
    KeepPanel(false);
}

void TDrugPage::ResetPatient(TID patient)
{
    patient_ = patient;
    unansweredAdd_.reset();
    Table.reset();
    BindTable();
    ClearDrugPanel();
    EnableEditDelete();
}

QCoro::Task<bool> TDrugPage::OpenPatient(TID patient)
{
    patient_ = patient;
    ++panelSerial_;
    const bool loaded = co_await LoadDrugGrid(patient);
    if (!loaded)
        co_return false;
    SetRowQuietly(Table->RowCount());
    co_return co_await ShowEntry();
}

QCoro::Task<bool> TDrugPage::LoadDrugGrid(TID patient)
{
    Session& session = host_.CurrentSession();
    if (!session.Client)
        co_return false;
    TableResult answer;
    {
        TPageHost::Busy busy(host_);
        answer = co_await session.Client->ExecuteList(DrugGridStatement(kind_, patient));
    }
    if (!answer.table) {
        // the grid stays as it was
        host_.ShowRequestFailure(QStringLiteral("Список лекарственных средств пациента не получен с сервера."), answer);
        co_return false;
    }
    Table = std::shared_ptr<TSQLTable>(std::move(answer.table));
    unansweredAdd_.reset(); // the grid shows it now, if the server holds it
    BindTable();
    co_return true;
}

QCoro::Task<bool> TDrugPage::ShowEntry()
{
    Session& session = host_.CurrentSession();
    const quint64 serial = ++panelSerial_;
    EnableEditDelete();
    SetFrameColors(PanelControls(), ColourNeutral);
    const TID id = HasEntries() ? Table->RowID(dgLS->row()) : 0;
    if (id <= 0) {
        ClearDrugPanel();
        co_return true;
    }
    if (!session.Client)
        co_return false;
    TPageHost::Busy busy(host_);
    // the entry of the selected row, by its ID
    const Fetched<TSQLRecsLS> fetched = co_await session.Client->Retrieve<TSQLRecsLS>(id);
    if (serial != panelSerial_)
        co_return false;
    const RestResult& found = fetched.result;
    const TSQLRecsLS& entry = fetched.record;
    if (!found) {
        if (found.notFound())
            ShowModalForm(msgtError, QStringLiteral("Ошибка!"),
                          QStringLiteral("Запись не найдена на сервере. Откройте карточку пациента заново."));
        else
            host_.ShowRequestFailure(QStringLiteral("Запись не получена с сервера."), found);
        co_return false;
    }
    const DrugChoice drug = co_await LookupDrugById(*session.Client, entry.Dest);
    if (serial != panelSerial_)
        co_return false;
    if (drug.failed()) {
        host_.ShowRequestFailure(QStringLiteral("Препарат записи не получен с сервера."), *drug.failure);
        co_return false;
    }
    FillPanel(entry, drug);
    co_return true;
}

void TDrugPage::FillPanel(const TSQLRecsLS& entry, const DrugChoice& drug)
{
    shown_ = entry;
    if (dedtDateNazn)
        SetDateEdit(dedtDateNazn, entry.DateNazn);
    if (dedtDateOkon)
        SetDateEdit(dedtDateOkon, entry.DateOkon);
    if (dedtDateVipis)
        SetDateEdit(dedtDateVipis, entry.DateVipis);
    if (entry.Count >= 1 && entry.Count <= 5)
        btnKol[entry.Count - 1]->setChecked(true);
    mComm->setPlainText(entry.Comment);
    // the entry's own drug, and the doses of its own form
    if (drug.found() && cbbLS->findText(drug.name) < 0)
        cbbLS->addItem(drug.name); // a drug added to the reference since start-up
    cbbLS->setCurrentIndex(drug.found() ? cbbLS->findText(drug.name) : -1);
    ApplyDrugChoice(drug);
    cbbLSDoz->setCurrentIndex(cbbLSDoz->findText(entry.Doz));
    KeepPanel(true);
}

void TDrugPage::ApplyDrugChoice(const DrugChoice& drug)
{
    cbbLS->setProperty("tag", drug.found() ? drug.drugId : -1);
    cbbLSDoz->setProperty("tag", -1);
    FillSorted(cbbLSDoz, drug.doses, false, false);
    SetFrameColor(cbbLS, drug.found() ? ColourValid : ColourInvalid);
}

QCoro::Task<> TDrugPage::DrugChanged()
{
    Session& session = host_.CurrentSession();
    const quint64 serial = ++panelSerial_;
    // until the answer comes no drug is known for the text: nothing is written meanwhile
    cbbLS->setProperty("tag", -1);
    if (!session.Client)
        co_return;
    TPageHost::Busy busy(host_);
    const DrugChoice drug = co_await LookupDrug(*session.Client, cbbLS->currentText());
    if (serial != panelSerial_ || drug.cancelled())
        co_return;
    ApplyDrugChoice(drug);
    if (drug.failed())
        host_.ShowRequestFailure(QStringLiteral("Препарат не проверен: справочник не получен с сервера."), *drug.failure);
}

QCoro::Task<> TDrugPage::DoseChanged()
{
    Session& session = host_.CurrentSession();
    if (!session.Client)
        co_return;
    const QString text = cbbLSDoz->currentText();
    const DoseChoice dose = co_await LookupDose(*session.Client, text);
    if (text != cbbLSDoz->currentText() || dose.cancelled())
        co_return; // another dose was chosen meanwhile
    cbbLSDoz->setProperty("tag", dose.doseId);
    SetFrameColor(cbbLSDoz, dose.found() ? ColourValid : ColourInvalid);
    if (dose.failed())
        host_.ShowRequestFailure(QStringLiteral("Дозировка не проверена: справочник не получен с сервера."), *dose.failure);
}

bool TDrugPage::ValidateDrugPanel()
{
    FirstInvalidControl.clear();
    const DrugPanelCheck check = CheckDrugPanel(kind_, Panel(), Clock::Today());
    for (const auto& [control, colour] : check.colours)
        SetFrameColor(ControlOf(control), colour);
    if (check.ok())
        return true;
    QPointer<QWidget> first = ControlOf(*check.firstInvalid);
    FirstInvalidControl = first->objectName();
    if (ShowModalForm(msgtError, QStringLiteral("Внимание"), kFillAll) == DialogAnswer::Closed && first)
        first->setFocus();
    return false;
}

QCoro::Task<bool> TDrugPage::WriteLastDate(const QDateTime& date)
{
    TSQLRecs patient;
    patient.ID = patient_;
    SetLastDate(kind_, patient, date);
    const QStringList fields{LastDateField(kind_)}; // (no braced list across a suspension)
    const RestResult written = co_await host_.CurrentSession().Client->Update(patient, fields);
    if (!written)
        host_.ShowRequestFailure(kind_ == DrugPageKind::Prescriptions
                                     ? QStringLiteral("Дата последнего назначения пациента не записана.")
                                     : QStringLiteral("Дата последней выписки пациента не записана."),
                                 written);
    if (written.ok)
        Q_EMIT patientDateWritten();
    co_return written.ok;
}

QCoro::Task<> TDrugPage::WriteEntry(bool add)
{
    Session& session = host_.CurrentSession();
    if (patient_ <= 0 || !session.Client)
        co_return;
    EnableEditDelete();
    if (!ValidateDrugPanel())
        co_return;
    if (!add && !HasEntries()) {
        ClearDrugPanel();
        co_return;
    }
    const int remembered = dgLS->row();
    TSQLRecsLS entry;
    entry.ID = add ? 0 : Table->RowID(remembered);
    if (!add && entry.ID <= 0)
        co_return;
    ReadDrugPanel(kind_, Panel(), entry);
    if (add)
        entry.Source = patient_;
    Counting acting(acting_);
    TPageHost::Busy busy(host_);
    const SavePlan<TSQLRecsLS> plan =
        co_await PlanEntrySave(*session.Client, kind_, shown_, entry, unansweredAdd_, ListedEntries());
    switch (plan.step) {
    case SaveStep::Failed:
        host_.ShowRequestFailure(QStringLiteral("Ошибка при сохранении записи."), plan.result);
        co_return;
    case SaveStep::Conflict: {
        const bool overwrite = co_await AskOverwrite(plan, remembered);
        if (!overwrite)
            co_return;
        break;
    }
    case SaveStep::AlreadyStored:
    case SaveStep::Write:
        break;
    }
    if (plan.step == SaveStep::AlreadyStored) {
        entry.ID = plan.record.ID; // the earlier add, whose answer was lost: not added twice
    } else {
        const bool sent = co_await SendEntry(entry);
        if (!sent)
            co_return; // what was typed stays in the panel, to save again
    }
    co_await ShowWritten(entry.ID, remembered, add);
}

QSet<TID> TDrugPage::ListedEntries() const
{
    QSet<TID> ids;
    for (int r = 1; Table && r <= Table->RowCount(); ++r)
        ids.insert(Table->RowID(r));
    return ids;
}

QCoro::Task<bool> TDrugPage::AskOverwrite(const SavePlan<TSQLRecsLS>& plan, int remembered)
{
    const TSQLRecsLS current = plan.record; // (the plan is the caller's: copied before any await)
    const DialogAnswer answer = ShowConfirmForm(
        QStringLiteral("Запись изменена"),
        QStringLiteral("Пока вы редактировали, эту запись изменили на другом рабочем месте.\n\r") +
            plan.differences.join(QStringLiteral("; ")) +
            QStringLiteral("\n\r«Сохранить» — записать ваши данные поверх. Закрыть — не сохранять: "
                           "в таблице текущие данные, ваши остаются в полях."),
        QStringLiteral("Сохранить"));
    if (answer == DialogAnswer::Confirmed)
        co_return true;
    // the grid shows the server's entry, the panel keeps what was typed; a second "Изменить"
    // then writes it over deliberately
    shown_ = current;
    const bool reloaded = co_await LoadDrugGrid(patient_);
    if (reloaded)
        SetRowQuietly(remembered);
    co_return false;
}

QCoro::Task<bool> TDrugPage::SendEntry(TSQLRecsLS& entry)
{
    TSQLRestClient& client = *host_.CurrentSession().Client;
    const bool add = entry.ID <= 0;
    // the new entry whole, in one request: no half-written entry if anything fails
    RestResult written;
    if (add)
        written = co_await client.Add(entry);
    else
        written = co_await client.Update(entry, DrugPanelFields(kind_));
    if (add)
        NoteAdd(unansweredAdd_, entry, written);
    if (!written)
        host_.ShowRequestFailure(QStringLiteral("Ошибка при сохранении записи."), written);
    co_return written.ok;
}

QCoro::Task<> TDrugPage::ShowWritten(TID id, int remembered, bool add)
{
    KeepPanel(true); // what the panel holds is saved, as the grid's entry
    // the grid as the server now holds it, the written entry selected, the panel as typed
    const bool loaded = co_await LoadDrugGrid(patient_);
    const int row = loaded ? dgLS->rowOfId(id) : 0;
    if (loaded)
        SetRowQuietly(row > 0 ? row : remembered);
    EnableEditDelete();
    if (loaded && row == 0 && !add) {
        // someone removed the entry meanwhile: the server changed nothing, nor does the patient
        ShowModalForm(msgtError, QStringLiteral("Ошибка!"),
                      QStringLiteral("Ошибка при сохранении записи\n\rЗапись не найдена на сервере."));
        co_return;
    }
    if (!loaded)
        co_return; // the entries are not known: the patient's date is left as it was
    // the patient's date follows the entries there are, whatever the date of this one
    const bool dated = co_await WriteLastDate(LatestEntryDate(*Table));
    if (dated)
        co_await host_.ReloadList(patient_, false); // the list's dates and colours follow
}

QCoro::Task<> TDrugPage::DeleteDrugEntry()
{
    Session& session = host_.CurrentSession();
    if (patient_ <= 0 || !session.Client)
        co_return;
    if (ShowModalForm(msgtButton, QStringLiteral("Удаление записи"),
                      QStringLiteral("Вы действительно хотите удалить выбранную запись?")) != DialogAnswer::Confirmed)
        co_return;
    const int remembered = dgLS->row();
    const TID id = HasEntries() ? Table->RowID(remembered) : 0;
    if (id <= 0)
        co_return;
    bool dated = false;
    {
        Counting acting(acting_);
        TPageHost::Busy busy(host_);
        const RestResult deleted = co_await session.Client->Delete(TSQLRecsLS::Info(), id);
        if (!deleted) {
            host_.ShowRequestFailure(QStringLiteral("Ошибка при удалении записи."), deleted);
            co_return;
        }
        const bool reloaded = co_await LoadDrugGrid(patient_);
        if (!reloaded)
            co_return;
        SetRowQuietly(qMin(remembered, Table->RowCount()));
        // the patient's date is the latest of the entries left (none left: no date)
        dated = co_await WriteLastDate(LatestEntryDate(*Table));
        dgLS->setFocus();
        EnableEditDelete();
    }
    // the panel shows the entry now selected, not the one deleted
    co_await ShowEntry();
    if (dated)
        co_await host_.ReloadList(patient_, false);
}

} // namespace ketrilon
