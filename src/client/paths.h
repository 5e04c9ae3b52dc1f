#pragma once
// The application folders: AppPath (the program's folder) and the folders named by TPathDir
// members below it ("data", "export", ...). Where the program's folder cannot be written (a
// program installed system-wide), the folders live in the user's application-data folder
// instead, and "data" is seeded there with the shipped templates and samples.

#include "client/session.h"

#include <QList>
#include <QString>

QString PathDirName(TPathDir dir); // "data", "import", "export", "desktop", "backup", "install"
void InitializePaths(Session& session, const QList<TPathDir>& dirs);
// The folder the named folders go into: appPath when writable, else the application-data
// folder (overridable for tests).
QString FoldersBase(const QString& appPath);
void SetFoldersBaseOverride(const QString& base);
// Where the shipped data files come from (data/ beside the program, or the installed share).
QString ShippedDataFolder();
