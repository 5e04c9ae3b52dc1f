#pragma once
// The application folders: AppPath (the program's folder) and the folders named by TPathDir
// members below it ("data", "export", ...). Where the program's folder cannot be written (a
// program installed system-wide), the folders live in the user's application-data folder
// instead, and "data" is seeded there with the shipped templates and samples.

#include "client/session.h"

#include <QList>
#include <QString>

namespace ketrilon {

QString PathDirName(TPathDir dir); // "data", "import", "export", "desktop", "backup", "install"
void InitializePaths(Session& session, const QList<TPathDir>& dirs);
// The folder the named folders go into: appPath when writable and not an installed program,
// else the application-data folder (overridable for tests).
QString FoldersBase(const QString& appPath);
void SetFoldersBaseOverride(const QString& base);
// True for the installed layout: no data/ beside the program, its shipped files in
// ../share/ketrilon/data (the package puts the program in /usr/bin).
bool InstalledLayout(const QString& appPath);
// Where the shipped data files of the program in appPath come from (data/ beside the
// program, or the installed share); empty when there are none.
QString ShippedDataFolder(const QString& appPath);

} // namespace ketrilon
