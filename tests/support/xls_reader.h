#pragma once
// The independent reader of the workbooks we write: python3-xlrd through xls_dump.py (the
// folder of this header), its view of a file as JSON.

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QVariant>

namespace ketrilon {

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

// Reading the reader's view of the first sheet, cell by cell (rows and columns 1-based).
namespace xlrd {

// The first sheet as the independent reader sees it (its warnings are printed).
inline QJsonObject FirstSheet(const QString& path)
{
    const QJsonObject d = XlsDump(path);
    if (!d["warnings"].toString().isEmpty())
        qWarning().noquote() << "xlrd warned:" << d["warnings"].toString();
    return d["sheets"].toArray().at(0).toObject();
}

inline QJsonObject Cell(const QJsonObject& sheet, int row, int column)
{
    return sheet["cells"].toObject()[QStringLiteral("%1,%2").arg(row - 1).arg(column - 1)].toObject();
}

// The formula of a cell as text ("=SUM(C2:C5)"), empty when the cell holds none.
inline QString Formula(const QJsonObject& sheet, int row, int column)
{
    return sheet["formulas"].toObject()[QStringLiteral("%1,%2").arg(row - 1).arg(column - 1)].toString();
}

enum Type { Text = 1, Number = 2, Blank = 6 };

// Compares a row of the sheet with the expected values from column 1 on: a QString is a text,
// an int a number, an invalid QVariant an empty cell (absent, or blank keeping the template's
// format). Empty when they match, else the first difference.
inline QString RowMismatch(const QJsonObject& sheet, int row, const QVariantList& expected)
{
    for (int i = 0; i < expected.size(); ++i) {
        const int column = i + 1;
        const QJsonObject cell = Cell(sheet, row, column);
        const QVariant& want = expected[i];
        QString got = cell.isEmpty() ? QStringLiteral("(none)")
                                     : QStringLiteral("type %1 %2").arg(cell["type"].toInt()).arg(cell["value"].toVariant().toString());
        bool same = false;
        if (!want.isValid())
            same = cell.isEmpty() || cell["type"].toInt() == Blank;
        else if (want.typeId() == QMetaType::Int)
            same = cell["type"].toInt() == Number && cell["value"].toDouble() == want.toInt();
        else
            same = cell["type"].toInt() == Text && cell["value"].toString() == want.toString();
        if (!same)
            return QStringLiteral("row %1 column %2: expected %3, got %4").arg(row).arg(column).arg(want.toString(), got);
    }
    return QString();
}

} // namespace xlrd

} // namespace ketrilon
