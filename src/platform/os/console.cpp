#include "platform/os/console.h"

#include <QTextStream>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

void PrepareConsole()
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
}

void WriteConsole(const QString& text, bool error)
{
    FILE* stream = error ? stderr : stdout;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString ReadConsoleLine()
{
    QTextStream in(stdin);
    in.setEncoding(QStringConverter::Utf8);
    return in.readLine();
}
