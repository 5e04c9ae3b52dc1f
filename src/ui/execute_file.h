#pragma once
// Opening a file with the desktop's default application for its kind (the spreadsheet
// program for an .xls workbook).

#include <QString>
#include <functional>

namespace ketrilon {

// Asks the desktop to open the file (QDesktopServices); false when it could not start an
// application for it. The file name must not be empty.
bool ExecuteFile(const QString& fileName);

// What the message dialog says when ExecuteFile failed: the file stays, at its path.
QString ExecuteFileFailureText(const QString& fileName);

// Tests: the hook is called instead of the desktop (nothing is started) and its result
// returned; an empty hook gives the desktop back.
void SetExecuteFileHook(std::function<bool(const QString& fileName)> hook);

} // namespace ketrilon
