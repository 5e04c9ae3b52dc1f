// TDoctorsPage: the doctor directory.
#include "ui/doctors_page.h"

#include "client/session.h"
#include "ui/message_dialog.h"
#include "ui/register_grid.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ketrilon {

namespace {

// An editable list: a value can be picked or typed, and NoInsert keeps typed text out of the list.
// The line edit exists only after setEditable(true), so the length limit and the upper-case rule
// must follow it. A maxLength of 0 sets no limit here, as for the speciality.
QComboBox* namePicker(QWidget* parent, const char* name, int maxLength)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMinimumWidth(260);
    if (maxLength > 0)
        c->lineEdit()->setMaxLength(maxLength);
    ForceUpperCase(c->lineEdit());
    return c;
}

// The order is that of the grid's columns: LoadDoctors looks a title up by column number and hides
// columns 0 and 1, the ID and the MO. A column moved or added must be changed in both places.
QStringList doctorTitles()
{
    return {QStringLiteral("ID"), QStringLiteral("МО"), QStringLiteral("Фамилия"), QStringLiteral("Имя"),
            QStringLiteral("Отчество"), QStringLiteral("Специальность")};
}

} // namespace

TDoctorsPage::TDoctorsPage(TPageHost& host) : TPage(host, "tsHelper", QStringLiteral("Врачи"))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    btnAddVrach = BarButton(QStringLiteral("Добавить"), "btnAddVrach", this);
    btnEditVrach = BarButton(QStringLiteral("Изменить"), "btnEditVrach", this);
    btnDelVrach = BarButton(QStringLiteral("Удалить"), "btnDelVrach", this);
    // Correcting needs a selected doctor; dgVrachClick enables the button once the grid has one.
    btnEditVrach->setEnabled(false);
    // a doctor named on patients' records stays: deleting would leave them naming nobody
    btnDelVrach->setEnabled(false);
    btnDelVrach->setToolTip(QStringLiteral("Врач, указанный в записях пациентов, не удаляется"));
    for (QPushButton* b : {btnAddVrach, btnEditVrach, btnDelVrach}) {
        b->setProperty("Tag", int(TPageHost::Action::None));
        bar->addWidget(b);
    }
    bar->addStretch(1);
    l->addLayout(bar);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(8, 0, 8, 8);
    dgVrach = new TDrawGrid(this);
    dgVrach->setObjectName(QStringLiteral("dgVrach"));
    body->addWidget(dgVrach, 3);
    gbVrach = new QGroupBox(QStringLiteral("Сведения о враче"), this);
    gbVrach->setObjectName(QStringLiteral("gbVrach"));
    gbVrach->setFont(pixelFont(QStringLiteral("Tahoma"), 17));
    auto* g = new QGridLayout(gbVrach);
    cbbVrachFam = namePicker(gbVrach, "cbbVrachFam", 28);
    cbbVrachIm = namePicker(gbVrach, "cbbVrachIm", 28);
    cbbVrachOt = namePicker(gbVrach, "cbbVrachOt", 28);
    cbbVrachSpec = namePicker(gbVrach, "cbbVrachSpec", 0);
    const QList<QPair<QString, QComboBox*>> rows = {{QStringLiteral("Фамилия"), cbbVrachFam},
                                                    {QStringLiteral("Имя"), cbbVrachIm},
                                                    {QStringLiteral("Отчество"), cbbVrachOt},
                                                    {QStringLiteral("Специальность"), cbbVrachSpec}};
    int row = 0;
    for (const auto& [caption, combo] : rows) {
        g->addWidget(new QLabel(caption, gbVrach), row, 0);
        g->addWidget(combo, row, 1);
        ++row;
    }
    // The row after the last picker takes the spare height, so the pickers stay together at the
    // top of the group.
    g->setRowStretch(row, 1);
    body->addWidget(gbVrach, 2);
    l->addLayout(body, 1);

    connect(btnAddVrach, &QPushButton::clicked, this, &TDoctorsPage::btnAddVrachClick);
    connect(btnEditVrach, &QPushButton::clicked, this, &TDoctorsPage::btnEditVrachClick);
    connect(dgVrach, &TDrawGrid::rowChanged, this, [this] { dgVrachClick(); });
}

// The delete button is left out because it stays disabled whether or not a request is running.
QList<QWidget*> TDoctorsPage::BusyControls() const
{
    return {btnAddVrach, btnEditVrach};
}

// Without a client or a table in the answer it returns false before touching anything, so the
// grid, doctors_ and the fields stay as they were. Otherwise all of them are replaced from the one
// answer, and `select` names the doctor to put the cursor on.
QCoro::Task<bool> TDoctorsPage::LoadDoctors(TID select)
{
    Session& session = host_.CurrentSession();
    if (!session.Client)
        co_return false;
    DoctorList list;
    {
        // The busy state covers the request alone. It has to end before dgVrachClick below, which
        // leaves the edit button disabled while the host is busy.
        TPageHost::Busy busy(host_);
        list = co_await ListDoctors(*session.Client, session.CurrentMO);
    }
    if (!list.table) {
        host_.ShowRequestFailure(QStringLiteral("Справочник врачей не получен с сервера."), list.result);
        co_return false;
    }
    // Set before the row is chosen: dgVrachClick checks the row against doctors_ and takes the ID
    // from the grid's table, so the two must come from the same answer.
    doctors_ = list.doctors;
    const QStringList titles = doctorTitles();
    // The titles are captured by value because the model keeps using the function after this
    // coroutine has ended. A column beyond the list gets an empty title.
    dgVrach->tableModel()->setTitles([titles](int column) { return column < titles.size() ? titles[column] : QString(); });
    // the ID and the MO are the directory's own: hidden, sized as small as a column gets
    dgVrach->bind(std::shared_ptr<TSQLTable>(std::move(list.table)),
                  {{QStringLiteral("ID"), ColumnKind::Integer, 1}, {QStringLiteral("MO"), ColumnKind::Integer, 1}});
    dgVrach->setColumnHidden(0, true);
    dgVrach->setColumnHidden(1, true);
    dgVrach->horizontalHeader()->setStretchLastSection(true); // their share goes to the speciality
    // Grid rows count from 1, so 0 stands for no row: with no ID asked for, or one that is not in
    // the list, the cursor goes to row 1.
    const int selected = select ? dgVrach->rowOfId(select) : 0;
    dgVrach->setRow(selected ? selected : 1);
    FillPickers();
    // Called outright, since the row number may be the same as before the reload while the doctor
    // on it is another. It follows FillPickers so that the selected doctor's values are what the
    // fields finally show.
    dgVrachClick();
    co_return true;
}

void TDoctorsPage::FillPickers()
{
    QStringList fam, im, ot, spec;
    for (const Doctor& d : std::as_const(doctors_)) {
        fam << d.fam;
        im << d.im;
        ot << d.ot;
        spec << d.spec;
    }
    // the distinct values given, each list keeping what is typed in it
    for (auto [c, items] : {std::pair{cbbVrachFam, fam}, {cbbVrachIm, im}, {cbbVrachOt, ot}, {cbbVrachSpec, spec}}) {
        // A doctor without, say, a patronymic would otherwise put an empty line into that list.
        items.removeAll(QString());
        FillSorted(c, items);
    }
}

// Copies the selected doctor into the fields, replacing whatever was typed there. When no row is
// selected, as in an empty directory, the fields keep their text and only the edit button is
// disabled.
void TDoctorsPage::dgVrachClick()
{
    const int row = dgVrach->row();
    const bool any = row >= 1 && row <= doctors_.size();
    // After sorting, row 1 may hold ID 7 while doctors_ begins with ID 3, so the row number serves
    // only for the range check and never as an index into doctors_.
    if (any) {
        // the grid may have been sorted by a title: find the doctor by the row's ID
        const TID id = dgVrach->tableModel()->table()->RowID(row);
        for (const Doctor& d : std::as_const(doctors_))
            if (d.id == id) {
                cbbVrachFam->setEditText(d.fam);
                cbbVrachIm->setEditText(d.im);
                cbbVrachOt->setEditText(d.ot);
                cbbVrachSpec->setEditText(d.spec);
            }
    }
    btnEditVrach->setEnabled(any && !host_.IsBusy());
}

// Takes the ID from the selected row but the values from the fields, which may differ from that
// row by now. The MO is the session's current one, not read from the grid. The texts are passed on
// as they stand, with no check here.
Doctor TDoctorsPage::EnteredDoctor() const
{
    Doctor d;
    const int row = dgVrach->row();
    if (row >= 1 && row <= doctors_.size())
        d.id = dgVrach->tableModel()->table()->RowID(row);
    d.mo = host_.CurrentSession().CurrentMO;
    d.fam = cbbVrachFam->currentText();
    d.im = cbbVrachIm->currentText();
    d.ot = cbbVrachOt->currentText();
    d.spec = cbbVrachSpec->currentText();
    return d;
}

void TDoctorsPage::btnAddVrachClick()
{
    Doctor entered = EnteredDoctor();
    // EnteredDoctor carries the selected row's ID; a new doctor must not go out under it.
    entered.id = 0;
    FollowWrite(AddDoctor(host_.CurrentSession(), entered), QStringLiteral("Врач не добавлен."), 0);
}

void TDoctorsPage::btnEditVrachClick()
{
    const Doctor entered = EnteredDoctor();
    // No row is selected, so there is no doctor to correct.
    if (entered.id == 0)
        return;
    // The ID goes along as `written`, so the cursor returns to the corrected doctor even when the
    // answer names none.
    FollowWrite(CorrectDoctor(host_.CurrentSession(), entered), QStringLiteral("Сведения о враче не изменены."), entered.id);
}

// The writes go through a service session of their own, which the window's cancel does not
// reach: they are handed over (TPageHost::Hand) and the page follows their answer.
void TDoctorsPage::FollowWrite(QCoro::Task<DoctorWrite> write, const QString& refused, TID written)
{
    // The answer comes after this method has returned, so `refused` and `written` are captured by
    // value.
    host_.Hand(std::move(write), this, [this, refused, written](const DoctorWrite& answer) {
        if (!answer.done()) {
            // what was typed stays in the group, to correct and try again
            ShowModalForm(msgtError, QStringLiteral("Ошибка!"), refused + QStringLiteral("\n\r") + answer.message);
            return;
        }
        // This outcome is told to the user but does not stop the flow: the directory is still read
        // again, and the cursor goes to the doctor the answer names, if it names one.
        if (answer.outcome == DoctorOutcome::AlreadyPresent)
            ShowModalForm(msgtError, QStringLiteral("Внимание"), QStringLiteral("Такой врач уже есть в справочнике."));
        // The answer's ID comes first: with 12 in the answer and 7 in `written` doctor 12 is
        // selected, with 0 in the answer doctor 7. An add whose answer has no ID passes 0, which
        // selects the first row.
        host_.Run(LoadDoctors(answer.id ? answer.id : written));
    });
}

} // namespace ketrilon
