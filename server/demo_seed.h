#pragma once
// The demo register: reference tables, accounts and doctors from the CSV files in
// resources/demo (the same files serve as the import's samples), and synthetic patients.

#include "storage.h"

#include <QString>

namespace ketrilon::server {

// The demo CSV files: resources/demo beside the program, the installed data folder
// (../share/ketrilon/data, where the package puts them beside the templates) or the source tree.
QString DefaultDemoFolder();

// Reads one of the import's semicolon files: the header line skipped, UTF-8 (with or without
// a byte-order mark), one list of values per further non-blank line.
QList<QStringList> ReadSemicolonFile(const QString& path, QString* error);

// Loads the demo register into an empty database (refuses one that already has patients).
bool SeedDemo(Storage& storage, const QString& folder, QString* error);

// Adds `count` synthetic patients spread over the MOs, years 2015 to this year, every
// category and drug entries. Needs the reference tables.
bool GeneratePatients(Storage& storage, int count, QString* error, quint32 seed = 20151201);

} // namespace ketrilon::server
