#include "ui/execute_file.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {
std::function<bool(const QString&)>& hook()
{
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
    if (fileName.isEmpty())
        return false;
    if (hook())
        return hook()(fileName);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
}

QString ExecuteFileFailureText(const QString& fileName)
{
    const QFileInfo info(fileName);
    return QStringLiteral("Не удалось открыть файл программой для таблиц:") + QStringLiteral("\r\n")
        + QDir::toNativeSeparators(info.absoluteFilePath()) + QStringLiteral("\r\n")
        + QStringLiteral("Файл сохранён в папке ") + QDir::toNativeSeparators(info.absolutePath())
        + QStringLiteral(", откройте его оттуда.");
}
