/*
 * Claims a name in the constructor and gives it up in the destructor, so the guard must live as
 * long as the program should count as running.
 */
#include "platform/os/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace os {

struct SingleInstanceGuard::Impl
{
#ifdef Q_OS_WIN
    HANDLE mutex = nullptr;
#else
    std::unique_ptr<QLockFile> lock;
#endif
};

SingleInstanceGuard::SingleInstanceGuard(const QString& name) : d(std::make_unique<Impl>())
{
#ifdef Q_OS_WIN
    HANDLE h = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    if (h) {
        // Closed at once, so this copy does not keep the name alive after the other one ends.
        CloseHandle(h);
        return;
    }
    d->mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    // Covers a copy that created the mutex after the check above. GetLastError() must be read
    // before another API call can replace it.
    held_ = d->mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
#else
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // Hashing turns any name into 16 hex digits that fit a file name, and equal names lead to the
    // same file.
    const QByteArray key = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    d->lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("ketrilon-%1.lock").arg(QString::fromLatin1(key))));
    d->lock->setStaleLockTime(0); // only a dead owner makes the lock stale, never its age
    // Zero timeout: a lock held by another copy is reported at once, without waiting.
    held_ = d->lock->tryLock(0);
#endif
}

SingleInstanceGuard::~SingleInstanceGuard()
{
#ifdef Q_OS_WIN
    // Tests the handle, not held_, because CreateMutexW also returns one when the name already
    // exists.
    if (d->mutex)
        CloseHandle(d->mutex);
#else
    if (d->lock && held_)
        d->lock->unlock();
#endif
}

} // namespace os
