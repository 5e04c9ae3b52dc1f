/*
 * Keeps the list's category and search text in an ini file, reading them defensively and reporting
 * whether a save reached the disk.
 */
#include "client/workstation_state.h"

#include <QDir>
#include <QSettings>

namespace ketrilon {

QString WorkstationStatePath()
{
    // Resolved at each call, so a change of the current folder between load and save would lead to
    // a different file.
    return QDir::current().filePath(QStringLiteral("state.ini"));
}

WorkstationState LoadWorkstationState(const QString& path)
{
    const QSettings ini(path, QSettings::IniFormat);
    WorkstationState state;
    bool ok = false;
    const int category = ini.value(QStringLiteral("list/category")).toInt(&ok);
    // A missing, non-numeric or negative value, such as "abc" or -1, becomes 0.
    state.category = ok && category >= 0 ? category : 0;
    state.searchText = ini.value(QStringLiteral("list/search")).toString().left(100);
    return state;
}

bool SaveWorkstationState(const WorkstationState& state, const QString& path)
{
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("list/category"), state.category);
    ini.setValue(QStringLiteral("list/search"), state.searchText);
    // Forces the write now, so that status() on the next line reflects its outcome.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

} // namespace ketrilon
