#pragma once
// The main window as the start-up leaves it: process state reset, connected with the
// config.xml of `folder`, signed in, created, started up and shown.

#include "client/app_state.h"
#include "client/connection.h"
#include "client/login.h"
#include "ui/main_window.h"
#include "client/paths.h"
#include "register/register_list.h"

#include <QDir>
#include <QtTest>

inline TfrmMain* OpenSignedInWindow(const QString& folder, const QString& login, const QString& password)
{
    ResetAppState();
    ListOrderBy.clear();
    CurrentAction = 0;
    QDir::setCurrent(folder);
    SetFoldersBaseOverride(folder);
    if (!ConnectServer(0) || !Login(login, password))
        return nullptr;
    auto* window = new TfrmMain;
    window->StartUp();
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        delete window;
        return nullptr;
    }
    return window;
}
