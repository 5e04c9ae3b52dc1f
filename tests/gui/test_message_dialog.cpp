// The message and sign-in dialog, and the animations, on the offscreen platform.
#include "ui/animation.h"
#include "client/session.h"
#include "gui_helpers.h"
#include "ui/message_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QtTest>

using namespace ketrilon;

// Runs a test's steps inside the shown dialog; a failed step closes the dialog so that the
// modal loop ends and the failure is reported.
void inDialog(TfrmMessage* d, const std::function<void()>& steps)
{
    steps();
    // A failed QCOMPARE only returns from the lambda it stands in, so the dialog would stay open
    // and ShowModalForm would not return. 0 is neither of the answers the tests expect (1 and 2).
    if (QTest::currentTestFailed())
        d->done(0);
}

// ShowModalForm blocks until the dialog closes, so most tests set a shown hook first, and the hook
// does the checks and presses the closing key. A hook that leaves the dialog open hangs the test.
// Results are 1 for confirmed or signed in and 2 for closed or declined.
class TestMessageDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init and cleanup around every data row, not once per test, and fills the rows
    // from the slot with the same name and the suffix _data.
    void init();
    void cleanup();
    void scaling_data();
    void scaling();
    void modesAndSizes_data();
    void modesAndSizes();
    void longTextsAreNotCutOff_data();
    void longTextsAreNotCutOff();
    void keysChooseThePath_data();
    void keysChooseThePath();
    void signInShakesAndRetries();
    void secondEscapeClosesOnce();
    void preAnsweredCallReturnsAtOnce();
    void cancelledAnimationSkipsItsCompletion();
    void shakeReturnsToTheStart();
    void boundsAndColour();
    void grayOutOncePerScreen();

private:
    // A new dialog for each row, but the same one for several calls within a test, which is how
    // leftovers from an earlier call are caught.
    std::unique_ptr<TfrmMessage> dialog_;
};

void TestMessageDialog::init()
{
    // Short, so that the waits for animations are quick. The value is global, and setting it here
    // also undoes the 1000 that cancelledAnimationSkipsItsCompletion leaves behind.
    AnimationDuration = 60;
    dialog_ = std::make_unique<TfrmMessage>();
    TfrmMessage::SetShownHook({});
}

void TestMessageDialog::cleanup()
{
    // The hooks capture locals of the test by reference, so none may outlive it.
    TfrmMessage::SetShownHook({});
    dialog_.reset();
    // A test that failed half-way may have left the grey windows up; the next one counts them.
    HideGrayOut();
}

void TestMessageDialog::scaling_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("error");
    QTest::addColumn<QSize>("login");
    QTest::addColumn<QSize>("button");
    QTest::newRow("96") << 96 << QSize(550, 210) << QSize(500, 360) << QSize(500, 280);
    QTest::newRow("144") << 144 << QSize(825, 315) << QSize(750, 540) << QSize(750, 420);
    // 120 dpi is a factor of 1.25 and gives 687.5 x 262.5 for the error dialog: the fraction is
    // dropped, not rounded up.
    QTest::newRow("120") << 120 << QSize(687, 262) << QSize(625, 450) << QSize(625, 350);
}

void TestMessageDialog::scaling()
{
    QFETCH(int, dpi);
    QFETCH(QSize, error);
    QFETCH(QSize, login);
    QFETCH(QSize, button);
    // Pure arithmetic on the design sizes, so other densities are checked without a screen that
    // has them.
    QCOMPARE(ScaleForDpi(DesignSize(msgtError), dpi), error);
    QCOMPARE(ScaleForDpi(DesignSize(msgtLogin), dpi), login);
    QCOMPARE(ScaleForDpi(DesignSize(msgtButton), dpi), button);
}

void TestMessageDialog::modesAndSizes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("page");
    // Whether the keyboard language label is visible; only the sign-in shows it.
    QTest::addColumn<bool>("locale");
    QTest::addColumn<QSize>("design");
    QTest::newRow("error") << int(msgtError) << "tsError" << false << QSize(550, 210);
    QTest::newRow("login") << int(msgtLogin) << "tsLogin" << true << QSize(500, 360);
    QTest::newRow("button") << int(msgtButton) << "tsButton" << false << QSize(500, 280);
}

void TestMessageDialog::modesAndSizes()
{
    QFETCH(int, mode);
    QFETCH(QString, page);
    QFETCH(bool, locale);
    QFETCH(QSize, design);
    TMsgType type = TMsgType(mode);
    bool checked = false;
    // The hook runs inside the ShowModalForm call below, so the locals captured by reference are
    // still alive.
    TfrmMessage::SetShownHook([&](TfrmMessage* d) { inDialog(d, [&] {
        QCOMPARE(d->pcMessage->currentWidget()->objectName(), page);
        QCOMPARE(d->lblLocale->isVisible(), locale);
        QCOMPARE(d->lblInfo->text(), QString("Заголовок"));
        // Each mode has its own text label, and the sign-in is given no check of the text.
        if (type == msgtError)
            QCOMPARE(d->lblError->text(), QString("Текст сообщения"));
        if (type == msgtButton)
            QCOMPARE(d->lblMessage->text(), QString("Текст сообщения"));
        // the screen's logical pixels are scaled by the platform: at 144 dots per inch
        // (QT_SCALE_FACTOR=1.5) the error dialog covers 825 x 315 device pixels
        const qreal ratio = d->devicePixelRatioF();
        QCOMPARE(QSize(qRound(d->width() * ratio), qRound(d->height() * ratio)), design * ratio);
        const QRect screen = d->screen()->geometry();
        // Centred on the dialog's own screen: 550 wide on a screen of 800 starting at 0 gives x =
        // 125. Adding the screen's origin matters when it is not the first one.
        QCOMPARE(d->x(), screen.x() + (screen.width() - d->width()) / 2);
        QCOMPARE(d->y(), screen.y() + (screen.height() - d->height()) / 2);
        QVERIFY(!GrayOutWindows().isEmpty());
        // Reached only when every check above passed; the QVERIFY after the call then proves that
        // the hook really ran.
        checked = true;
        // Ends the modal loop with 2, the result compared below.
        QTest::keyClick(d, Qt::Key_Escape);
    }); });
    QCOMPARE(dialog_->ShowModalForm(type, "Заголовок", "Текст сообщения"), 2);
    QVERIFY(checked);
    // When the call returns, the closing must be complete: the grey windows are gone and the
    // dialog is fully transparent.
    QVERIFY(GrayOutWindows().isEmpty());
    QCOMPARE(FormAlpha(dialog_.get()), 0);
}

// Real messages long enough to need more than the design size, with an explicit line break in two
// of them, and the sign-in, which has a title and no text.
void TestMessageDialog::longTextsAreNotCutOff_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("a failed request") << int(msgtError) << "Ошибка!"
        << "Справочник врачей не получен с сервера.\n\rСервер не отвечает. Проверьте подключение к "
           "ведомственной сети и повторите действие.";
    QTest::newRow("a change elsewhere") << int(msgtButton) << "Запись изменена"
        << "Пока вы редактировали, запись изменили на другом рабочем месте.\n\r«Сохранить» — записать ваши "
           "данные поверх. Закрыть — показать текущие данные, ваши значения останутся рядом.";
    QTest::newRow("a deletion") << int(msgtButton) << "Удаление записи"
        << "Вы действительно хотите удалить выбранную запись?";
    QTest::newRow("the sign-in") << int(msgtLogin) << "Авторизация" << "";
}

void TestMessageDialog::longTextsAreNotCutOff()
{
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const TMsgType type = TMsgType(mode);
    bool checked = false;
    TfrmMessage::SetShownHook([&](TfrmMessage* d) { inDialog(d, [&] {
        // wider for the title, taller for the text, as far as the screen goes
        const QSize room = d->screen()->availableGeometry().size();
        // Scaled by the screen's logical density, since d->size() is in logical pixels; the design
        // size is the lower limit for both sides.
        const QSize design = ScaleForDpi(DesignSize(type), qRound(d->screen()->logicalDotsPerInch()));
        QVERIFY(d->width() >= design.width() && d->height() >= design.height());
        // A title wider than its label is accepted only when the dialog already takes the whole
        // available width.
        QVERIFY2(d->lblInfo->sizeHint().width() <= d->lblInfo->width() || d->width() == room.width(),
                 qPrintable(QString("title %1 in %2").arg(d->lblInfo->sizeHint().width()).arg(d->lblInfo->width())));
        // and the title's last letter keeps clear of the buttons beside it
        const int titleEnd = d->lblInfo->x() + d->lblInfo->fontMetrics().horizontalAdvance(title);
        // The title's neighbour is the language label if shown, otherwise the panel holding the
        // close button. The panel is measured because btnClose's own x is relative to it.
        const QWidget* next = d->lblLocale->isVisible() ? static_cast<QWidget*>(d->lblLocale) : d->btnClose->parentWidget();
        QVERIFY2(next->x() - titleEnd >= 12, qPrintable(QString("title ends at %1, next at %2").arg(titleEnd).arg(next->x())));
        const QLabel* label = type == msgtError ? d->lblError : d->lblMessage;
        // The text wraps, so the height it needs depends on the width the label got. As with the
        // title, too little room is accepted only at the full height of the screen.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height() || d->height() == room.height(),
                 qPrintable(QString("text %1 in %2").arg(label->heightForWidth(label->width())).arg(label->height())));
        const QRect screen = d->screen()->geometry();
        QCOMPARE(d->x(), screen.x() + (screen.width() - d->width()) / 2);
        checked = true;
        QTest::keyClick(d, Qt::Key_Escape);
    }); });
    QCOMPARE(dialog_->ShowModalForm(type, title, text), 2);
    QVERIFY(checked);
    // the next short message has the design size again
    TfrmMessage::SetShownHook([&](TfrmMessage* d) { inDialog(d, [&] {
        // Exact equality here, not "at least": the same dialog object was enlarged by the call
        // before and must shrink back.
        QCOMPARE(d->size(), ScaleForDpi(DesignSize(type), qRound(d->screen()->logicalDotsPerInch())));
        QTest::keyClick(d, Qt::Key_Escape);
    }); });
    QCOMPARE(dialog_->ShowModalForm(type, "Заголовок", "Текст сообщения"), 2);
}

// Return and keypad Enter are different keys in Qt, so both are tried. Enter gives 1 only where
// there is something to confirm; on an error it just closes, with 2. Each row needs a key that
// closes the dialog, or the call would not return.
void TestMessageDialog::keysChooseThePath_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("Enter closes an error") << int(msgtError) << int(Qt::Key_Return) << 2;
    QTest::newRow("Esc closes an error") << int(msgtError) << int(Qt::Key_Escape) << 2;
    QTest::newRow("Enter confirms") << int(msgtButton) << int(Qt::Key_Return) << 1;
    QTest::newRow("keypad Enter confirms") << int(msgtButton) << int(Qt::Key_Enter) << 1;
    QTest::newRow("Esc declines") << int(msgtButton) << int(Qt::Key_Escape) << 2;
    QTest::newRow("Esc leaves the sign-in") << int(msgtLogin) << int(Qt::Key_Escape) << 2;
}

void TestMessageDialog::keysChooseThePath()
{
    QFETCH(int, mode);
    QFETCH(int, key);
    QFETCH(int, result);
    TfrmMessage::SetShownHook([key](TfrmMessage* d) {
        // The key goes to the focused control, as a user's would, and to the dialog itself when
        // nothing has the focus. There are no checks in this hook, so inDialog is not needed.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key(key));
    });
    QCOMPARE(dialog_->ShowModalForm(TMsgType(mode), "t", "m"), result);
}

void TestMessageDialog::signInShakesAndRetries()
{
    int attempts = 0;
    QStringList seen;
    // Stands in for the server: records what each attempt sends and accepts one pair only. A false
    // answer must keep the dialog open for another try.
    dialog_->SetLoginFunction([&](const QString& l, const QString& p) {
        ++attempts;
        seen << l + "/" + p;
        return l == QString::fromUtf8("ИВАНОВА") && p == "DEMO1";
    });
    QPoint origin;
    TfrmMessage::SetShownHook([&](TfrmMessage* d) { inDialog(d, [&] {
        // Taken before the first shake, to compare with the place where the dialog comes to rest.
        origin = d->pos();
        // The focus may arrive only after some events have been handled, hence the waiting form.
        QTRY_COMPARE(QApplication::focusWidget(), d->edtLogin);
        QCOMPARE(d->lblLocale->text(), QString("РУ"));
        // an empty attempt still asks, fails and shakes
        QTest::keyClick(d->edtLogin, Qt::Key_Return);
        QVERIFY(RunningAnimations(d) > 0);
        // The position is exact only after the shake has ended, so this wait must come before
        // comparing it.
        QTRY_COMPARE(RunningAnimations(d), 0);
        QCOMPARE(d->pos(), origin);
        typeText(d->edtLogin, QString::fromUtf8("иванова"));
        QCOMPARE(d->edtLogin->text(), QString::fromUtf8("ИВАНОВА")); // upper case as typed
        d->edtPassword->setFocus();
        // The label follows the focus: Russian for the login, English for the password.
        QCOMPARE(d->lblLocale->text(), QString("EN"));
        // Typed in lower case but expected as DEMO2 in the list of attempts, so the password is
        // upper-cased too.
        QTest::keyClicks(d->edtPassword, "demo2");
        QTest::keyClick(d->edtPassword, Qt::Key_Return);
        QCOMPARE(d->edtLogin->text(), QString::fromUtf8("ИВАНОВА")); // kept after a failure
        QTRY_COMPARE(RunningAnimations(d), 0);
        // Emptied so that the third attempt sends DEMO1 and nothing from the second.
        d->edtPassword->clear();
        QTest::keyClicks(d->edtPassword, "demo1");
        // The last attempt uses the button, the two before it used Enter, so both ways to submit
        // are covered.
        QTest::mouseClick(d->btnLogin, Qt::LeftButton);
    }); });
    QCOMPARE(dialog_->ShowModalForm(msgtLogin, "Авторизация", QString()), 1);
    QCOMPARE(attempts, 3);
    // The first entry is the attempt with both edits empty: it reaches the login function and is
    // not held back by the dialog.
    QCOMPARE(seen, QStringList({"/", QString::fromUtf8("ИВАНОВА/DEMO2"), QString::fromUtf8("ИВАНОВА/DEMO1")}));
    // the next sign-in starts with empty edits
    TfrmMessage::SetShownHook([](TfrmMessage* d) { inDialog(d, [&] {
        QVERIFY(d->edtLogin->text().isEmpty() && d->edtPassword->text().isEmpty());
        QTest::keyClick(d, Qt::Key_Escape);
    }); });
    QCOMPARE(dialog_->ShowModalForm(msgtLogin, "Авторизация", QString()), 2);
}

void TestMessageDialog::secondEscapeClosesOnce()
{
    int finished = 0;
    connect(dialog_.get(), &QDialog::finished, this, [&] { ++finished; });
    TfrmMessage::SetShownHook([](TfrmMessage* d) {
        // Both keys arrive inside the hook, before the call has returned, so the second one meets
        // a dialog that is already closing. It must neither change the result nor emit finished
        // again.
        QTest::keyClick(d, Qt::Key_Escape);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    QCOMPARE(dialog_->ShowModalForm(msgtError, "t", "m"), 2);
    QCOMPARE(finished, 1);
}

void TestMessageDialog::preAnsweredCallReturnsAtOnce()
{
    // The answer is used up in place of showing the dialog. No hook is set here, so a dialog that
    // did open would have nobody to close it.
    TfrmMessage::SetNextAnswer(1);
    QCOMPARE(dialog_->ShowModalForm(msgtButton, "Удаление записи", "Вы действительно хотите удалить выбранную запись?"), 1);
    QVERIFY(!dialog_->isVisible());
    // The call is recorded even though nothing was shown, which lets other tests check what would
    // have been asked.
    QCOMPARE(TfrmMessage::LastCall()->type, msgtButton);
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Удаление записи"));
}

void TestMessageDialog::cancelledAnimationSkipsItsCompletion()
{
    QWidget w;
    w.show();
    int first = 0, second = 0;
    AnimateAlpha(&w, 0, [&] { ++first; });
    // Starting the second fade on the same widget replaces the first: one animation is left
    // running, and only the second completion may be called.
    AnimateAlpha(&w, 0, [&] { ++second; });
    QCOMPARE(RunningAnimations(&w), 1);
    QTRY_COMPARE(second, 1);
    // Twice the duration (120 ms at 60), so that a late call of the first completion, or a
    // repeated one of the second, would be counted.
    QTest::qWait(AnimationDuration * 2);
    QCOMPARE(first, 0);
    QCOMPARE(second, 1);

    // a shake during a fade-in stops the fade where it is (a long fade, so that a busy
    // machine still catches it half-way)
    AnimationDuration = 1000;
    w.setWindowOpacity(0);
    AnimateAlpha(&w, 255);
    // A tenth of the fade's 1000 ms: it has begun but is far from 255.
    QTest::qWait(100);
    AnimateShake(&w);
    // Read straight after the shake starts, with no events handled in between, so it is the alpha
    // at which the fade stopped.
    const int reached = FormAlpha(&w);
    QVERIFY(reached < 255);
    QTRY_COMPARE(RunningAnimations(&w), 0);
    // Still the same alpha after the shake, so the fade was dropped and not resumed.
    QCOMPARE(FormAlpha(&w), reached);
}

void TestMessageDialog::shakeReturnsToTheStart()
{
    QWidget w;
    w.move(100, 120);
    w.show();
    const QPoint start = w.pos();
    AnimateShake(&w);
    // Without this flag a shake that did nothing would pass, because the end position equals the
    // start.
    bool moved = false;
    while (RunningAnimations(&w) > 0) {
        QTest::qWait(5);
        moved = moved || w.pos() != start;
        // The shake runs along the diagonal, at most 5 pixels either way: from (100, 120), (103,
        // 123) is allowed and (103, 120) is not.
        QVERIFY(qAbs(w.pos().x() - start.x()) <= 5 && w.pos().x() - start.x() == w.pos().y() - start.y());
    }
    QVERIFY(moved);
    QCOMPARE(w.pos(), start);
}

void TestMessageDialog::boundsAndColour()
{
    QWidget parent;
    parent.resize(400, 400);
    QWidget panel(&parent);
    panel.setGeometry(10, 20, 50, 50);
    parent.show();
    bool done = false;
    // The third argument picks the side that moves: 1 the top, 0 the left. The panel goes from
    // (10, 20) to (10, 200) and then to (300, 200), the other coordinate staying as it was.
    AnimateBounds(&panel, 200, 1, [&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(panel.pos(), QPoint(10, 200));
    AnimateBounds(&panel, 300, 0);
    // No completion was passed this time, so the test polls the position itself.
    QTRY_COMPARE(panel.pos(), QPoint(300, 200));
    AnimateColor(&panel, QColor(255, 220, 125));
    QTRY_COMPARE(PanelColor(&panel), QColor(255, 220, 125));
}

void TestMessageDialog::grayOutOncePerScreen()
{
    ShowGrayOut();
    // The second call must add nothing: one window for each screen, not two.
    ShowGrayOut();
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(GrayOutWindows().size(), screens.size());
    for (int i = 0; i < screens.size(); ++i) {
        QWidget* w = GrayOutWindows()[i];
        QCOMPARE(w->geometry(), screens[i]->geometry());
        // 64 of 255 is about a quarter opaque, so the black window only dims what lies under it.
        QCOMPARE(FormAlpha(w), 64);
        QVERIFY(!w->isEnabled());
        QCOMPARE(PanelColor(w), QColor(Qt::black));
    }
    // One call is enough after two shows; they are not counted against each other.
    HideGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
}

// Supplies main() with a QApplication, which the widgets need. The .moc below is included because
// the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestMessageDialog)
#include "test_message_dialog.moc"
