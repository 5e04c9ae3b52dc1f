// The online copy of a live database file (--backup).
#include "storage.h"

#include <QFile>
#include <sqlite3.h>

namespace ketrilon::server {

// Copies a live database into a ".part" file beside the target, checks that copy and only then
// puts it in the target's place, so an existing target stays as it was until the new copy has
// passed. A step that fails closes what is open and returns through fail with the reason.
bool BackupDatabase(const QString& source, const QString& target, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QString temporary = target + QStringLiteral(".part");
    QFile::remove(temporary);
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    auto closeBoth = [&] {
        if (from)
            sqlite3_close_v2(from);
        if (to)
            sqlite3_close_v2(to);
        from = to = nullptr;
    };
    // SQLite can hand back a handle even when opening fails. The message belongs to that handle,
    // so it is copied before closeBoth.
    if (sqlite3_open_v2(source.toUtf8().constData(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const QString e = QString::fromUtf8(from ? sqlite3_errmsg(from) : "cannot open");
        closeBoth();
        return fail(e);
    }
    sqlite3_busy_timeout(from, 10000);
    if (sqlite3_open_v2(temporary.toUtf8().constData(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const QString e = QString::fromUtf8(to ? sqlite3_errmsg(to) : "cannot create");
        closeBoth();
        return fail(e);
    }
    // one step copies every page under one read transaction: a consistent snapshot, and in
    // WAL mode the server's writer goes on meanwhile
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) {
        const QString e = QString::fromUtf8(sqlite3_errmsg(to));
        closeBoth();
        QFile::remove(temporary);
        return fail(e);
    }
    int rc;
    do {
        // -1 asks for all remaining pages in one step, so a normal run ends with SQLITE_DONE. A
        // busy or locked database is tried again after 50 ms, with no limit on the attempts; other
        // errors end the loop.
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(50);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        const QString e = QString::fromUtf8(sqlite3_errstr(rc));
        closeBoth();
        QFile::remove(temporary);
        return fail(e);
    }
    // the copy in rollback-journal mode: one self-contained file
    sqlite3_exec(to, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_stmt* check = nullptr;
    // A sound copy answers with the single row "ok". When the check cannot be prepared or run, the
    // verdict stays empty and the copy is refused as well.
    QByteArray verdict;
    if (sqlite3_prepare_v2(to, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
    closeBoth();
    if (verdict != "ok") {
        QFile::remove(temporary);
        return fail(QStringLiteral("the copy fails its integrity check: %1").arg(QString::fromUtf8(verdict)));
    }
    // QFile::rename does not replace an existing file, so the old target has to go first.
    QFile::remove(target);
    if (!QFile::rename(temporary, target))
        return fail(QStringLiteral("cannot rename %1 to %2").arg(temporary, target));
    return true;
}

} // namespace ketrilon::server
