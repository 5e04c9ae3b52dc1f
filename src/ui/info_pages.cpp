// The help, about and information pages.
#include "ui/info_pages.h"

#include "client/session.h"
#include "client/support_log.h"
#include "ui/message_dialog.h"
#include "ui/animation.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QUrl>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTextEdit>

namespace ketrilon {

namespace {

// Builds three pages for reading: the help text with two folder buttons, a title page, and a text
// view with its own copy menu. Each constructor creates its widgets under the page, so Qt deletes
// them together with it, and stacks them from top to bottom. The folder buttons look up their path
// at the click and pass it to OpenFolder, which reports a failure itself, so the click handlers
// can ignore its result. Once a page is built, the title label is changed through SetTitle and the
// text view is emptied through Clear.
QLabel* label(const QString& text, QWidget* parent, int px)
{
    auto* l = new QLabel(text, parent);
    l->setFont(pixelFont(QStringLiteral("Tahoma"), px));
    return l;
}

} // namespace

QString HelpText()
{
    // One entry is one paragraph of the help page, and an empty QString() leaves the blank line
    // between two sections. The colour legend is a single entry written as adjacent literals
    // inside one QStringLiteral, so it stays one paragraph and is wrapped by the label.
    const QStringList lines = {
        QStringLiteral("Изменение женской фамилии на мужскую (если при вводе фамилии у вас автоматически проставляется женская фамилия): нажмите клавишу \"стрелка влево\", затем клавишу Del, продолжите ввод других полей."),
        QString(),
        QStringLiteral("Использования поиска - начните вводить фамилию или номер в списке."),
        QStringLiteral("Поиск по ФИО идет путем написания через пробел, к примеру написав \"ИВА ПЕТ СЕР\" автоматически найдется первая запись, удовлетворяющая условию (например ИВАНОВ ПЕТР СЕРГЕЕВИЧ)"),
        QString(),
        QStringLiteral("Горячие клавиши:"),
        QStringLiteral("  Esc - отмена, скрыть меню и поиск (несохраненные изменения: вопрос «Сохранить изменения?»)"),
        QStringLiteral("  Enter - открыть запись в списке; на странице «Общие сведения» - сохранить"),
        QStringLiteral("  Ctrl+S, Ctrl+Enter - сохранить на любой странице записи"),
        QStringLiteral("  Ctrl+Tab / Ctrl+Shift+Tab, Ctrl+PgDn / Ctrl+PgUp - следующая / предыдущая страница записи"),
        QStringLiteral("  F5 - обновить список"),
        QStringLiteral("  F1 - Помощь"),
        QStringLiteral("  Tab / Shift+Tab - перемещение к следующему полю / возврат"),
        QStringLiteral("  Пробел - выбрать статус или пол на кнопке в фокусе (стрелки их не меняют)"),
        QString(),
        QStringLiteral("Обязательные для заполнения поля подсвечены голубым фоном."),
        QStringLiteral("При сохранении правильно заполненные поля обрамляются зеленым цветом, а неправильно красным."),
        QString(),
        QStringLiteral("Цвета списка: оранжевый - отказ от лечения; серый - умер; сиреневый - есть назначение "
                       "лекарственных средств; желтый - явка в ООД, запись диспансера или созданная диспансером; "
                       "зеленый - явка в ООД; красный - направлен более 30 дней назад, явки нет; розовый - запись "
                       "диспансера без явки. Текущая строка - более темным оттенком своего цвета."),
        QString(),
        QStringLiteral("Смысл \"Лабораторного анализа\" и \"Обнаружено заболевание\""),
        QStringLiteral(" - если есть подозрение, к примеру, на КВЭ, то при занесении ставьте КВЭ"),
        QStringLiteral(" - если не было произведено лабораторного анализа, завоняем все остальное и сохраняем"),
        QStringLiteral(" - далее если лабораторный анализ был произведен, то проставляем какой (если несколько то несколько) если было обнаружено заболевания, то ставим их, а не обнаруженные снимаем, если же не было обнаружено то снимаем все из группы \"Обнаружено заболевание\""),
        QStringLiteral("У вас не должны висеть неделями отмеченные КВЭ, КБ, МЭ, ГА, т.к. после лабораторного анализа вы должны вернуться к записи и показать что заболевание либо подтверждено либо нет"),
    };
    return lines.join(QStringLiteral("\n\r"));
}

// The three conditions are tried from left to right, so the desktop is asked only for a non-empty
// path that is an existing folder. Whichever of them fails, the user gets the same message and the
// caller gets false.
bool OpenFolder(const QString& folder)
{
    if (!folder.isEmpty() && QFileInfo(folder).isDir() &&
        QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).absolutePath())))
        return true;
    // The native separators matter just for the text shown; with an empty folder the message ends
    // after its heading line.
    ShowModalForm(msgtError, QStringLiteral("Ошибка!"),
                  QStringLiteral("Не удалось открыть папку:\n\r") + QDir::toNativeSeparators(folder));
    return false;
}

THelpPage::THelpPage(TPageHost& host) : TPage(host, "tsHelp", QStringLiteral("Помощь"))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(24, 8, 24, 0);
    btnOpenLog = BarButton(QStringLiteral("Папка журнала программы"), "btnOpenLog", this, 17);
    btnOpenLog->setToolTip(QStringLiteral("Журнал работы программы (ketrilon.log) для службы поддержки"));
    btnOpenExport = BarButton(QStringLiteral("Папка отчетов"), "btnOpenExport", this, 17);
    btnOpenExport->setToolTip(QStringLiteral("Папка, куда сохраняются отчеты Excel"));
    for (QPushButton* b : {btnOpenLog, btnOpenExport}) {
        // setStyleSheet replaces the whole sheet, so the border is appended to whatever the button
        // already has.
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { border: 1px solid #C0C0C0; }"));
        bar->addWidget(b);
    }
    bar->addStretch(1);
    outer->addLayout(bar);
    // The log's path is asked for at each click, not when the page is built. An empty path is
    // handed on as it is, so that OpenFolder shows its message instead of a folder derived from an
    // empty file name.
    connect(btnOpenLog, &QPushButton::clicked, this, [] {
        const QString log = SupportLog::Path();
        OpenFolder(log.isEmpty() ? QString() : QFileInfo(log).absolutePath());
    });
    // ExportPath is read from the session current at the click, so a path set after the page was
    // built is the one opened.
    connect(btnOpenExport, &QPushButton::clicked, this, [this] { OpenFolder(host_.CurrentSession().ExportPath); });
    auto* scroll = new QScrollArea(this);
    // The content widget follows the width of the scroll area. Without this the word wrap of
    // lblHelp would not adapt to the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    SetPanelColor(content, Qt::white);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto* l = new QVBoxLayout(content);
    l->setContentsMargins(30, 20, 30, 20);
    lblHelp = new QLabel(content);
    lblHelp->setObjectName(QStringLiteral("lblHelp"));
    lblHelp->setWordWrap(true);
    lblHelp->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lblHelp->setFont(pixelFont(QStringLiteral("Verdana"), 16));
    lblHelp->setStyleSheet(QStringLiteral("color: %1;").arg(FromTColor(4934475).name()));
    lblHelp->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblHelp->setText(HelpText());
    l->addWidget(lblHelp);
    // The stretch takes the spare height, which keeps a text shorter than the page at its top.
    l->addStretch(1);
}

TAboutPage::TAboutPage(TPageHost& host) : TPage(host, "tsAbout", QStringLiteral("О программе"))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(40, 40, 40, 30);
    auto* maker = label(QStringLiteral("Региональный регистр пациентов с подозрением\nна злокачественное новообразование"), this, 21);
    maker->setAlignment(Qt::AlignCenter);
    l->addWidget(maker);
    // AppTitle stands here until SetTitle replaces it.
    lblPO = label(AppTitle, this, 30);
    lblPO->setObjectName(QStringLiteral("lblPO"));
    lblPO->setAlignment(Qt::AlignCenter);
    l->addWidget(lblPO);
    auto* contacts = label(QStringLiteral("Служба поддержки: support@ketrilon.example\nг. Заречный, 2015"), this, 17);
    contacts->setAlignment(Qt::AlignCenter);
    contacts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(contacts);
    l->addStretch(1);
}

void TAboutPage::SetTitle(const QString& title)
{
    lblPO->setText(title);
}

TInfoPage::TInfoPage(TPageHost& host) : TPage(host, "tsInfo", QStringLiteral("Информация"))
{
    auto* l = new QVBoxLayout(this);
    mInfo = new QTextEdit(this);
    mInfo->setObjectName(QStringLiteral("mInfo"));
    mInfo->setReadOnly(true);
    // With this policy QTextEdit emits customContextMenuRequested instead of opening its standard
    // menu, so the two entries below are the whole menu.
    mInfo->setContextMenuPolicy(Qt::CustomContextMenu);
    l->addWidget(mInfo);
    connect(mInfo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The menu lives on the stack: exec() blocks until an entry is chosen or the menu is
        // dismissed, and the actions with their connections go away when the handler returns.
        QMenu pmContex(mInfo);
        QAction* miCopySelected = pmContex.addAction(QStringLiteral("Копировать"));
        QAction* miCopyAll = pmContex.addAction(QStringLiteral("Копировать все"));
        connect(miCopySelected, &QAction::triggered, mInfo, &QTextEdit::copy);
        // copy() takes just the selection, so everything is selected first; the text stays
        // selected afterwards.
        connect(miCopyAll, &QAction::triggered, mInfo, [this] {
            mInfo->selectAll();
            mInfo->copy();
        });
        pmContex.exec(mInfo->mapToGlobal(pos));
    });
}

// Empties the view and puts the text cursor at the start. show() also brings the view back if it
// had been hidden explicitly.
void TInfoPage::Clear()
{
    mInfo->clear();
    mInfo->moveCursor(QTextCursor::Start);
    mInfo->show();
}

} // namespace ketrilon
