// The grid that shows result tables: each row's colour stays with its record whatever changes
// under it (a new table, a reorder, the current row moving, a new day), and a declared
// column is wide enough for its widest value.
#include "register/grid_rules.h"
#include "register/register_list.h"
#include "schema/sql_table.h"
#include "ui/register_grid.h"
#include "ui/ui_colours.h"

#include <QScrollBar>
#include <QtTest>
#include <memory>

using namespace ketrilon;

namespace {

// A table of (ID, Name, Kind); rows whose Kind is "RED" are red, the current row is blue.
std::shared_ptr<TSQLTable> tableOf(const QList<std::pair<QString, QString>>& rows)
{
    QByteArray json = "[";
    for (int i = 0; i < rows.size(); ++i)
        json += (i ? "," : "") + QStringLiteral(R"({"ID":%1,"Name":"%2","Kind":"%3"})")
                                     .arg(i + 1)
                                     .arg(rows[i].first, rows[i].second)
                                     .toUtf8();
    json += "]";
    return std::shared_ptr<TSQLTable>(TSQLTable::Parse(json));
}

const int kRed = 255, kBlue = 0xFF0000, kGreen = 0x00FF00;

} // namespace

class TestRegisterGrid : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void coloursFollowTheirRows();
    void declaredColumnFitsItsWidestValue_data();
    void declaredColumnFitsItsWidestValue();
    void narrowListScrollsInsteadOfCutting();
};

void TestRegisterGrid::coloursFollowTheirRows()
{
    TDrawGrid grid;
    grid.resize(600, 300);
    QString redKind = QStringLiteral("RED"); // the rule reads it at each call: "a new day"
    grid.tableModel()->setColours([&redKind](const TSQLTable* t, int row, bool current) -> std::optional<int> {
        if (current)
            return kBlue;
        if (t->Get(row, 2) == redKind)
            return kRed;
        return std::nullopt;
    });
    grid.bind(tableOf({{"ВОЛКОВ", "RED"}, {"АНТОНОВ", "PLAIN"}, {"БЕЛОВ", "GREEN"}}), {});
    grid.setRow(3);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QAbstractItemModel* m = grid.model();
    auto colourOf = [m](int row) {
        const QVariant v = m->index(row - 1, 1).data(Qt::BackgroundRole);
        return v.isValid() ? v.value<QColor>() : QColor();
    };
    auto nameOf = [m](int row) { return m->index(row - 1, 1).data().toString(); };
    QCOMPARE(colourOf(1), FromTColor(kRed));
    QCOMPARE(colourOf(2), QColor());
    QCOMPARE(colourOf(3), FromTColor(kBlue));

    // the current row moves: the one it left shows its own colour again
    grid.setRow(1);
    QCOMPARE(colourOf(1), FromTColor(kBlue));
    QCOMPARE(colourOf(3), QColor());

    // sorted by name: each colour goes with its record
    grid.sortByTitle(1);
    QCOMPARE(nameOf(1), QStringLiteral("АНТОНОВ"));
    QCOMPARE(nameOf(3), QStringLiteral("ВОЛКОВ"));
    QCOMPARE(colourOf(1), QColor());
    QCOMPARE(colourOf(2), QColor()); // БЕЛОВ: GREEN is not red
    QCOMPARE(grid.row(), 3); // the cursor stayed on ВОЛКОВ, current: blue
    QCOMPARE(colourOf(3), FromTColor(kBlue));
    grid.setRow(1);
    QCOMPARE(colourOf(3), FromTColor(kRed));

    // the rule's answer changes (the day turned): after a refresh every row is asked again
    redKind = QStringLiteral("GREEN");
    grid.tableModel()->refreshAll();
    QCOMPARE(colourOf(2), FromTColor(kRed)); // БЕЛОВ
    QCOMPARE(colourOf(3), QColor());         // ВОЛКОВ

    // a new table of other rows: nothing of the old colours is left
    grid.bind(tableOf({{"ДЕНИСОВ", "GREEN"}, {"ЕГОРОВ", "RED"}, {"ЖУКОВ", "GREEN"}, {"ЗАЙЦЕВ", "PLAIN"}}), {});
    grid.setRow(4);
    QCOMPARE(colourOf(1), FromTColor(kRed));
    QCOMPARE(colourOf(2), QColor());
    QCOMPARE(colourOf(3), FromTColor(kRed));
    QCOMPARE(colourOf(4), FromTColor(kBlue));
    grid.viewport()->grab(); // painting reads the same colours
    QCOMPARE(colourOf(1), FromTColor(kRed));
}

void TestRegisterGrid::declaredColumnFitsItsWidestValue_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("widestShown");
    QTest::addColumn<QString>("other"); // the next column's value: a long one leaves little room

    // many short values, a few long ones, and the widest value not the longest in letters
    // ("Ш" is far wider than "І")
    QStringList names(150, QStringLiteral("ИВАНОВ"));
    names << QStringLiteral("ШШШШШШШШШШШШ");
    for (int i = 0; i < 12; ++i)
        names << QStringLiteral("ІІІІІІІІІІІІІ") + QString(QChar(0x0406)).repeated(i);
    QTest::newRow("text") << int(ColumnKind::Text) << names << QStringLiteral("ШШШШШШШШШШШШ") << QStringLiteral("PLAIN");

    // dates stored at midnight are shown without their time, and one stored with a time is
    // the widest shown, though its stored text is no longer than theirs
    QStringList dates(150, QStringLiteral("2024-03-05T00:00:00"));
    dates << QStringLiteral("2024-03-05") << QStringLiteral("2024-03-06T14:30:00");
    dates << QStringList(20, QStringLiteral("2024-03-07T00:00:00"));
    QTest::newRow("date-time") << int(ColumnKind::DateTime) << dates << QStringLiteral("06.03.2024 14:30")
                               << QStringLiteral("PLAIN").repeated(12);
}

void TestRegisterGrid::declaredColumnFitsItsWidestValue()
{
    QFETCH(int, kind);
    QFETCH(QStringList, values);
    QFETCH(QString, widestShown);
    QFETCH(QString, other);
    QList<std::pair<QString, QString>> rows;
    for (const QString& v : values)
        rows.append({v, other});
    TDrawGrid grid;
    grid.resize(400, 300);
    grid.bind(tableOf(rows), {{QStringLiteral("Name"), ColumnKind(kind), 4}});
    const QFontMetrics fm(grid.font());
    QVERIFY2(grid.columnWidth(1) >= fm.horizontalAdvance(widestShown) + 12,
             qPrintable(QStringLiteral("%1 < %2").arg(grid.columnWidth(1)).arg(fm.horizontalAdvance(widestShown) + 12)));
}

void TestRegisterGrid::narrowListScrollsInsteadOfCutting()
{
    // the register list's columns at 1024 pixels: 5-digit numbers far down the list, the
    // diagnosis codes, dates, and long names that would take the room
    QByteArray json = R"({"fieldCount":17,"values":["id","ss","Fam","Im","Ot","Sex","Dr","Region","Locality","DateMO",)"
                      R"("DateKOD","DSPred","mo","MOCreator","DateLSLastNazn","DateLSLastVipis","status")";
    const int rows = 400;
    for (int r = 1; r <= rows; ++r) {
        const int id = r < rows ? r : 49999; // the widest number is the last row's
        json += QStringLiteral(R"(,%1,"112-233-445 95","КОНСТАНТИНОПОЛЬСКИЙ-ВЕЛИКОРЕЦКИЙ","АЛЕКСАНДРА","ВЛАДИМИРОВНА","Ж",)"
                               R"("1950-03-14","ВЕРХНЕУСЛОНСКИЙ РАЙОН","ПОСЕЛОК ГОРОДСКОГО ТИПА НИЖНИЕ ВЯЗОВЫЕ","2024-01-24",)"
                               R"("2024-02-01","C18.5",2,0,"","",0)")
                    .arg(id)
                    .toUtf8();
    }
    json += QStringLiteral(R"(],"rowCount":%1})").arg(rows).toUtf8();
    TDrawGrid grid;
    grid.resize(1024, 500);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.tableModel()->setTitles([](int column) { return ListColumnTitles().value(column); });
    std::shared_ptr<TSQLTable> table(TSQLTable::Parse(json));
    QVERIFY(table);
    grid.bind(table, ListColumnDecls());
    const QFontMetrics fm(grid.font());
    auto fits = [&](int column, const QString& text) {
        return grid.columnWidth(column) >= fm.horizontalAdvance(text) + 12;
    };
    QVERIFY2(fits(lcId, "49999"), qPrintable(QString::number(grid.columnWidth(lcId))));
    QVERIFY2(fits(lcDSPred, "C18.5"), qPrintable(QString::number(grid.columnWidth(lcDSPred))));
    QVERIFY(fits(lcDr, "14.03.1950"));
    QVERIFY(fits(lcDateMO, "24.01.2024"));
    // what no longer fits scrolls sideways
    QTRY_VERIFY(grid.horizontalScrollBar()->maximum() > 0);
    // a cell shows its whole value as its tooltip
    QCOMPARE(grid.model()->index(0, 8).data(Qt::ToolTipRole).toString(),
             QString::fromUtf8("ПОСЕЛОК ГОРОДСКОГО ТИПА НИЖНИЕ ВЯЗОВЫЕ"));
}

QTEST_MAIN(TestRegisterGrid)
#include "test_register_grid.moc"
