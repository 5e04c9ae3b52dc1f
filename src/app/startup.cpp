#include "app/startup.h"

#include "client/app_state.h"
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

const QString AlreadyRunningText = QStringLiteral("Внимание! Программа уже запущена.");
const QString ServerNotAnsweringText =
    QStringLiteral("Удаленный сервер не отвечает. \n\rПроверьте поключение к ведомственной сети.");

QString OutdatedClientText(float serverVersion)
{
    return QStringLiteral("Вы используйте устаревшую версию программы, скачайте с сайта ТАЛВ обновление до версии: ") +
           FloatText(3, double(serverVersion));
}

namespace {

// The clean-up at exit: config.xml written back, the client freed (closing its session),
// then the model.
void Finish()
{
    SaveConfig();
    Client.reset();
    Model.reset();
    SupportLog::Write(QStringLiteral("exit"));
}

} // namespace

int RunEntryProcedure(const StartupHooks& hooks)
{
    SupportLog::Open(QDir::current().filePath(QStringLiteral("ketrilon.log")));
    SupportLog::Write(QStringLiteral("start, version %1").arg(double(ClientVersion), 0, 'f', 1));
    AnimationDuration = 300;
    LoadConfig();

    SingleInstanceGuard guard(MutexName);
    if (guard.anotherCopyRuns()) {
        SupportLog::Write(QStringLiteral("another copy runs; this one ends"));
        ShowPlainMessage(AlreadyRunningText);
        return 0;
    }

    if (!frmMessage)
        frmMessage = new TfrmMessage;

    QPointer<QWidget> mainWindow;
    if (!ConnectServer(0)) {
        ShowModalForm(msgtError, QStringLiteral("Ошибка!"), ServerNotAnsweringText);
    } else {
        const float serverVersion = GetServerVersion();
        if (ClientIsOutdated(ClientVersion, serverVersion)) {
            SupportLog::Write(QStringLiteral("client %1 is older than the published %2")
                                  .arg(double(ClientVersion)).arg(double(serverVersion)));
            ShowModalForm(msgtError, QStringLiteral("Внимание"), OutdatedClientText(serverVersion));
        } else if (ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString()) == 1) {
            if (hooks.createMainWindow)
                mainWindow = hooks.createMainWindow();
        } else {
            SupportLog::Write(QStringLiteral("sign-in dialog closed"));
        }
    }

    int code = 0;
    if (mainWindow) {
        QApplication::setQuitOnLastWindowClosed(true);
        code = QApplication::exec();
    }
    Finish();
    return code;
}
