#pragma once
// Opening a file with the desktop's default application for its kind (the spreadsheet
// program for an .xls workbook).

#include <QString>
#include <functional>

// Asks the desktop to open the file (QDesktopServices); false when it could not start an
// application for it. The file name must not be empty.
bool ExecuteFile(const QString& fileName);

// What the user is told when ExecuteFile failed: the file's path and the folder it stays in.
QString ExecuteFileFailureText(const QString& fileName);

// Tests: the hook is called instead of the desktop (nothing is started) and its result
// returned; an empty hook gives the desktop back.
void SetExecuteFileHook(std::function<bool(const QString& fileName)> hook);
