/*
 * Appends time-stamped lines to a file that is opened and closed again for each line. Open() only
 * stores the path and the cap; the file itself appears with the first Write(), and after Close()
 * writes are dropped. One mutex guards the shared state and also keeps a rotation and the append
 * after it together across threads.
 */
#include "client/support_log.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>

namespace ketrilon {

namespace {

struct LogState
{
    QMutex mutex;
    QString path;
    qint64 maxBytes = 1024 * 1024;
};

LogState& state()
{
    static LogState s;
    return s;
}

void rotate(const QString& path)
{
    // Oldest first: QFile::rename() does not overwrite, so each target name must be free before
    // the next move.
    QFile::remove(path + QStringLiteral(".2"));
    QFile::rename(path + QStringLiteral(".1"), path + QStringLiteral(".2"));
    QFile::rename(path, path + QStringLiteral(".1"));
}

} // namespace

namespace SupportLog {

void Open(const QString& path, qint64 maxBytes)
{
    QMutexLocker lock(&state().mutex);
    state().path = path;
    state().maxBytes = maxBytes;
}

void Close()
{
    QMutexLocker lock(&state().mutex);
    state().path.clear();
}

QString Path()
{
    QMutexLocker lock(&state().mutex);
    return state().path;
}

void Write(const QString& line)
{
    QMutexLocker lock(&state().mutex);
    // Reads the field directly, because Path() would lock the same non-recursive mutex again and
    // deadlock.
    if (state().path.isEmpty())
        return;
    QFile f(state().path);
    // The size is checked before the append, so the line that crosses the cap stays in the old
    // file and the next write rotates it.
    if (f.exists() && f.size() >= state().maxBytes)
        rotate(state().path);
    if (!f.open(QIODevice::Append | QIODevice::Text))
        return;
    f.write((QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8());
}

} // namespace SupportLog

} // namespace ketrilon
