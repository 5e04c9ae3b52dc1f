#pragma once
// The audit trail as an administrator on the server's machine reads it: who changed what and
// when, old -> new, newest first, from the database file itself (opened read-only, so it works
// while the server runs).

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace ketrilon::server {

struct AuditFilter
{
    QString table;   // empty: every table
    qint64 id = 0;   // 0: every row
    QString since;   // an ISO date or date-time (UTC, as the trail keeps it); empty: from the start
    QString account; // logon name, letter case aside; empty: every account
};

// "2026-12-16T10:00:01Z  MO-2  update Recs 1234: Fam ИВАНОВ → ИВАНОВА; SS 1 → 2", one line per
// write; a raw statement shows its text. False with *error when the file cannot be read.
bool AuditLines(const QString& dbPath, const AuditFilter& filter, QStringList* lines, QString* error);

// One trail row's changes ({"Fam":["ИВАНОВ","ИВАНОВА"]}) as "Fam ИВАНОВ → ИВАНОВА; ...";
// a value that is null shows as "(пусто)"; text that is no JSON object is kept as it is.
QString AuditChangesText(const QString& changes);

} // namespace ketrilon::server
