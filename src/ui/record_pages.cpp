// TRecordPages: building the record pages and the colours of their controls.
#include "ui/record_pages.h"

#include "client/session.h"

#include "ui/animation.h"
#include "record/checks.h"
#include "ui/date_edit.h"
#include "record/lookups.h"
#include "ui/message_dialog.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

namespace ketrilon {

using namespace RecordWidgets;

namespace {

// The group that opens the referral and the dispensary page: its date, the doctor (a picker with
// a button) and a diagnosis code edit with its description, in rows 0-2 of the group's grid.
// `place` ends the names of the date, the picker and the button ("MO", "KOD"), `diagnosis`
// names the code edit and its description ("DSPred": edtDSPred, lblDSPredInfo).
struct DoctorGroupTexts {
    // Both callers fill this by position and all five fields are strings, so a swapped order would
    // still compile and put the captions on the wrong controls.
    QString title, date, doctor, button, code;
};

// Only a handle to pass the new controls back: the widgets belong to `box` and, through it, to the
// parent. The callers copy the pointers they need into members and let the struct go.
struct DoctorGroup {
    QGroupBox* box;
    QGridLayout* grid;
    TDateEdit* date;
    QComboBox* doctor;
    QPushButton* button;
    QLineEdit* code;
    QLabel* info;
};

// Rows from 3 on stay free for the caller, which adds its own through `grid`; the referral page
// puts cbbPodtv in row 3. The two name parts must differ between the pages, as they make up the
// object names.
DoctorGroup doctorGroup(QWidget* parent, const DoctorGroupTexts& texts, const QByteArray& place,
                        const QByteArray& diagnosis)
{
    // The pointers start out uninitialised, so a field added to the struct has to be set here
    // before the return.
    DoctorGroup d;
    d.box = group(texts.title, parent);
    d.grid = new QGridLayout(d.box);
    // The joined name is a temporary: the pointer from constData() is good only until the end of
    // this statement and must not be kept in a variable.
    d.date = dateEdit(d.box, ("dedtDate" + place).constData());
    d.doctor = choice(d.box, ("cbbVrach" + place).constData());
    d.button = new QPushButton(texts.button, d.box);
    d.button->setProperty("Tag", 99);
    d.code = edit(d.box, ("edt" + diagnosis).constData(), 5, true);
    d.code->setMaximumWidth(90);
    d.code->setProperty("tag", -1);
    d.info = new QLabel(d.box);
    d.info->setObjectName(QString::fromLatin1("lbl" + diagnosis + "Info"));
    d.info->setWordWrap(true);
    d.grid->addWidget(caption(texts.date, d.box), 0, 0);
    d.grid->addWidget(d.date, 0, 1);
    d.grid->addWidget(caption(texts.doctor, d.box), 1, 0);
    auto* doctorRow = new QHBoxLayout;
    // The stretch of 1 gives the spare width to the picker, so the button keeps its natural size.
    doctorRow->addWidget(d.doctor, 1);
    doctorRow->addWidget(d.button);
    d.grid->addLayout(doctorRow, 1, 1);
    d.grid->addWidget(caption(texts.code, d.box), 2, 0);
    auto* codeRow = new QHBoxLayout;
    codeRow->addWidget(d.code);
    codeRow->addWidget(d.info, 1);
    d.grid->addLayout(codeRow, 2, 1);
    d.grid->setColumnStretch(1, 1);
    return d;
}

// Lays a page out: a scrolling white panel holding the groups.
QFrame* pagePanel(QWidget* page, const char* name)
{
    // A widget takes no second layout while it has one, so the old one goes before the QVBoxLayout
    // is made. Deleting a layout leaves the widgets it arranged alive; the loop below removes
    // those.
    delete page->layout();
    // Direct children only: deleting a child takes its descendants with it, and a recursive list
    // would still hold pointers to widgets already deleted.
    for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    // This vertical layout stays the page's own; the constructor relies on that when it inserts
    // lblMineInfo above the panel.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(page);
    panel->setObjectName(QLatin1String(name));
    SetPanelColor(panel, Qt::white);
    outer->addWidget(panel);
    return panel;
}

// The grid of a page's panel, with the pages' margins.
QGridLayout* panelGrid(QFrame* panel)
{
    // Passing the panel installs the grid on it, so this is to be called once for a panel that has
    // no layout yet.
    auto* l = new QGridLayout(panel);
    l->setContentsMargins(20, 14, 20, 14);
    return l;
}

} // namespace

namespace {

// The page has no parent here and stays a separate widget until it is placed in one. It is empty
// as well: the Build routines fill it later.
QWidget* recordPage(const char* name, const QString& caption)
{
    auto* w = new QWidget;
    w->setObjectName(QLatin1String(name));
    w->setWindowTitle(caption);
    SetPanelColor(w, Qt::white);
    return w;
}

} // namespace

// The six pages are created before any of them is filled, because a control may act on another
// page: the tick on the dispensary page shows or hides tsDataRez. BuildControlLists is not called
// from here; it reads the control pointers set by the Build routines and so can run only after
// this constructor.
TRecordPages::TRecordPages(TPageHost& host, QObject* parent) : QObject(parent), host_(host)
{
    tsDataPat = recordPage("tsDataPat", QStringLiteral("Общие сведения"));
    tsDataMO = recordPage("tsDataMO", QStringLiteral("Сведения МО"));
    tsDataKOD = recordPage("tsDataKOD", QStringLiteral("Сведения ОД"));
    tsDataRez = recordPage("tsDataRez", QStringLiteral("Результат лечения"));
    tsDataNazn = new TDrugPage(host, DrugPageKind::Prescriptions);
    tsDataVipis = new TDrugPage(host, DrugPageKind::Dispensings);
    // the drug pages' own writes to the patient are no other workstation's change
    for (TDrugPage* page : {tsDataNazn, tsDataVipis})
        connect(page, &TDrugPage::patientDateWritten, this, [this] { ownDrugWrites_ = true; });
    BuildPatientPage();
    BuildReferralPage();
    BuildDispensaryPage();
    BuildResultPage();
    // Made after BuildPatientPage on purpose: pagePanel deletes all direct children of the page,
    // and this label is one of them.
    lblMineInfo = new QLabel(tsDataPat);
    lblMineInfo->setObjectName(QStringLiteral("lblMineInfo"));
    lblMineInfo->setWordWrap(true);
    lblMineInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblMineInfo->setFont(pixelFont(QStringLiteral("Tahoma"), 15));
    lblMineInfo->setStyleSheet(QStringLiteral("QLabel { background: #FFF4C0; border: 1px solid #E0B000; padding: 6px; }"));
    lblMineInfo->hide();
    // Index 0 puts the label above pnlCommon, outside the panel, so that it takes no row of the
    // panel's grid. While hidden it takes no room.
    if (auto* l = qobject_cast<QBoxLayout*>(tsDataPat->layout()))
        l->insertWidget(0, lblMineInfo);
}

// An empty list hides the label, so the same call shows the entries and clears them away.
// Otherwise each difference gets a line of its own under the heading: two differences make two
// lines below it.
void TRecordPages::ShowOwnEntries(const QStringList& differences)
{
    lblMineInfo->setText(QStringLiteral("Запись изменена на другом рабочем месте. На страницах — текущие данные; "
                                        "ваши несохраненные значения:\n") +
                         differences.join(QLatin1Char('\n')));
    lblMineInfo->setVisible(!differences.isEmpty());
}

// The panel's grid has the MO and the status side by side in row 0, the patient across both
// columns in row 1 and the address in row 2.
void TRecordPages::BuildPatientPage()
{
    pnlCommon = pagePanel(tsDataPat, "pnlCommon");
    auto* l = panelGrid(pnlCommon);
    l->setHorizontalSpacing(16);

    auto* gbMO = group(QStringLiteral("Медицинская организация"), pnlCommon);
    auto* gm = new QHBoxLayout(gbMO);
    cbbMO = choice(gbMO, "cbbMO");
    // `activated` comes only from the user's choice, not from setCurrentIndex, so code that sets
    // the picker has to load the matching doctors itself.
    connect(cbbMO, &QComboBox::activated, this, [this] {
        const qint64 mo = cbbMO->currentData().toLongLong();
        // An entry without data reads as 0, and then the doctors of the session's own MO are
        // loaded; an entry with 12 loads those of MO 12.
        host_.Run(LoadReferringDoctors(mo > 0 ? mo : host_.CurrentSession().CurrentMO));
    });
    gm->addWidget(cbbMO);
    l->addWidget(gbMO, 0, 0);

    auto* gbStatus = group(QStringLiteral("Статус больного"), pnlCommon);
    auto* gs = new QHBoxLayout(gbStatus);
    btnStatusLech = toggle(QStringLiteral("Находится на лечении"), "btnStatusLech", gbStatus);
    btnStatusOtkaz = toggle(QStringLiteral("Отказ от лечения"), "btnStatusOtkaz", gbStatus);
    btnStatusUmer = toggle(QStringLiteral("Умер"), "btnStatusUmer", gbStatus);
    statusGroup = new QButtonGroup(this);
    // In an exclusive group a click on the pressed button does not release it. With one button
    // checked below, there is a status from the start.
    statusGroup->setExclusive(true);
    for (QPushButton* b : {btnStatusLech, btnStatusOtkaz, btnStatusUmer}) {
        statusGroup->addButton(b);
        gs->addWidget(b);
    }
    btnStatusLech->setChecked(true);
    l->addWidget(gbStatus, 0, 1);

    auto* gbPerson = group(QStringLiteral("Пациент"), pnlCommon);
    auto* gp = new QGridLayout(gbPerson);
    cbbFam = nameSuggestions(gbPerson, "cbbFam");
    cbbIm = nameSuggestions(gbPerson, "cbbIm");
    cbbOt = nameSuggestions(gbPerson, "cbbOt");
    dedtDr = dateEdit(gbPerson, "dedtDr");
    btnSexW = toggle(QStringLiteral("Ж"), "btnSexW", gbPerson);
    btnSexM = toggle(QStringLiteral("М"), "btnSexM", gbPerson);
    // The two sex buttons are in no button group, unlike the status; a click on either goes
    // through SetSex.
    connect(btnSexW, &QPushButton::clicked, this, [this] { SetSex(QStringLiteral("Ж")); });
    connect(btnSexM, &QPushButton::clicked, this, [this] { SetSex(QStringLiteral("М")); });
    edtSS = edit(gbPerson, "edtSS", 16, false);
    edtSS->setPlaceholderText(QStringLiteral("000-000-000 00"));
    edtPolis = edit(gbPerson, "edtPolis", 16, false);
    int row = 0;
    // `col` counts pairs of caption and control, not grid columns: 0 fills columns 0 and 1, 1
    // fills columns 2 and 3. `row` is captured by reference, so each ++row below moves the calls
    // that follow.
    auto add = [&](const QString& text, QWidget* control, int col) {
        gp->addWidget(caption(text, gbPerson), row, col * 2);
        gp->addWidget(control, row, col * 2 + 1);
    };
    add(QStringLiteral("Фамилия"), cbbFam, 0);
    add(QStringLiteral("СНИЛС"), edtSS, 1);
    ++row;
    add(QStringLiteral("Имя"), cbbIm, 0);
    add(QStringLiteral("Полис"), edtPolis, 1);
    ++row;
    add(QStringLiteral("Отчество"), cbbOt, 0);
    // `add` takes a single widget, so the pair of buttons is laid out by hand in columns 2 and 3,
    // where `add` with 1 would have put it.
    auto* sexRow = new QHBoxLayout;
    sexRow->addWidget(btnSexW);
    sexRow->addWidget(btnSexM);
    sexRow->addStretch(1);
    gp->addWidget(caption(QStringLiteral("Пол"), gbPerson), row, 2);
    gp->addLayout(sexRow, row, 3);
    ++row;
    add(QStringLiteral("Дата рожд."), dedtDr, 0);
    gp->setColumnStretch(1, 1);
    gp->setColumnStretch(3, 1);
    l->addWidget(gbPerson, 1, 0, 1, 2);

    l->addWidget(BuildAddressGroup(pnlCommon), 2, 0, 1, 2);
    // Row 3 is empty and takes all the spare height, which keeps the groups together at the top.
    l->setRowStretch(3, 1);
    l->setColumnStretch(0, 1);
    l->setColumnStretch(1, 1);

    // Sends the key presses of this edit through eventFilter, which puts the digits in place as
    // they are typed.
    edtSS->installEventFilter(this);
    // the policy is checked by no rule, but framed and lettered as its neighbours
    SetFrameColor(edtPolis, ColourNeutral);
    SetPatientTabOrder();
}

// Reads every control of the page, the address included, so it has to run after BuildAddressGroup.
// A new control on the page belongs in this list at its place.
void TRecordPages::SetPatientTabOrder()
{
    // Tab follows the page as it is read: the patient's column, then the numbers and the sex
    // beside it, then the address
    const QList<QWidget*> order = {cbbMO,  btnStatusLech, btnStatusOtkaz, btnStatusUmer, cbbFam,      cbbIm,
                                   cbbOt,  dedtDr,        edtSS,          edtPolis,      btnSexW,     btnSexM,
                                   cbbRegion, cbbLocality, cbbStreet,     edtHouse,      edtFlat};
    // setTabOrder links only two widgets, so the chain is made pair by pair from the front: 17
    // controls give 16 links. Each link starts from the widget placed last.
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Sets the address members but does not place the group; the caller puts the returned widget into
// its grid.
QWidget* TRecordPages::BuildAddressGroup(QWidget* parent)
{
    auto* gbAddress = group(QStringLiteral("Адрес"), parent);
    auto* ga = new QGridLayout(gbAddress);
    cbbRegion = suggestions(gbAddress, "cbbRegion");
    cbbLocality = suggestions(gbAddress, "cbbLocality");
    cbbStreet = suggestions(gbAddress, "cbbStreet");
    edtHouse = edit(gbAddress, "edtHouse", 0, false);
    edtFlat = edit(gbAddress, "edtFlat", 0, false);
    ga->addWidget(caption(QStringLiteral("Район"), gbAddress), 0, 0);
    ga->addWidget(cbbRegion, 0, 1);
    ga->addWidget(caption(QStringLiteral("Населенный пункт"), gbAddress), 0, 2);
    ga->addWidget(cbbLocality, 0, 3);
    ga->addWidget(caption(QStringLiteral("Улица"), gbAddress), 1, 0);
    ga->addWidget(cbbStreet, 1, 1);
    // House and flat share one layout across columns 2 and 3, so the grid keeps four columns in
    // both rows.
    auto* houseRow = new QHBoxLayout;
    houseRow->addWidget(caption(QStringLiteral("Дом"), gbAddress));
    houseRow->addWidget(edtHouse);
    houseRow->addWidget(caption(QStringLiteral("Квартира"), gbAddress));
    houseRow->addWidget(edtFlat);
    ga->addLayout(houseRow, 1, 2, 1, 2);
    ga->setColumnStretch(1, 1);
    ga->setColumnStretch(3, 1);
    return gbAddress;
}

// The group from doctorGroup fills the top row over both columns; the examinations and the comment
// stand side by side below it. The returned pointers are copied into members, through which the
// other routines reach the controls.
void TRecordPages::BuildReferralPage()
{
    pnlObsl = pagePanel(tsDataMO, "pnlObsl");
    auto* l = panelGrid(pnlObsl);
    const DoctorGroup ref = doctorGroup(pnlObsl,
                                        {QStringLiteral("Направление в ООД"), QStringLiteral("Дата направления"),
                                         QStringLiteral("Направивший врач"), QStringLiteral("Справочник"),
                                         QStringLiteral("Предположительный диагноз, МКБ-10")},
                                        "MO", "DSPred");
    dedtDateMO = ref.date;
    cbbVrachMO = ref.doctor;
    ref.button->setEnabled(false);
    edtDSPred = ref.code;
    lblDSPredInfo = ref.info;
    cbbPodtv = choice(ref.box, "cbbPodtv");
    ref.grid->addWidget(caption(QStringLiteral("Как подтвержден диагноз"), ref.box), 3, 0);
    ref.grid->addWidget(cbbPodtv, 3, 1);
    l->addWidget(ref.box, 0, 0, 1, 2);

    auto* gbExam = group(QStringLiteral("Обследования"), pnlObsl);
    auto* ge = new QGridLayout(gbExam);
    dedtObslRG = dateEdit(gbExam, "dedtObslRG");
    dedtObslUzi = dateEdit(gbExam, "dedtObslUzi");
    dedtObslFGDS = dateEdit(gbExam, "dedtObslFGDS");
    dedtObslKalon = dateEdit(gbExam, "dedtObslKalon");
    dedtObslFLG = dateEdit(gbExam, "dedtObslFLG");
    // The order of this list is the order of the rows on the page: dedtObslRG gets row 0,
    // dedtObslFLG row 4.
    const QList<QPair<QString, TDateEdit*>> exams = {
        {QStringLiteral("Рентгенография"), dedtObslRG}, {QStringLiteral("УЗИ"), dedtObslUzi},
        {QStringLiteral("ФГДС"), dedtObslFGDS},         {QStringLiteral("Колоноскопия"), dedtObslKalon},
        {QStringLiteral("Флюорография"), dedtObslFLG}};
    int r = 0;
    for (const auto& [text, control] : exams) {
        ge->addWidget(caption(text, gbExam), r, 0);
        ge->addWidget(control, r, 1);
        ++r;
    }
    l->addWidget(gbExam, 1, 0);
    auto* gbComment = group(QStringLiteral("Комментарий"), pnlObsl);
    SetPanelColor(gbComment, QColor(192, 220, 192));
    auto* gc = new QVBoxLayout(gbComment);
    mCommentMO = memo(gbComment, "mCommentMO");
    gc->addWidget(mCommentMO);
    l->addWidget(gbComment, 1, 1);
    l->setColumnStretch(1, 1);
    l->setRowStretch(2, 1);

    edtDSPred->installEventFilter(this);
    // `textChanged` also comes when code sets the text, so filling the page or a correction made
    // by eventFilter starts a look-up just as typing does. Setting the same text again starts
    // none.
    connect(edtDSPred, &QLineEdit::textChanged, this, [this] { host_.Run(LookupDiagnosis(edtDSPred, lblDSPredInfo)); });
}

// Built like the referral page from doctorGroup, with the other name parts. Rows 1 to 3 of the
// panel hold the treatment and stage panel, the comment and the red strip with the tick.
void TRecordPages::BuildDispensaryPage()
{
    pnlKODInfo = pagePanel(tsDataKOD, "pnlKODInfo");
    auto* l = panelGrid(pnlKODInfo);
    const DoctorGroup visit = doctorGroup(pnlKODInfo,
                                          {QStringLiteral("Явка в онкологический диспансер"), QStringLiteral("Дата явки"),
                                           QStringLiteral("Принявший врач   "), QStringLiteral("Выбрать"),
                                           QStringLiteral("Окончательный диагноз, МКБ-10")},
                                          "KOD", "DSOkon");
    dedtDateKOD = visit.date;
    cbbVrachKOD = visit.doctor;
    edtDSOkon = visit.code;
    lblDSOkonInfo = visit.info;
    l->addWidget(visit.box, 0, 0, 1, 2);

    pnlNapravStad = new QFrame(pnlKODInfo);
    pnlNapravStad->setObjectName(QStringLiteral("pnlNapravStad"));
    auto* ns = new QGridLayout(pnlNapravStad);
    ns->setContentsMargins(0, 0, 0, 0);
    auto* gbNaprav = group(QStringLiteral("Направлен на лечение"), pnlNapravStad);
    auto* gn = new QVBoxLayout(gbNaprav);
    cbbNaprav = choice(gbNaprav, "cbbNaprav");
    gn->addWidget(cbbNaprav);
    ns->addWidget(gbNaprav, 0, 0);
    auto* gbStad = group(QStringLiteral("Стадия"), pnlNapravStad);
    gbStad->setToolTip(QStringLiteral("Согластно системе TNM \nT от 1 до 4, N от 1 до 3, M от 0 до 1"));
    auto* gst = new QHBoxLayout(gbStad);
    edtStad = edit(gbStad, "edtStad", 6, true);
    gst->addWidget(edtStad);
    gst->addWidget(caption(QStringLiteral("Согластно системе TNM \nT от 1 до 4, N от 1 до 3, M от 0 до 1"), gbStad), 1);
    ns->addWidget(gbStad, 0, 1);
    // Hidden explicitly, so showing the page does not bring it up; it needs a call of its own.
    // Until then its grid row takes no height.
    pnlNapravStad->hide();
    l->addWidget(pnlNapravStad, 1, 0, 1, 2);

    auto* gbComment = group(QStringLiteral("Комментарий"), pnlKODInfo);
    SetPanelColor(gbComment, QColor(192, 220, 192));
    auto* gc = new QVBoxLayout(gbComment);
    mCommentKOD = memo(gbComment, "mCommentKOD");
    gc->addWidget(mCommentKOD);
    l->addWidget(gbComment, 2, 0, 1, 2);
    auto* pnlDontPass = new QFrame(pnlKODInfo);
    pnlDontPass->setObjectName(QStringLiteral("pnlDontPass"));
    SetPanelColor(pnlDontPass, Qt::red);
    auto* dp = new QHBoxLayout(pnlDontPass);
    cbLechEnd = new QCheckBox(QStringLiteral("Лечение окончено"), pnlDontPass);
    cbLechEnd->setObjectName(QStringLiteral("cbLechEnd"));
    cbLechEnd->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    dp->addWidget(cbLechEnd);
    l->addWidget(pnlDontPass, 3, 0, 1, 2);
    l->setRowStretch(2, 1);

    edtDSOkon->installEventFilter(this);
    // For the stage the filter only switches the keyboard layout on focus; its key presses go to
    // the edit unchanged.
    edtStad->installEventFilter(this);
    connect(edtDSOkon, &QLineEdit::textChanged, this, [this] { host_.Run(LookupDiagnosis(edtDSOkon, lblDSOkonInfo)); });
    // `toggled` reports a change of the tick by the user or by code, but nothing when the same
    // state is set again. Code that must have the result page in a known state can't rely on
    // setChecked alone. The tick decides only whether the page is visible; `enabled` is passed as
    // false either way.
    connect(cbLechEnd, &QCheckBox::toggled, this, [this](bool ended) { SetPageStates({tsDataRez}, false, ended); });
}

// The only page whose panel is kept in no member; later code reaches it through the controls.
void TRecordPages::BuildResultPage()
{
    auto* panel = pagePanel(tsDataRez, "pnlRez");
    auto* l = panelGrid(panel);
    auto* gb = group(QStringLiteral("Результат лечения"), panel);
    auto* g = new QGridLayout(gb);
    dedtDateKODOkon = dateEdit(gb, "dedtDateKODOkon");
    cbbLechMesto = choice(gb, "cbbLechMesto");
    cbbLechHar = choice(gb, "cbbLechHar");
    cbbLechMetod = choice(gb, "cbbLechMetod");
    cbbLechMesto->addItems(LechMestoItems());
    cbbLechHar->addItems(LechHarItems());
    cbbLechMetod->addItems(LechMetodItems());
    g->addWidget(caption(QStringLiteral("Дата окончания"), gb), 0, 0);
    g->addWidget(dedtDateKODOkon, 0, 1);
    g->addWidget(caption(QStringLiteral("Характер лечения"), gb), 1, 0);
    g->addWidget(cbbLechMesto, 1, 1);
    g->addWidget(caption(QStringLiteral("Место лечения"), gb), 2, 0);
    g->addWidget(cbbLechHar, 2, 1);
    g->addWidget(caption(QStringLiteral("Методы лечения"), gb), 3, 0);
    g->addWidget(cbbLechMetod, 3, 1);
    g->setColumnStretch(1, 1);
    l->addWidget(gb, 0, 0);
    auto* gbRek = group(QStringLiteral("Рекомендации по дальнейшему ведению"), panel);
    auto* gr = new QVBoxLayout(gbRek);
    mRekomend = memo(gbRek, "mRekomend");
    gr->addWidget(mRekomend);
    l->addWidget(gbRek, 1, 0);
    l->setRowStretch(1, 1);
}

void TRecordPages::BuildControlLists()
{
    // Assigned first and then extended, so a second call builds the lists anew instead of doubling
    // them. Of the two drug pages only tsDataVipis adds controls.
    RequiredControls = {cbbFam, cbbIm, cbbOt, dedtDr, cbbRegion, cbbLocality, dedtDateMO, cbbVrachMO, edtDSPred, cbbPodtv};
    RequiredControls += tsDataVipis->RequiredControls();
    OptionalControls = {edtSS, cbbStreet, edtHouse, edtFlat, dedtObslRG, dedtObslKalon, dedtObslFLG, dedtObslUzi, dedtObslFGDS, mCommentMO};
    OptionalControls += tsDataVipis->OptionalControls();
    // Colouring comes last, when the drug page's controls are in the lists too; a control added
    // afterwards would keep its old colours.
    SetControlColors(RequiredControls, ColourRequired);
    SetFrameColors(OptionalControls, ColourNeutral);
    SetFrameColors(RequiredControls, ColourNeutral);
}

// Returning true swallows the event, false lets the edit handle it as usual. A typed character is
// therefore checked, inserted here and swallowed, while keys that edit or navigate are passed on.
bool TRecordPages::eventFilter(QObject* watched, QEvent* event)
{
    auto* e = qobject_cast<QLineEdit*>(watched);
    if (e && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
        (e == edtDSPred || e == edtDSOkon || e == edtStad)) {
        // codes are typed in the English layout, everything else in the Russian one
        KeyboardLayoutCaption(event->type() == QEvent::FocusIn ? 1033 : 1049);
    }
    // Focus events end here too: after the layout switch they still go on to the base class, and
    // the edit gets its focus as usual.
    if (!e || event->type() != QEvent::KeyPress || (e != edtSS && e != edtDSPred && e != edtDSOkon))
        return QObject::eventFilter(watched, event);
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false; // Ctrl+A, Ctrl+C and the like: the edit's own
    // The key filters take one character, so the editing keys are turned into their control codes:
    // 8, 9 and 13. Everything else is taken from the text of the event, which follows the keyboard
    // layout and Shift.
    QChar key;
    if (k->key() == Qt::Key_Backspace)
        key = QChar(8);
    else if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)
        key = QChar(9);
    else if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
        key = QChar(13);
    else if (!k->text().isEmpty() && k->text()[0].isPrint())
        key = k->text()[0];
    else
        return false; // arrows, Delete, Home...: the edit's own keys
    // Only a digit goes this way; Backspace or any other key over a selection is handled by
    // FilterSnilsKey below.
    if (e == edtSS && e->hasSelectedText() && key.isDigit()) {
        // typing over a selection replaces it, as in every edit
        const KeyOutcome o = TypeOverSnils(key, e->text(), e->selectionStart(), int(e->selectedText().size()));
        e->setText(o.text);
        e->setCursorPosition(o.caret);
        return true;
    }
    // The diagnosis filter gets the letter already in upper case, so a typed "c" is judged as "C",
    // and it is told the length of the selection that the letter would replace.
    const KeyOutcome o = e == edtSS ? FilterSnilsKey(key, e->text(), e->cursorPosition())
                                    : FilterDiagnosisKey(key.toUpper(), e->text(), e->cursorPosition(), int(e->selectedText().size()));
    // Text is set only when the filter changed it: setText drops the selection and the undo
    // history, moves the cursor to the end and sets off the diagnosis look-up. The caret is
    // therefore put back right after it.
    if (o.text != e->text()) {
        e->setText(o.text);
        e->setCursorPosition(o.caret);
    }
    // A refused key ends here, but a text the filter changed has already been written above.
    if (!o.pass)
        return true;
    // The test is on the key the filter returned, not the one pressed. A Backspace let through
    // still deletes its character in the edit, on top of any change made above.
    if (o.key.unicode() < 32)
        return false; // Backspace, Tab, Enter go on to the edit and the window
    // insert() replaces a selection that is still there and otherwise writes at the cursor, which
    // is why the caret had to be set first. The event is then swallowed, or the edit would type
    // the character a second time.
    e->insert(e == edtSS ? QString(o.key) : QString(o.key).toUpper());
    return true;
}

} // namespace ketrilon
