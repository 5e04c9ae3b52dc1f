/*
 * Hands a file to the desktop to open, or to a callback when one is set, and words the message for
 * a failure. One callback slot serves the whole program.
 */
#include "ui/execute_file.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace ketrilon {

namespace {
std::function<bool(const QString&)>& hook()
{
    // Built on first use, so static initialisation order does not matter.
    static std::function<bool(const QString&)> h;
    return h;
}
} // namespace

void SetExecuteFileHook(std::function<bool(const QString&)> h)
{
    hook() = std::move(h);
}

bool ExecuteFile(const QString& fileName)
{
    Q_ASSERT(!fileName.isEmpty());
    // Release builds drop the assertion, so this check still rejects an empty name.
    if (fileName.isEmpty())
        return false;
    if (hook())
        return hook()(fileName);
    // A relative name is resolved against the current directory first.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
}

QString ExecuteFileFailureText(const QString& fileName)
{
    // the message dialog holds about four lines: the path names the folder
    return QStringLiteral("Файл сохранён, но программа для таблиц не запустилась:") + QStringLiteral("\r\n")
        + QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

} // namespace ketrilon
