#pragma once
// The independent reader of the workbooks we write: python3-xlrd through xls_dump.py (the
// folder of this header), its view of a file as JSON.

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

inline QString debianPython()
{
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

inline bool haveXlrd()
{
    QProcess p;
    p.start(debianPython(), {"-c", "import xlrd"});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// The whole file as xls_dump.py sees it; empty when the reader fails.
inline QJsonObject XlsDump(const QString& path)
{
    QProcess p;
    p.start(debianPython(), {QStringLiteral(KETRILON_TEST_SUPPORT "/xls_dump.py"), path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << "xlrd failed on" << path << p.readAllStandardError();
        return QJsonObject();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}
