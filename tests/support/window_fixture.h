#pragma once
// The main window as the start-up leaves it: a session of its own, connected with the
// config.xml of `folder`, signed in, created, started up (its flows done) and shown.

#include "client/blocking.h"
#include "client/connection.h"
#include "client/login.h"
#include "client/paths.h"
#include "client/session.h"
#include "register/register_list.h"
#include "ui/main_window.h"

#include <QDir>
#include <QtTest>

// Waits until no flow of the window waits for the server.
inline bool WaitIdle(TfrmMain* window, int timeoutMs = 15000)
{
    return QTest::qWaitFor([window] { return !window->IsBusy(); }, timeoutMs);
}

inline TfrmMain* OpenSignedInWindow(std::unique_ptr<Session>& session, const QString& folder, const QString& login,
                                    const QString& password)
{
    session = std::make_unique<Session>();
    QDir::setCurrent(folder);
    SetFoldersBaseOverride(folder);
    if (!ConnectServer(*session, 0) || WaitFor(Login(*session, login, password)) != LoginOutcome::SignedIn)
        return nullptr;
    auto* window = new TfrmMain(*session);
    window->StartUp();
    window->show();
    if (!QTest::qWaitForWindowExposed(window) || !WaitIdle(window) || !window->ListTable) {
        delete window;
        return nullptr;
    }
    return window;
}
