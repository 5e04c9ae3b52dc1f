// Кетрилон: the register client.

#include "app/command_line.h"
#include "app/startup.h"

#include "client/session.h"
#include "ui/main_window.h"
#include "platform/rest/rest_connection.h"

#include <QApplication>
#include <QIcon>

using namespace ketrilon;

int main(int argc, char** argv)
{
    if (IsCommandLineMode(argc, argv)) {
        // the administrator's work: no window, no display needed
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("ketrilon"));
        QCoreApplication::setOrganizationName(QStringLiteral("ketrilon"));
        return RunCommandLine(QCoreApplication::arguments());
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ketrilon"));
    QApplication::setOrganizationName(QStringLiteral("ketrilon"));
    QApplication::setApplicationDisplayName(AppTitle);
    QIcon icon(QStringLiteral(":/icon/ketrilon-48.png"));
    icon.addFile(QStringLiteral(":/icon/ketrilon-256.png"));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("ketrilon")); // the desktop entry's name
    QApplication::setQuitOnLastWindowClosed(false);
    StartupHooks hooks;
    hooks.createMainWindow = [](Session& session) -> QWidget* {
        auto* window = new TfrmMain(session);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->StartUp(); // goes on while the window is shown: the list comes when the server answers
        window->show();
        window->raise();
        window->activateWindow(); // the keys of the list work at once, without a click first
        return window;
    };
    Session session;
    return RunEntryProcedure(session, hooks);
}
