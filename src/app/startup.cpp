/*
 * Takes the program from its first log line to its exit code. RunEntryProcedure passes a series of
 * gates, namely a single copy, an answering server, a recent enough version and an accepted
 * sign-in, and only then asks the hook for the main window and enters the message loop. The
 * session is shared by all these steps, and Finish saves and frees it at the end.
 */
#include "app/startup.h"

#include "app/blocking.h"
#include "app/connect.h"
#include "client/login.h"
#include "client/session.h"
#include "client/config.h"
#include "client/connection.h"
#include "ui/message_dialog.h"
#include "client/options.h"
#include "platform/os/single_instance.h"
#include "client/support_log.h"
#include "record/text_functions.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QWidget>

namespace ketrilon {

const QString AlreadyRunningText = QStringLiteral("Внимание! Программа уже запущена.");
const QString ServerNotAnsweringText =
    QStringLiteral("Удаленный сервер не отвечает. \n\rПроверьте подключение к ведомственной сети.");

QString OutdatedClientText(float serverVersion)
{
    return QStringLiteral("Вы используйте устаревшую версию программы, скачайте с сайта ТАЛВ обновление до версии: ") +
           FloatText(3, double(serverVersion));
}

namespace {

// The clean-up at exit: config.xml written back, the client freed (closing its session),
// then the model.
void Finish(Session& session)
{
    SaveConfig(session);
    // The client is freed while its model still exists, since closing its session may still need
    // it.
    session.Client.reset();
    session.Model.reset();
    SupportLog::Write(QStringLiteral("exit"));
}

} // namespace

int RunEntryProcedure(Session& session, const StartupHooks& hooks)
{
    SupportLog::Open(QDir::current().filePath(QStringLiteral("ketrilon.log")));
    SupportLog::Write(QStringLiteral("start, version %1").arg(double(ClientVersion), 0, 'f', 1));
    LoadConfig(session);

    // The guard is a local of the whole function, so it lives through the message loop and Finish.
    os::SingleInstanceGuard guard(MutexName);
    if (guard.anotherCopyRuns()) {
        SupportLog::Write(QStringLiteral("another copy runs; this one ends"));
        ShowModalForm(msgtError, AppTitle, AlreadyRunningText);
        // Leaves without Finish, so a second copy doesn't write config.xml.
        return 0;
    }

    // the sign-in dialog comes before the main window: its check may wait for the server
    TfrmMessage signIn;
    // Only an unreachable server gets its message here; a refusal is passed on as plain false.
    signIn.SetLoginFunction([&session](const QString& login, const QString& password) {
        const LoginOutcome outcome = WaitFor(Login(session, login, password));
        if (outcome == LoginOutcome::Unreachable)
            ShowModalForm(msgtError, QStringLiteral("Ошибка!"), ServerNotAnsweringText);
        return outcome == LoginOutcome::SignedIn;
    });

    // A QPointer becomes null when the window is destroyed, so the check before exec() can't see a
    // dangling pointer.
    QPointer<QWidget> mainWindow;
    if (!ConnectServer(session, 0)) {
        ShowModalForm(msgtError, QStringLiteral("Ошибка!"), ServerNotAnsweringText);
    } else {
        const float serverVersion = GetServerVersion(session);
        // Equal versions pass: 2.4 against a published 2.4 goes on to the sign-in, against 2.5 it
        // stops here.
        if (ClientIsOutdated(ClientVersion, serverVersion)) {
            SupportLog::Write(QStringLiteral("client %1 is older than the published %2")
                                  .arg(double(ClientVersion)).arg(double(serverVersion)));
            ShowModalForm(msgtError, QStringLiteral("Внимание"), OutdatedClientText(serverVersion));
        } else if (signIn.ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString()) == 1) {
            if (hooks.createMainWindow)
                mainWindow = hooks.createMainWindow(session);
        } else {
            SupportLog::Write(QStringLiteral("sign-in dialog closed"));
        }
    }

    int code = 0;
    if (mainWindow) {
        // main() switches this off so that closing a start-up dialog doesn't count as closing the
        // last window; from here on, closing the main window must end the loop.
        QApplication::setQuitOnLastWindowClosed(true);
        code = QApplication::exec();
    }
    // Reached on each path past the guard, also without a window; the code is then still 0.
    Finish(session);
    return code;
}

} // namespace ketrilon
