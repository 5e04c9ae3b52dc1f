#pragma once
// The main window as the start-up leaves it: a session of its own, connected with the
// config.xml of `folder`, signed in, created, started up (its flows done) and shown.

#include "client/blocking.h"
#include "client/connection.h"
#include "client/login.h"
#include "client/paths.h"
#include "client/session.h"
#include "register/register_list.h"
#include "ui/list_page.h"
#include "ui/main_window.h"

#include <QDir>
#include <QtTest>

// Waits until no flow of the window waits for the server.
inline bool WaitIdle(TfrmMain* window, int timeoutMs = 15000)
{
    return QTest::qWaitFor([window] { return !window->IsBusy(); }, timeoutMs);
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
    if (!QTest::qWaitForWindowExposed(window) || !WaitIdle(window) || !window->ListPage()->ListTable) {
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
