#pragma once
// TfrmMessage: the borderless, fading dialog for error messages, the sign-in and yes/no
// confirmations, shown through ShowModalForm over the dimmed screen.

#include <QDialog>
#include <QSize>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QFrame;

namespace ketrilon {

enum TMsgType { msgtError = 0, msgtLogin = 1, msgtButton = 2, msgtPreview = 3 };

// The dialog's design size scaled by the screen's dots per inch (integer arithmetic).
QSize ScaleForDpi(const QSize& designSize, int dotsPerInch);
QSize DesignSize(TMsgType type); // 550x210, 500x360, 500x280

// "РУ" for 1049, "EN" otherwise; switches the keyboard layout where the platform can.
QString KeyboardLayoutCaption(int languageId);

class TfrmMessage : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmMessage(QWidget* parent = nullptr);
    ~TfrmMessage() override;

    int ShowModalForm(TMsgType msgt, const QString& t, const QString& m);

    TMsgType fMsgType = msgtError;

    // The sign-in check, set by the start-up (without one every attempt is refused).
    void SetLoginFunction(std::function<bool(const QString&, const QString&)> f) { login_ = std::move(f); }

    // Test hooks: a pre-answered next call returns at once without showing anything; a
    // shown hook runs after the dialog has been shown (to type into it, press keys, ...).
    struct Call
    {
        TMsgType type;
        QString title;
        QString text;
    };
    static void SetNextAnswer(int result);
    static void SetShownHook(std::function<void(TfrmMessage*)> hook);
    static std::optional<Call> LastCall();
    static int CallCount();

    QLabel* lblInfo;
    QLabel* lblLocale;
    QPushButton* btnClose;
    QStackedWidget* pcMessage;
    QWidget* tsError;
    QWidget* tsLogin;
    QWidget* tsButton;
    QLabel* lblError;
    QLineEdit* edtLogin;
    QLineEdit* edtPassword;
    QPushButton* btnLogin;
    QLabel* lblMessage;
    QPushButton* btnDelete;
    QPushButton* btnOther; // a second way on, beside btnDelete: hidden unless asked for

    void SuccessClose();
    void btnCloseClick();
    void btnLoginClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void BuildTopBar();
    void BuildErrorPage();
    void BuildLoginPage();
    void BuildButtonPage();
    bool HandleKey(int key);
    void FitText();
    void FadeOutWith(int result);
    QFrame* pnlToC;
    std::function<bool(const QString&, const QString&)> login_;
};

// How the user left a dialog: its modal result (the dialog's own numbers, which the test hook
// SetNextAnswer takes as well).
enum class DialogAnswer {
    Confirmed = 1, // the confirming button ("Удалить", "Сохранить", "Войти", ...)
    Closed = 2,    // the close button, Esc: the cancel
    Other = 3,     // the second way on of ShowChoiceForm
};

// Shows a message (or a yes/no question) in a dialog of its own and returns how it was left.
DialogAnswer ShowModalForm(TMsgType msgt, const QString& t, const QString& m);
// A question whose confirming button says what it does ("Продолжить", "Сохранить"); Confirmed,
// or Closed (the cancel), whose button says "Закрыть" or `cancelCaption`.
DialogAnswer ShowConfirmForm(const QString& title, const QString& text, const QString& confirmCaption,
                             const QString& cancelCaption = QString());
// A question with two ways on: Confirmed for `confirmCaption`, Other for `otherCaption`, Closed
// when closed (its button says `cancelCaption`).
DialogAnswer ShowChoiceForm(const QString& title, const QString& text, const QString& confirmCaption,
                            const QString& otherCaption, const QString& cancelCaption);

// The platform's plain message box (the second-copy warning); tests replace it.
void ShowPlainMessage(const QString& text);
void SetPlainMessageHook(std::function<void(const QString&)> hook);

} // namespace ketrilon
