#pragma once
// The main window as the start-up leaves it: process state reset, connected with the
// config.xml of `folder`, signed in, created, started up and shown.

#include "app_state.h"
#include "connection.h"
#include "login.h"
#include "main_window.h"
#include "paths.h"
#include "register_list.h"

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
