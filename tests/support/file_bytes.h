#pragma once
// A file's bytes, whole: what the export tests write as an earlier file and read back to see
// that it stayed as it was.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ketrilon {

// Empty when the file cannot be read.
inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace ketrilon
