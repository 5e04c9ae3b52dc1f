#pragma once
// The main window as the start-up leaves it: a session of its own, connected with the
// config.xml of `folder`, signed in, created, started up (its flows done) and shown.

#include "app/blocking.h"
#include "app/connect.h"
#include "client/connection.h"
#include "client/login.h"
#include "client/paths.h"
#include "client/session.h"
#include "register/register_list.h"
#include "ui/list_page.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/register_grid.h"
#include "fault_proxy.h"
#include "register_fixture.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace ketrilon {

// Waits until no flow of the window waits for the server.
inline bool WaitIdle(TfrmMain* window, int timeoutMs = 15000)
{
    return QTest::qWaitFor([window] { return !window->IsBusy(); }, timeoutMs);
}

// The IDs of the window's list, in the order shown.
inline QList<qint64> ListIds(const TfrmMain* window)
{
    QList<qint64> out;
    const TSQLTable* t = window->ListPage()->ListTable();
    for (int r = 1; t && r <= t->RowCount(); ++r)
        out << t->RowID(r);
    return out;
}

// A fresh workstation unless `keepState`: what an earlier window of the folder remembered
// (state.ini) is forgotten first.
inline TfrmMain* OpenSignedInWindow(std::unique_ptr<Session>& session, const QString& folder, const QString& login,
                                    const QString& password, bool keepState = false)
{
    if (!keepState)
        QFile::remove(QDir(folder).filePath(QStringLiteral("state.ini")));
    session = std::make_unique<Session>();
    QDir::setCurrent(folder);
    SetFoldersBaseOverride(folder);
    if (!ConnectServer(*session, 0) || WaitFor(Login(*session, login, password)) != LoginOutcome::SignedIn)
        return nullptr;
    auto* window = new TfrmMain(*session);
    window->StartUp();
    window->show();
    if (!QTest::qWaitForWindowExposed(window) || !WaitIdle(window) || !window->ListPage()->ListTable()) {
        delete window;
        return nullptr;
    }
    return window;
}

// A control of the window by its name (the system's control name, the widget's objectName):
// the pages keep their widgets to themselves, so a test finds them as a user would, by name.
template <class T = QWidget>
T* Control(const QObject* root, const char* name)
{
    T* control = root->findChild<T*>(QLatin1String(name));
    if (!control)
        qFatal("no control %s of that kind", name);
    return control;
}

// The main window of a window test, on the register of a RegisterFixture: Prepare() once in
// initTestCase() (config.xml for the server, a folder of its own for the single-instance
// lock), Open() in init() (signed in as the register's MO user; a dialog that no test answered
// beforehand is closed and remembered, unless the test gives a hook of its own), Finish() in
// cleanup().
class TestWindow
{
public:
    TfrmMain* window = nullptr;
    std::unique_ptr<Session> session;
    std::function<void(TfrmMessage*)> dialogHook; // set: shown dialogs go to it instead

    // The window starts on every year of the register (the MO's option "CurrentYear", put
    // back by the register fixture at the end).
    bool Prepare(RegisterFixture& reg)
    {
        reg_ = &reg;
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        return reg.SetOption(QStringLiteral("CurrentYear"), QStringLiteral("0"), reg.mo) &&
               WriteConfigFor(dir_.path(), reg.server.host, reg.server.port);
    }
    QString Folder() const { return dir_.path(); }

    // The window of the workstation in `folder` (the prepared one when empty); with
    // `keepState`, as that workstation's last window left it.
    bool Open(bool keepState = false, const QString& folder = {})
    {
        unexpected_.clear();
        WatchDialogs();
        window = OpenSignedInWindow(session, folder.isEmpty() ? dir_.path() : folder, reg_->moLogin, reg_->moPassword,
                                    keepState);
        return window != nullptr;
    }
    // The record `id` opened as the edit button opens the selected one: the list loaded again,
    // the record selected in it, the pages' flows done.
    void OpenRecord(qint64 id)
    {
        QVERIFY(WaitFor(window->ListPage()->LoadRegisterList()));
        auto* list = Control<TDrawGrid>(window, "dgList");
        list->setRow(list->rowOfId(id));
        window->Dispatch(1);
        QVERIFY(WaitIdle(window));
    }
    // Shown dialogs go to the hook again (after a test answered some by a hook of its own).
    void WatchDialogs()
    {
        if (dialogHook) {
            TfrmMessage::SetShownHook(dialogHook);
            return;
        }
        // a dialog a test did not answer beforehand would block it: close it and report it
        TfrmMessage::SetShownHook([this](TfrmMessage* d) {
            unexpected_ = d->lblInfo->text() + QStringLiteral(": ") + d->lblError->text();
            d->done(2);
        });
    }
    // The window again, its requests going through `proxy` (its config.xml in `folder`).
    bool ReopenThrough(const FaultProxy& proxy, const QString& folder)
    {
        Close();
        return WriteConfigFor(folder, reg_->server.host, proxy.portText()) && Open(false, folder);
    }
    void Close()
    {
        delete window;
        window = nullptr;
        session.reset();
    }
    // Ends a test: the hook goes and the window closes; what a dialog that nobody expected
    // said, or nothing.
    QString Finish()
    {
        TfrmMessage::SetShownHook({});
        Close();
        return unexpected_;
    }

private:
    const RegisterFixture* reg_ = nullptr;
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    QString unexpected_;
};

} // namespace ketrilon
