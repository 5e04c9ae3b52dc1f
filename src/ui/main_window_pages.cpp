// TfrmMain: the settings, about, help, information, statistics, export, doctor and record pages.
#include "ui/main_window.h"
#include "ui/widgets.h"

#include "ui/animation.h"
#include "client/session.h"
#include "ui/frames.h"
#include "ui/register_grid.h"
#include "register/register_list.h"
#include "ui/ui_colours.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>

namespace {

// Makes a Tahoma label px pixels high, 19 unless the caller asks for another size. The parent
// passed in owns the label, so a caller may drop the pointer once the label is in a layout.
QLabel* label(const QString& text, QWidget* parent, int px = 19)
{
    auto* l = new QLabel(text, parent);
    l->setFont(pixelFont(QStringLiteral("Tahoma"), px));
    return l;
}

} // namespace

// Keeps the help text as a list with one entry per paragraph or list item. An empty QString()
// entry stands for a blank line between sections, so sections can be moved or added without
// touching any separators.
QString HelpText()
{
    const QStringList lines = {
        QStringLiteral("Измененение женской фамилии на мужскую (если при вводе фамилии у вас автоматически проставляется женская фамилия): нажмите клавишу \"стрелка влево\", затем клавишу Del, продолжите ввод других полей."),
        QString(),
        QStringLiteral("Использования поиска - начните вводить фамилию или номер в списке."),
        QStringLiteral("Поиск по ФИО идет путем написания через пробел, к примеру написав \"ИВА ПЕТ СЕР\" автоматически найдется первая запись удовлетворяющаю условаия (например ИВАНОВ ПЕТР СЕРГЕЕВИЧ)"),
        QString(),
        QStringLiteral("Горячие клавиши:"),
        QStringLiteral("  Esc - отмена, скрыть меню и поиск"),
        QStringLiteral("  Enter - сохранить"),
        QStringLiteral("  F1 - Помощь"),
        QStringLiteral("  Tab / Shift+Tab - перемещение к следующему полю / возврат"),
        QStringLiteral("  стрелка влево / вправо - перемещением между вкладками в фокусе"),
        QString(),
        QStringLiteral("Обязательные для заполнения поля подсвечены голубым фоном."),
        QStringLiteral("При сохранении правильно заполненные поля обрамляются зеленым цветом, а неправильно красным."),
        QString(),
        QStringLiteral("В списке красным выделяется подозрение на заболевание, зеленым отмечено что произведен лабанализ, фиолетовый что заболевание подтверждено лабанализом."),
        QString(),
        QStringLiteral("Смысл \"Лабораторного анализа\" и \"Обнаружено заболевание\""),
        QStringLiteral(" - если есть подозрение, к примеру, на КВЭ, то при занесении ставьте КВЭ"),
        QStringLiteral(" - если не было произведено лабораторного анализа, завоняем все остальное и сохраняем"),
        QStringLiteral(" - далее если лабораторный анализ был произведен, то проставляем какой (если несколько то несколько) если было обнаружено заболевания, то ставим их, а не обнаруженные снимаем, если же не было обнаружено то снимаем все из группы \"Обнаружено заболевание\""),
        QStringLiteral("У вас не должны висеть неделями отмеченные КВЭ, КБ, МЭ, ГА, т.к. после лабораторного анализа вы должны вернуться к записи и показать что заболевание либо подтверждено либо нет"),
    };
    // join puts the separator between entries only: three entries get two separators and none
    // trails at the end. An empty entry therefore leaves two separators side by side, which is
    // what shows as the gap.
    return lines.join(QStringLiteral("\n\r"));
}

// Like the other build methods here, this needs its page widget to exist already and should run
// once for it, since a QWidget takes one layout and Qt refuses a second. The combo box gets no
// items here, so its currentIndex() is -1 until something fills it.
void TfrmMain::buildSettingPage()
{
    auto* l = new QVBoxLayout(tsSetting);
    l->setContentsMargins(40, 30, 40, 30);
    auto* row = new QHBoxLayout;
    row->addWidget(label(QStringLiteral("Отчетный период"), tsSetting, 21));
    cbbCurrentYear = new QComboBox(tsSetting);
    cbbCurrentYear->setObjectName(QStringLiteral("cbbCurrentYear"));
    cbbCurrentYear->setFont(pixelFont(QStringLiteral("Tahoma"), 21));
    cbbCurrentYear->setMinimumWidth(220);
    row->addWidget(cbbCurrentYear);
    row->addStretch(1);
    l->addLayout(row);
    // The stretch takes the spare height, which keeps the row at the top of the page instead of
    // floating in its middle.
    l->addStretch(1);
}

void TfrmMain::buildAboutPage()
{
    auto* l = new QVBoxLayout(tsAbout);
    l->setContentsMargins(40, 40, 40, 30);
    auto* maker = label(QStringLiteral("Региональный регистр пациентов с подозрением\nна злокачественное новообразование"), tsAbout, 21);
    maker->setAlignment(Qt::AlignCenter);
    l->addWidget(maker);
    lblPO = label(AppTitle, tsAbout, 30);
    lblPO->setObjectName(QStringLiteral("lblPO"));
    lblPO->setAlignment(Qt::AlignCenter);
    l->addWidget(lblPO);
    auto* contacts = label(QStringLiteral("Служба поддержки: support@ketrilon.example\nг. Заречный, 2015"), tsAbout, 17);
    contacts->setAlignment(Qt::AlignCenter);
    // A QLabel does not let its text be selected by default; this flag lets the user mark the
    // contact details and copy them.
    contacts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(contacts);
    l->addStretch(1);
}

// Nests three levels: the scroll area fills the page, a white content widget sits inside it, and
// the label lies in the layout of that content. Long help then scrolls while the page keeps its
// size.
void TfrmMain::buildHelpPage()
{
    auto* outer = new QVBoxLayout(tsHelp);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tsHelp);
    // Makes the content follow the width of the viewport. The word wrap of lblHelp depends on it:
    // with a content widget of fixed size the lines would not break anew when the window is
    // resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    SetPanelColor(content, Qt::white);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto* l = new QVBoxLayout(content);
    l->setContentsMargins(30, 20, 30, 20);
    // Created without text. The wrapping, colour and mouse selection set below hold for whatever
    // text the label is given later.
    lblHelp = new QLabel(content);
    lblHelp->setObjectName(QStringLiteral("lblHelp"));
    lblHelp->setWordWrap(true);
    lblHelp->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lblHelp->setFont(pixelFont(QStringLiteral("Verdana"), 16));
    lblHelp->setStyleSheet(QStringLiteral("color: %1;").arg(FromTColor(4934475).name()));
    lblHelp->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(lblHelp);
    l->addStretch(1);
}

// Builds a read-only text view with a context menu of its own, offering to copy the selection or
// the whole text.
void TfrmMain::buildInfoPage()
{
    auto* l = new QVBoxLayout(tsInfo);
    mInfo = new QTextEdit(tsInfo);
    mInfo->setObjectName(QStringLiteral("mInfo"));
    mInfo->setReadOnly(true);
    // With this policy Qt emits customContextMenuRequested instead of opening the standard menu of
    // the text edit, so without the connection below a right click would do nothing.
    mInfo->setContextMenuPolicy(Qt::CustomContextMenu);
    l->addWidget(mInfo);
    // The menu lives on the stack, which works because exec blocks until it closes: the chosen
    // action has fired by then, and the menu takes its actions with it.
    connect(mInfo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu pmContex(mInfo);
        QAction* miCopySelected = pmContex.addAction(QStringLiteral("Копировать"));
        QAction* miCopyAll = pmContex.addAction(QStringLiteral("Копировать все"));
        connect(miCopySelected, &QAction::triggered, mInfo, &QTextEdit::copy);
        // copy takes only what is selected, so the whole text is selected first. This replaces the
        // user's own selection, and everything stays marked afterwards.
        connect(miCopyAll, &QAction::triggered, mInfo, [this] {
            mInfo->selectAll();
            mInfo->copy();
        });
        // exec wants screen coordinates, while the signal delivers a position relative to the
        // widget.
        pmContex.exec(mInfo->mapToGlobal(pos));
    });
}

void TfrmMain::buildStatisticsPage()
{
    auto* l = new QVBoxLayout(tsStatistics);
    l->setContentsMargins(0, 0, 0, 0);
    frStatOP = new TfrOP(tsStatistics);
    frStatOP->setObjectName(QStringLiteral("frStatOP"));
    frStatOP->setMaximumWidth(990);
    // The left alignment works with the maximum width above: on a page wider than 990 pixels the
    // frame stays at the left edge and the rest remains empty.
    l->addWidget(frStatOP, 0, Qt::AlignLeft);
    l->addStretch(1);
}

// Uses a second TfrOP, separate from the one on the statistics page, so the two pages do not share
// widgets. The register box below it starts without items.
void TfrmMain::buildExportPage()
{
    auto* l = new QVBoxLayout(tsExport);
    l->setContentsMargins(0, 0, 0, 0);
    frExportOP = new TfrOP(tsExport);
    frExportOP->setObjectName(QStringLiteral("frExportOP"));
    frExportOP->setMaximumWidth(990);
    l->addWidget(frExportOP, 0, Qt::AlignLeft);
    auto* reg = new QGroupBox(QStringLiteral("Регистр"), tsExport);
    auto* rl = new QHBoxLayout(reg);
    cbbExportReg = new QComboBox(reg);
    cbbExportReg->setObjectName(QStringLiteral("cbbExportReg"));
    cbbExportReg->setMinimumWidth(480);
    rl->addWidget(cbbExportReg);
    rl->addStretch(1);
    l->addWidget(reg);
    l->addStretch(1);
}

void TfrmMain::buildHelperPage()
{
    auto* l = new QVBoxLayout(tsHelper);
    l->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    btnAddVrach = new QPushButton(QStringLiteral("Добавить"), tsHelper);
    btnEditVrach = new QPushButton(QStringLiteral("Изменить"), tsHelper);
    btnDelVrach = new QPushButton(QStringLiteral("Удалить"), tsHelper);
    // Changing and deleting start disabled, as the grid has just been made and no row has been
    // picked; adding needs no row and stays enabled.
    btnEditVrach->setEnabled(false);
    btnDelVrach->setEnabled(false);
    for (QPushButton* b : {btnAddVrach, btnEditVrach, btnDelVrach})
        bar->addWidget(b);
    bar->addStretch(1);
    l->addLayout(bar);
    auto* body = new QHBoxLayout;
    dgVrach = new TDrawGrid(tsHelper);
    dgVrach->setObjectName(QStringLiteral("dgVrach"));
    body->addWidget(dgVrach, 2);
    gbVrach = new QGroupBox(QStringLiteral("Сведения о враче"), tsHelper);
    auto* g = new QGridLayout(gbVrach);
    int row = 0;
    // One caption and one editable combo box per grid row. The boxes are not kept in members: they
    // can be reached only through gbVrach, as its children or by their grid position, so the order
    // of the captions matters to code that looks them up that way.
    for (const QString& caption : {QStringLiteral("Фамилия"), QStringLiteral("Имя"), QStringLiteral("Отчество"), QStringLiteral("Специальность")}) {
        g->addWidget(new QLabel(caption, gbVrach), row, 0);
        auto* combo = new QComboBox(gbVrach);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::InsertAlphabetically);
        g->addWidget(combo, row, 1);
        ++row;
    }
    // After the loop row is 4, one past the last field. Giving that empty row the stretch pushes
    // the fields to the top of the box.
    g->setRowStretch(row, 1);
    // The grid was added with stretch 2 and this box with 1, so spare width is shared out at about
    // two to one.
    body->addWidget(gbVrach, 1);
    l->addLayout(body, 1);
}

void TfrmMain::buildRecordPages()
{
    // The patient pages are built by TRecordPages; the drug pages come with the drug entries.
    const QList<QPair<QWidget*, QString>> pages = {
        {tsDataNazn, QStringLiteral("Назначение лекарственных средств")},
        {tsDataVipis, QStringLiteral("Выписка лекарственных средств")},
    };
    // Each page gets a heading and nothing more. Another page with only a heading needs just one
    // more pair in the list.
    for (const auto& [page, caption] : pages) {
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(30, 20, 30, 20);
        l->addWidget(label(caption, page, 21));
        l->addStretch(1);
    }
}
