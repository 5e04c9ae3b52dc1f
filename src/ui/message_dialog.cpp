/*
 * Shows the program's modal messages in one frameless dialog that carries an error, a login and a
 * confirmation page in a stacked widget. The free functions at the end make a fresh TfrmMessage,
 * set its captions and call its ShowModalForm, which picks the page, sizes and centres the window
 * and blocks in exec. Buttons and keys end in FadeOutWith, whose number becomes the answer: 1 for
 * confirmed, 2 for closed, 3 for the second way on. Function-level statics, shared by all dialogs,
 * hold a preset answer, a hook for shown dialogs and a record of the calls.
 */
#include "ui/message_dialog.h"

#include "ui/animation.h"
#include "client/session.h"
#include "platform/os/keyboard_layout.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace ketrilon {

namespace {

// Holds an answer for the next ShowModalForm call. An optional is used so that "none set" differs
// from every number, 0 included. Like the holders below, it is a static inside a function, created
// on first use, so the order in which source files are initialised does not matter.
std::optional<int>& nextAnswer()
{
    static std::optional<int> v;
    return v;
}

std::function<void(TfrmMessage*)>& shownHook()
{
    static std::function<void(TfrmMessage*)> h;
    return h;
}

// Empty until the first ShowModalForm call, after which it holds the arguments of the latest one.
std::optional<TfrmMessage::Call>& lastCall()
{
    static std::optional<TfrmMessage::Call> c;
    return c;
}

int& callCount()
{
    static int n = 0;
    return n;
}

QFrame* colouredPanel(QWidget* parent, int tcolor, const char* name)
{
    auto* p = new QFrame(parent);
    p->setObjectName(QLatin1String(name));
    SetPanelColor(p, FromTColor(tcolor));
    return p;
}

// The style sheet written here is edited later: BuildLoginPage and BuildButtonPage replace the
// exact text "color: white" to get black captions. If that wording changes, the replacement finds
// nothing and those captions silently stay white.
QPushButton* flatButton(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setFlat(true);
    b->setFont(pixelFont(QStringLiteral("Tahoma"), 24));
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; color: white; }"
                                    "QPushButton:hover { background: rgba(255,255,255,40); }"
                                    "QPushButton:pressed { background: rgba(0,0,0,40); }"));
    return b;
}

// The text of the error and the confirmation page: centred, wrapped, large.
QLabel* messageLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(pixelFont(QStringLiteral("Tahoma"), 24));
    return label;
}

// A white cross for the close button.
QIcon crossIcon()
{
    // Drawn at 32 by 32 with a transparent ground and shown at 16 by 16, so the strokes are scaled
    // down smoothly and the panel colour shows through.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(6, 6, 26, 26);
    p.drawLine(26, 6, 6, 26);
    return QIcon(pm);
}

} // namespace

QSize ScaleForDpi(const QSize& s, int dpi)
{
    // Multiplies before dividing, because 120 / 96 alone is 1 in integers and would lose the
    // scaling. At 120 dpi 500 by 360 becomes 625 by 450; fractions are cut, so a width of 550
    // gives 687, not 687.5.
    return QSize(s.width() * dpi / 96, s.height() * dpi / 96);
}

// Sizes are in pixels at 96 dpi and pass through ScaleForDpi before use. The preview type has no
// design size and yields an invalid QSize, so ShowModalForm neither sizes nor fits the window for
// it.
QSize DesignSize(TMsgType type)
{
    switch (type) {
    case msgtError: return QSize(550, 210);
    case msgtLogin: return QSize(500, 360);
    case msgtButton: return QSize(500, 280);
    case msgtPreview: break;
    }
    return QSize();
}

// Does more than return a caption: it switches the keyboard layout as well. Any language other
// than 1049 is captioned EN.
QString KeyboardLayoutCaption(int languageId)
{
    os::SwitchKeyboardLayout(languageId);
    return languageId == 1049 ? QStringLiteral("РУ") : QStringLiteral("EN");
}

TfrmMessage::TfrmMessage(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmMessage"));
    setWindowTitle(QStringLiteral("Авторизация. ") + AppTitle);
    setModal(true);
    // The window starts fully transparent because showEvent fades it in.
    setWindowOpacity(0);
    setFont(pixelFont(QStringLiteral("Tahoma"), 16));
    SetPanelColor(this, Qt::white);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    BuildTopBar();
    outer->addWidget(pnlToC);
    pcMessage = new QStackedWidget(this);
    pcMessage->setObjectName(QStringLiteral("pcMessage"));
    outer->addWidget(pcMessage, 1);
    // The order of these three calls fixes the page indexes: error 0, login 1, button 2.
    // ShowModalForm uses the message type itself as the index, so the order must stay in step with
    // TMsgType.
    BuildErrorPage();
    BuildLoginPage();
    BuildButtonPage();

    // Reaches only the widgets that exist now, so this has to follow the page builders; a control
    // added later would handle Esc and Enter on its own. The few widgets that already have the
    // filter do not get events twice, as Qt moves a repeated filter instead of adding it again.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);

    connect(btnClose, &QPushButton::clicked, this, &TfrmMessage::btnCloseClick);
    connect(btnLogin, &QPushButton::clicked, this, &TfrmMessage::btnLoginClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmMessage::SuccessClose);
    // The only way to answer 3; the other buttons lead to 1 or 2.
    connect(btnOther, &QPushButton::clicked, this, [this] { FadeOutWith(3); });
}

// The top bar: title, keyboard layout, close.
void TfrmMessage::BuildTopBar()
{
    // The constructor puts pnlToC into the outer layout right after this method, so the panel has
    // to be made here.
    pnlToC = colouredPanel(this, ColourWindowFace, "pnlToC");
    pnlToC->setFixedHeight(65);
    auto* bar = new QHBoxLayout(pnlToC);
    bar->setContentsMargins(12, 0, 0, 0);
    bar->setSpacing(0);
    lblInfo = new QLabel(QStringLiteral("Ошибка"), pnlToC);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setFont(pixelFont(QStringLiteral("Myriad Pro"), 37));
    lblInfo->setStyleSheet(QStringLiteral("color: black;"));
    // room between the title and the buttons beside it: the dialog grows rather than let them touch
    lblInfo->setContentsMargins(0, 0, 24, 0);
    // Presses on the title reach eventFilter, which lets the user drag the window by it, since a
    // frameless window has no title bar.
    lblInfo->installEventFilter(this);
    bar->addWidget(lblInfo, 1);
    lblLocale = new QLabel(QStringLiteral("РУ"), pnlToC);
    lblLocale->setObjectName(QStringLiteral("lblLocale"));
    lblLocale->setFixedSize(65, 65);
    lblLocale->setAlignment(Qt::AlignCenter);
    lblLocale->setFont(pixelFont(QStringLiteral("Tahoma"), 37));
    lblLocale->setStyleSheet(QStringLiteral("background: #808080; color: #FFFFE1;"));
    lblLocale->setToolTip(QStringLiteral("Текущая раскладка"));
    bar->addWidget(lblLocale);
    auto* pnlCloseHolder = colouredPanel(pnlToC, ColourCloseOnList, "pnlCloseHolder");
    pnlCloseHolder->setFixedWidth(170);
    auto* closeLayout = new QHBoxLayout(pnlCloseHolder);
    closeLayout->setContentsMargins(0, 0, 0, 0);
    btnClose = flatButton(QStringLiteral("Закрыть"), "btnClose", pnlCloseHolder);
    btnClose->setIcon(crossIcon());
    btnClose->setIconSize(QSize(16, 16));
    closeLayout->addWidget(btnClose);
    bar->addWidget(pnlCloseHolder);
}

void TfrmMessage::BuildErrorPage()
{
    tsError = new QWidget(pcMessage);
    tsError->setObjectName(QStringLiteral("tsError"));
    auto* errorLayout = new QVBoxLayout(tsError);
    lblError = messageLabel(tsError, "lblError");
    errorLayout->setContentsMargins(16, 8, 16, 8);
    errorLayout->addWidget(lblError);
    pcMessage->addWidget(tsError);
}

void TfrmMessage::BuildLoginPage()
{
    tsLogin = new QWidget(pcMessage);
    tsLogin->setObjectName(QStringLiteral("tsLogin"));
    auto* loginLayout = new QVBoxLayout(tsLogin);
    loginLayout->setContentsMargins(0, 8, 0, 0);
    loginLayout->setSpacing(4);
    // edit is a reference to a member pointer, so each call also sets edtLogin or edtPassword.
    // Code that uses those members, such as the echo mode below, must come after the call.
    auto addField = [&](const char* panelName, const QString& caption, QLineEdit*& edit, const char* editName) {
        auto* panel = new QFrame(tsLogin);
        panel->setObjectName(QLatin1String(panelName));
        auto* l = new QVBoxLayout(panel);
        l->setContentsMargins(40, 0, 40, 0);
        l->setSpacing(2);
        auto* label = new QLabel(caption, panel);
        label->setFont(pixelFont(QStringLiteral("Tahoma"), 18));
        label->setAlignment(Qt::AlignCenter);
        l->addWidget(label);
        edit = new QLineEdit(panel);
        edit->setObjectName(QLatin1String(editName));
        edit->setAlignment(Qt::AlignCenter);
        edit->setFont(pixelFont(QStringLiteral("Tahoma"), 37));
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid #C0C0C0; }")
                                .arg(FromTColor(16056319).name()));
        ForceUpperCase(edit);
        edit->installEventFilter(this);
        l->addWidget(edit);
        loginLayout->addWidget(panel);
    };
    addField("pnlLogin", QStringLiteral("Логин"), edtLogin, "edtLogin");
    addField("pnlPassword", QStringLiteral("Пароль"), edtPassword, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    loginLayout->addStretch(1);
    auto* pnlEnter = colouredPanel(tsLogin, ColourSaveShown, "pnlEnter");
    pnlEnter->setFixedHeight(60);
    auto* enterLayout = new QHBoxLayout(pnlEnter);
    enterLayout->setContentsMargins(0, 0, 0, 0);
    btnLogin = flatButton(QStringLiteral("Войти"), "btnLogin", pnlEnter);
    // Swaps the white caption of flatButton for black and leaves the hover and pressed rules as
    // they are.
    btnLogin->setStyleSheet(btnLogin->styleSheet().replace(QLatin1String("color: white"), QLatin1String("color: black")));
    enterLayout->addWidget(btnLogin);
    loginLayout->addWidget(pnlEnter);
    pcMessage->addWidget(tsLogin);
}

// The confirmation page: the question, the confirming button and a second way on.
void TfrmMessage::BuildButtonPage()
{
    tsButton = new QWidget(pcMessage);
    tsButton->setObjectName(QStringLiteral("tsButton"));
    auto* buttonLayout = new QVBoxLayout(tsButton);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    lblMessage = messageLabel(tsButton, "lblMessage");
    lblMessage->setContentsMargins(16, 8, 16, 8);
    buttonLayout->addWidget(lblMessage, 1);
    auto* pnlSaveHolder = colouredPanel(tsButton, ColourSaveShown, "pnlSaveHolder");
    pnlSaveHolder->setFixedHeight(60);
    auto* saveLayout = new QHBoxLayout(pnlSaveHolder);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    btnDelete = flatButton(QStringLiteral("Удалить"), "btnDelete", pnlSaveHolder);
    btnDelete->setStyleSheet(btnDelete->styleSheet().replace(QLatin1String("color: white"), QLatin1String("color: black")));
    saveLayout->addWidget(btnDelete);
    btnOther = flatButton(QString(), "btnOther", pnlSaveHolder);
    // the way on that writes nothing stands apart from the green one that saves
    btnOther->setStyleSheet(btnDelete->styleSheet() + QStringLiteral("QPushButton { background: #E6E6E6; }"));
    // Stays out of the layout unless ShowChoiceForm shows it, so that btnDelete fills the whole
    // row in an ordinary confirmation.
    btnOther->hide();
    saveLayout->addWidget(btnOther);
    buttonLayout->addWidget(pnlSaveHolder);
    pcMessage->addWidget(tsButton);
}

TfrmMessage::~TfrmMessage() = default;

// Applies to a single call: the next ShowModalForm returns this number at once and shows no
// window.
void TfrmMessage::SetNextAnswer(int result) { nextAnswer() = result; }
void TfrmMessage::SetShownHook(std::function<void(TfrmMessage*)> hook) { shownHook() = std::move(hook); }
std::optional<TfrmMessage::Call> TfrmMessage::LastCall() { return lastCall(); }
int TfrmMessage::CallCount() { return callCount(); }

// Runs one message from start to end and returns its answer. The order matters: texts first, then
// the size for the type, then FitText, which measures those texts, then centring, which needs the
// final size.
int TfrmMessage::ShowModalForm(TMsgType msgt, const QString& t, const QString& m)
{
    // Counted and recorded before the preset answer is looked at, so calls answered without a
    // window appear in CallCount and LastCall too.
    ++callCount();
    lastCall() = Call{msgt, t, m};
    if (nextAnswer()) {
        const int answer = *nextAnswer();
        // Cleared before returning, so that the following message is shown to the user again.
        nextAnswer().reset();
        return answer;
    }
    fMsgType = msgt;
    // A preview has no page of its own and falls back to index 0, the error page, without changing
    // its text.
    pcMessage->setCurrentIndex(msgt == msgtPreview ? 0 : int(msgt));
    lblInfo->setText(t);
    if (msgt == msgtError)
        lblError->setText(m);
    else if (msgt == msgtButton)
        lblMessage->setText(m);

    const int dpi = screen() ? qRound(screen()->logicalDotsPerInch()) : 96;
    switch (msgt) {
    case msgtError:
        lblError->setAlignment(Qt::AlignCenter);
        // The layout indicator matters only while typing a login. Hidden widgets also drop out of
        // the bar's size hint, so FitText does not reserve its 65 pixels.
        lblLocale->hide();
        setFixedSize(ScaleForDpi(DesignSize(msgtError), dpi));
        break;
    case msgtLogin:
        lblLocale->show();
        setFixedSize(ScaleForDpi(DesignSize(msgtLogin), dpi));
        // Both fields start empty each time, so a dialog shown again does not keep the earlier
        // login or password.
        edtLogin->clear();
        edtPassword->clear();
        break;
    case msgtButton:
        lblLocale->hide();
        setFixedSize(ScaleForDpi(DesignSize(msgtButton), dpi));
        break;
    case msgtPreview:
        break;
    }
    if (msgt != msgtPreview)
        FitText();
    if (const QScreen* s = screen()) {
        const QRect area = s->geometry();
        // Centres on the whole screen, including the part under a taskbar. On a 1920 by 1080
        // screen at origin 0, a 500 by 360 dialog lands at x 710 and y 360.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    setWindowOpacity(0);
    setResult(0);
    // the window the message came over takes the keys again when it goes (without a window
    // manager nothing else gives them back, and Esc or Tab would reach nobody)
    const QPointer<QWidget> over = QApplication::activeWindow();
    // Blocks until done is called at the end of FadeOutWith and returns the number given there.
    // The window underneath may be destroyed meanwhile; the QPointer then turns null and the
    // activation is skipped.
    const int answer = exec();
    if (over && over != this)
        over->activateWindow();
    return answer;
}

void TfrmMessage::FitText()
{
    // the design size holds the usual messages; a longer title or text makes the dialog wider
    // or taller rather than cut it off, as far as the screen goes
    const QSize room = screen() ? screen()->availableGeometry().size() : size();
    // Never shrinks: the result is at least now, and growth stops at most. With now 500 and most
    // 1920, a wish of 620 gives 620, 300 gives 500 and 2500 gives 1920.
    auto grow = [](int now, int wanted, int most) { return qMax(now, qMin(wanted, most)); };
    // The width has to be settled first, because the height of wrapped text depends on it.
    setFixedWidth(grow(width(), pnlToC->sizeHint().width(), room.width()));
    const int bar = qMax(pnlToC->minimumHeight(), pnlToC->sizeHint().height());
    // A page whose layout has no height depending on width reports -1. The sum then stays around
    // the height of the bar, far below the design height, which is kept.
    setFixedHeight(grow(height(), bar + pcMessage->currentWidget()->heightForWidth(width()), room.height()));
}

void TfrmMessage::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The counterpart is HideGrayOut in FadeOutWith, so a way of closing that went around
    // FadeOutWith would leave the two unbalanced.
    ShowGrayOut();
    raise();
    activateWindow();
    // Focus on edtLogin also sets the keyboard layout through eventFilter. On the other pages the
    // dialog itself takes the focus, so keys arrive in keyPressEvent and no button is preselected.
    if (fMsgType == msgtLogin)
        edtLogin->setFocus();
    else
        setFocus();
    AnimateAlpha(this, 255);
    if (shownHook()) {
        // Works on a copy, so replacing the hook before the timer fires does not affect this call.
        // The zero timer lets showEvent finish first, and with this as its context it does not
        // fire once the dialog is gone.
        auto hook = shownHook();
        QTimer::singleShot(0, this, [this, hook] { hook(this); });
    }
}

// The common end of every button and key that closes the dialog. done is called inside the
// callback given to AnimateAlpha, not here, so exec is still running when this method returns.
void TfrmMessage::FadeOutWith(int result)
{
    AnimateAlpha(this, 0, [this, result] {
        HideGrayOut();
        done(result);
    });
}

void TfrmMessage::SuccessClose() { FadeOutWith(1); }
void TfrmMessage::btnCloseClick() { FadeOutWith(2); }

void TfrmMessage::reject()
{
    // the window system's close request takes the close path with its fade
    btnCloseClick();
}

void TfrmMessage::btnLoginClick()
{
    // A login handler that is not set counts as a refusal. After a refusal the window shakes and
    // stays open with both fields as typed, for another try.
    if (login_ && login_(edtLogin->text(), edtPassword->text()))
        SuccessClose();
    else
        AnimateShake(this);
}

// Returns true when the key was used up. Esc closes with 2 on every page. Enter depends on the
// page: it closes an error with 2, confirms a question with 1 and tries the login otherwise.
bool TfrmMessage::HandleKey(int key)
{
    if (key == Qt::Key_Escape) {
        btnCloseClick();
        return true;
    }
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    if (pcMessage->currentWidget() == tsError)
        btnCloseClick();
    else if (pcMessage->currentWidget() == tsButton)
        SuccessClose();
    else
        btnLoginClick();
    return true;
}

// Serves keys sent to the dialog itself, which its own event filter does not see because it is
// installed only on the child widgets.
void TfrmMessage::keyPressEvent(QKeyEvent* event)
{
    if (!HandleKey(event->key()))
        QDialog::keyPressEvent(event);
}

bool TfrmMessage::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // the dialog sees every key before its controls; Esc and Enter are not passed on,
        // so that a focused button does not act a second time
        auto* k = static_cast<QKeyEvent*>(event);
        // Because the filter comes first, Enter on the confirmation page answers 1 even while
        // btnClose or btnOther has the focus.
        if (isVisible() && HandleKey(k->key()))
            return true;
        break;
    }
    // Moving between the fields switches the keyboard: 1049 for the login, 1033 for the password.
    // The event is not swallowed, so the field still gets its focus.
    case QEvent::FocusIn:
        if (watched == edtLogin)
            lblLocale->setText(KeyboardLayoutCaption(1049));
        else if (watched == edtPassword)
            lblLocale->setText(KeyboardLayoutCaption(1033));
        break;
    case QEvent::MouseButtonPress:
        // windowHandle() is null until the native window exists, hence the test before the move is
        // handed to the window system.
        if (watched == lblInfo && fMsgType != msgtPreview && windowHandle() &&
            !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
            windowHandle()->startSystemMove();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

DialogAnswer ShowModalForm(TMsgType msgt, const QString& t, const QString& m)
{
    // a dialog of its own for each message, titled like the window it speaks for; no parent,
    // so that a window closed meanwhile cannot take the dialog with it
    TfrmMessage dialog;
    if (const QWidget* over = QApplication::activeWindow())
        dialog.setWindowTitle(over->windowTitle());
    // The number is cast straight to DialogAnswer, so the values of that enum must match the 1, 2
    // and 3 used by the buttons.
    return DialogAnswer(dialog.ShowModalForm(msgt, t, m));
}

// Asks a question with one confirming button. Captions are set before ShowModalForm because it
// blocks and because FitText measures the close button along with the bar.
DialogAnswer ShowConfirmForm(const QString& title, const QString& text, const QString& confirmCaption,
                             const QString& cancelCaption)
{
    TfrmMessage dialog;
    if (const QWidget* over = QApplication::activeWindow())
        dialog.setWindowTitle(over->windowTitle());
    dialog.btnDelete->setText(confirmCaption);
    // An empty caption keeps the one set in BuildTopBar.
    if (!cancelCaption.isEmpty())
        dialog.btnClose->setText(cancelCaption);
    return DialogAnswer(dialog.ShowModalForm(msgtButton, title, text));
}

DialogAnswer ShowChoiceForm(const QString& title, const QString& text, const QString& confirmCaption,
                            const QString& otherCaption, const QString& cancelCaption)
{
    TfrmMessage dialog;
    if (const QWidget* over = QApplication::activeWindow())
        dialog.setWindowTitle(over->windowTitle());
    dialog.btnDelete->setText(confirmCaption);
    dialog.btnOther->setText(otherCaption);
    // The dialog is not visible yet, so this only lifts the earlier hide(); the button appears
    // together with the window.
    dialog.btnOther->show();
    dialog.btnClose->setText(cancelCaption);
    return DialogAnswer(dialog.ShowModalForm(msgtButton, title, text));
}

namespace {
std::function<void(const QString&)>& plainHook()
{
    static std::function<void(const QString&)> h;
    return h;
}
} // namespace

void SetPlainMessageHook(std::function<void(const QString&)> hook) { plainHook() = std::move(hook); }

// Uses a plain message box instead of TfrmMessage, so these messages do not touch CallCount,
// LastCall or a preset answer. A hook, when set, receives the text and no box opens; otherwise the
// call blocks until the user dismisses the box.
void ShowPlainMessage(const QString& text)
{
    if (plainHook()) {
        plainHook()(text);
        return;
    }
    QMessageBox::warning(nullptr, AppTitle, text);
}

} // namespace ketrilon
