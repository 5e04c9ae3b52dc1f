#pragma once
// What this workstation remembers between runs beside config.xml (in state.ini of the same
// folder): the category last chosen on the list and the text last searched for. The year
// lives on the server per MO; this is per workstation.

#include <QString>

namespace ketrilon {

struct WorkstationState
{
    int category = 0;
    QString searchText;
};

// The file state.ini beside config.xml in the current folder.
QString WorkstationStatePath();
// Nothing stored yet, or an unreadable file: the defaults (category 0, no text).
WorkstationState LoadWorkstationState(const QString& path = WorkstationStatePath());
// Writes at once (a crash loses nothing chosen before it); false when the file cannot be written.
bool SaveWorkstationState(const WorkstationState& state, const QString& path = WorkstationStatePath());

} // namespace ketrilon
