// Кетрилон: the register client.

#include "app/startup.h"

#include "client/app_state.h"
#include "ui/main_window.h"
#include "platform/rest/rest_connection.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace {

// An error inside an event handler ends that handler and is shown; the loop goes on.
class KetrilonApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, AppTitle, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            QMessageBox::critical(nullptr, AppTitle, QStringLiteral("Непредвиденная ошибка"));
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    KetrilonApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ketrilon"));
    QApplication::setOrganizationName(QStringLiteral("ketrilon"));
    QApplication::setApplicationDisplayName(AppTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    rest::RestConnection::setBusyHooks([] { QApplication::setOverrideCursor(Qt::WaitCursor); },
                                       [] { QApplication::restoreOverrideCursor(); });
    StartupHooks hooks;
    hooks.createMainWindow = []() -> QWidget* {
        auto* window = new TfrmMain;
        window->setAttribute(Qt::WA_DeleteOnClose);
        try {
            window->StartUp();
        } catch (const std::exception& e) {
            QMessageBox::critical(window, AppTitle, QString::fromUtf8(e.what()));
        }
        window->show();
        window->raise();
        window->activateWindow(); // the keys of the list work at once, without a click first
        return window;
    };
    return RunEntryProcedure(hooks);
}
