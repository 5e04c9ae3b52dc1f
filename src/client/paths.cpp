/*
 * Chooses the folder that holds the user's files, creates the named folders in it and notes two of
 * them in the session. InitializePaths drives the rest: it takes the program's folder, asks
 * FoldersBase for the base, then makes each folder and seeds "data" from ShippedDataFolder. The
 * base override is one string for the whole process, so it has to be set before InitializePaths
 * runs to have an effect.
 */
#include "client/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace ketrilon {

namespace {

QString& baseOverride()
{
    static QString base;
    return base;
}

QString withSeparator(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Really creates a file instead of reading permission bits, which say nothing of a read-only
// mount; QTemporaryFile removes the probe when it goes out of scope.
bool writable(const QString& folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".ketrilon-XXXXXX")));
    return probe.open();
}

} // namespace

QString PathDirName(TPathDir dir)
{
    switch (dir) {
    case pdData: return QStringLiteral("data");
    case pdImport: return QStringLiteral("import");
    case pdExport: return QStringLiteral("export");
    case pdDesktop: return QStringLiteral("desktop");
    case pdBackUp: return QStringLiteral("backup");
    case pdInstall: return QStringLiteral("install");
    }
    return QString();
}

void SetFoldersBaseOverride(const QString& base) { baseOverride() = base; }

// appPath comes back unchanged, so pass it with its trailing '/': InitializePaths appends the
// folder names directly to the result.
QString FoldersBase(const QString& appPath)
{
    if (!baseOverride().isEmpty())
        return withSeparator(baseOverride());
    // an installed program keeps the user's files in the user's folder even where its own
    // folder happens to be writable (run as root, the folders would land in /usr/bin)
    if (!InstalledLayout(appPath) && writable(appPath))
        return appPath;
    return withSeparator(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

// A data/ beside the program wins even when the share exists too. For /usr/bin/ the second test
// looks at /usr/share/ketrilon/data.
bool InstalledLayout(const QString& appPath)
{
    const QDir exe(appPath);
    return !QFileInfo(exe.filePath(QStringLiteral("data"))).isDir() &&
           QFileInfo(exe.filePath(QStringLiteral("../share/ketrilon/data"))).isDir();
}

QString ShippedDataFolder(const QString& appPath)
{
    const QDir exe(appPath);
    for (const QString& candidate : {exe.filePath(QStringLiteral("data")),
                                     exe.filePath(QStringLiteral("../share/ketrilon/data"))})
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).absolutePath();
    return QString();
}

void InitializePaths(Session& session, const QList<TPathDir>& dirs)
{
    session.AppPath = withSeparator(QCoreApplication::applicationDirPath());
    const QString base = FoldersBase(session.AppPath);
    for (TPathDir dir : dirs) {
        const QString path = base + PathDirName(dir) + QLatin1Char('/');
        QDir().mkpath(path);
        if (dir == pdData) {
            session.DataPath = path;
            // a folder elsewhere than the program's gets the shipped files it lacks
            const QString shipped = ShippedDataFolder(session.AppPath);
            // The comparison skips seeding when "data" is itself the shipped folder. Files already
            // there are left alone, so the user's edited copies survive a later start; subfolders
            // are not copied.
            if (!shipped.isEmpty() && QDir(shipped) != QDir(path))
                for (const QFileInfo& f : QDir(shipped).entryInfoList(QDir::Files))
                    if (!QFileInfo::exists(path + f.fileName()))
                        QFile::copy(f.absoluteFilePath(), path + f.fileName());
        } else if (dir == pdExport) {
            session.ExportPath = path;
        }
    }
}

} // namespace ketrilon
