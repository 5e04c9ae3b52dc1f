// The main window and the register list against a started server, on the offscreen platform.
#include "ui/animation.h"
#include "client/session.h"
#include "client/clock.h"
#include "client/config.h"
#include "client/connection.h"
#include "ui/date_edit.h"
#include "ui/frames.h"
#include "client/login.h"
#include "ui/main_window.h"
#include "ui/record_pages.h"
#include "ui/message_dialog.h"
#include "client/paths.h"
#include "client/support_log.h"
#include "platform/rest/auth.h"
#include "platform/rest/timelog.h"
#include "ui/register_grid.h"
#include "register/register_list.h"
#include "schema/sql_params.h"
#include "gui_helpers.h"
#include "register_fixture.h"
#include "window_fixture.h"
#include "ui/ui_colours.h"

#include <QApplication>
#include <QDesktopServices>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

using namespace ketrilon;

// Drives the main window through its own controls and checks the register list, the pages, the
// menu, the settings and the period frames. The patients are entered once, before the first
// window, and their ids are kept by surname. Each test then gets a window of its own from init,
// and cleanup fails on a dialog that no test announced. The register may hold other records of the
// same MO, so checks on contents go through ours(), and rows are looked up rather than assumed. A
// control changes at once, but the list follows later, so a test waits with WaitIdle, WaitFor or a
// QTRY check before it reads rows.
class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void categoriesSelectTheirRecords_data();
    void categoriesSelectTheirRecords();
    void reloadKeepsTheCursorSensibly();
    void emptyListShowsEveryColumn();
    void titleClickSortsLoadedRows();
    void hintShowsTheFullText();
    void keysOnTheList();
    void escapeAndEnterOnPages();
    void pageAndListModes();
    void menuSlidesAndIgnoresClicksWhileMoving();
    void settingsSaveStoresTheYearForThisMO();
    void titleTexts();
    void periodFrames();
    void rowRecords();
    void helpPageOpensTheFolders();

private:
    // A patient created in `year` (the year filter reads the creation time), the surname with
    // the run's mark.
    qint64 addPatient(qint64 mo, const QString& fam, int year, const QDate& referred, const QDate& visit, int status);
    // Only picks the year in the combo box. The caller has to load the list itself before it looks
    // at rows.
    void selectYear(const QString& year);
    // The patients of this run among `ids`, in their order.
    QList<qint64> ours(const QList<qint64>& ids) const;
    // A year of the list in which the MO has no record, or empty.
    QString emptyYear();

    RegisterFixture reg_;
    TestWindow win_;
    // A reference to the pointer inside win_, not a copy. A test that replaces the window through
    // it changes what win_ holds too. It has to be declared after win_, because members are
    // initialised in the order of declaration.
    TfrmMain*& window_ = win_.window;
    std::unique_ptr<Session>& session_ = win_.session;
    qint64 mo_ = 0, otherMo_ = 0, diagnosis_ = 0;
    // Surname as written in the tests, without the run's mark, to record id. A second patient with
    // the same surname would replace the first one's entry.
    QMap<QString, qint64> ids_;
};

// Returns the new id, or 0 when either the insert or the update that follows fails, so callers can
// pass the result straight to QVERIFY.
qint64 TestMainWindow::addPatient(qint64 mo, const QString& fam, int year, const QDate& referred, const QDate& visit, int status)
{
    TSQLRecs r;
    r.Fam = reg_.Unique(fam);
    r.Im = QString::fromUtf8("ИМЯ");
    r.SS = reg_.Snils();
    r.MO = int(mo);
    r.DSPred = int(diagnosis_);
    // An invalid QDate stands for "no such date" and leaves the field null; a patient without a
    // visit is made by passing QDate(). A valid one becomes midnight in UTC, so the local time
    // zone of the machine plays no part.
    r.DateMO = referred.isValid() ? QDateTime(referred, QTime(0, 0), Qt::UTC) : QDateTime();
    r.DateKOD = visit.isValid() ? QDateTime(visit, QTime(0, 0), Qt::UTC) : QDateTime();
    r.Status = status;
    // The insert has to come first: the update below is for the record that it made.
    const qint64 id = reg_.Add(r);
    // the year filter reads the creation time
    r.Created = rest::TimeLogFromFields(year, 6, 1, 10, 0, 0);
    // Writes the one named field and leaves the others as inserted. On failure the surname does
    // not get into ids_, so no test would look for a half-made patient.
    if (!id || !reg_.service->Update(r, {QStringLiteral("Created")}))
        return 0;
    ids_[fam] = id;
    return id;
}

void TestMainWindow::initTestCase()
{
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    mo_ = reg_.mo;
    otherMo_ = reg_.AddMO(QString::fromUtf8("ДРУГАЯ"));
    TSQLDiagnose d;
    d.Code = "C18.5";
    // Looks the diagnosis up by its code before adding it, so a register that already has C18.5
    // does not get a second one.
    diagnosis_ = reg_.FindOrAdd(d, QStringLiteral("Code"), d.Code);
    QVERIFY(otherMo_ > 0 && diagnosis_ > 0);

    // The waiting patient needs a recent referral, so it is counted back from the real date. A
    // fixed date would move it from "waiting" to "overdue" as time passes.
    const QDate today = QDate::currentDate();
    // The order of these calls matters. The list comes in ascending id order, so the expected
    // names in the data table follow this order, and ЯВИЛСЯ is the first of this run. The last
    // argument is the status: 0 for a plain record, 1 for a refusal, 2 for a death.
    QVERIFY(addPatient(mo_, "ЯВИЛСЯ", 2017, QDate(2017, 3, 1), QDate(2017, 3, 10), 0));
    QVERIFY(addPatient(mo_, "ЖДЕТ", today.year(), today.addDays(-5), QDate(), 0));
    QVERIFY(addPatient(mo_, "ПРОСРОЧЕН", 2017, QDate(2017, 1, 10), QDate(), 0));
    QVERIFY(addPatient(mo_, "ОТКАЗАЛСЯ", 2017, QDate(2017, 2, 1), QDate(), 1));
    QVERIFY(addPatient(mo_, "УМЕР", 2018, QDate(2018, 2, 1), QDate(2018, 2, 10), 2));
    QVERIFY(addPatient(mo_, "АБВГД", 2018, QDate(2018, 4, 1), QDate(2018, 4, 3), 0));
    // Has the same dates and status as ЯВИЛСЯ and differs in the MO alone, so if it shows up in a
    // list, the MO condition did not hold.
    QVERIFY(addPatient(otherMo_, "ЧУЖОЙ", 2017, QDate(2017, 3, 1), QDate(2017, 3, 10), 0));
    QVERIFY(win_.Prepare(reg_));
}

void TestMainWindow::init()
{
    // Short, so that the tests do not wait long, but not zero: the menu test makes its second call
    // while the panel is still on its way.
    AnimationDuration = 20;
    // periodFrames pins the clock to 15.03.2018. The invalid time takes that back, so that this
    // window starts by the real date.
    Clock::SetFixed(QDateTime());
    QVERIFY(win_.Open());
}

void TestMainWindow::cleanup()
{
    // The check on the result comes last on purpose. QVERIFY2 returns from the function when it
    // fails, and the window and the clock must have been dealt with by then.
    const QString unexpected = win_.Finish();
    Clock::SetFixed(QDateTime());
    QVERIFY2(unexpected.isEmpty(), qPrintable("unexpected dialog " + unexpected));
}

void TestMainWindow::cleanupTestCase()
{
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

void TestMainWindow::selectYear(const QString& year)
{
    // A combo box that cannot be edited ignores a text that is not among its items, so the
    // comparison below catches a year that the list does not offer. A failure there leaves this
    // helper only; the calling test is marked as failed but runs on.
    Control<QComboBox>(window_, "cbbCurrentYear")->setCurrentText(year);
    QCOMPARE(Control<QComboBox>(window_, "cbbCurrentYear")->currentText(), year);
}

// Keeps the order of the list, so a comparison with it checks sorting as well as contents. The
// patient of the other MO is in ids_ too and is not filtered out: if the list showed ЧУЖОЙ, the
// comparison would fail.
QList<qint64> TestMainWindow::ours(const QList<qint64>& ids) const
{
    QList<qint64> out;
    for (qint64 id : ids)
        if (std::find(ids_.begin(), ids_.end(), id) != ids_.end())
            out << id;
    return out;
}

// Counts in the register itself, not through the window, so it does not depend on the filter it
// helps to test. The caller must be ready for an empty string, when each year has records.
QString TestMainWindow::emptyYear()
{
    auto* years = Control<QComboBox>(window_, "cbbCurrentYear");
    // Item 0 is "Все года", which is no number, so the years start at 1. If the MO has only this
    // run's patients, created in 2017, 2018 and the current year, the first item, 2015, already
    // counts 0 and is returned.
    for (int i = 1; i < years->count(); ++i) {
        const int year = years->itemText(i).toInt();
        // Both ends of "between" belong to the range, so it runs from the first to the last second
        // of the year.
        const qint64 n = reg_.Count(FormatSql("select count(*) from Recs where MO = ? and Created between ? and ?",
                                              {mo_, rest::TimeLogFromFields(year, 1, 1, 0, 0, 0),
                                               rest::TimeLogFromFields(year, 12, 31, 23, 59, 59)}));
        if (n == 0)
            return years->itemText(i);
    }
    return QString();
}

void TestMainWindow::categoriesSelectTheirRecords_data()
{
    QTest::addColumn<QString>("year");
    QTest::addColumn<int>("category");
    QTest::addColumn<QStringList>("expected");
    // In the order in which initTestCase enters them, which is the id order of the list; the
    // comparison is by position.
    const QStringList all{"ЯВИЛСЯ", "ЖДЕТ", "ПРОСРОЧЕН", "ОТКАЗАЛСЯ", "УМЕР", "АБВГД"};
    QTest::newRow("all years, all") << "Все года" << 0 << all;
    // A visit date is what counts here, whatever the status: УМЕР has status 2 and a visit on
    // 10.02.2018, so it is found both here and under "died".
    QTest::newRow("all years, visited") << "Все года" << 1 << QStringList{"ЯВИЛСЯ", "УМЕР", "АБВГД"};
    // ЖДЕТ and ПРОСРОЧЕН both have status 0 and no visit; the age of the referral alone tells them
    // apart, five days against one from January 2017.
    QTest::newRow("all years, waiting") << "Все года" << 2 << QStringList{"ЖДЕТ"};
    QTest::newRow("all years, overdue") << "Все года" << 3 << QStringList{"ПРОСРОЧЕН"};
    QTest::newRow("all years, refused") << "Все года" << 4 << QStringList{"ОТКАЗАЛСЯ"};
    QTest::newRow("all years, died") << "Все года" << 5 << QStringList{"УМЕР"};
    // УМЕР is missing although its status is 2, because it has a visit. ОТКАЗАЛСЯ has status 1 and
    // none.
    QTest::newRow("all years, refused or died without a visit") << "Все года" << 6 << QStringList{"ОТКАЗАЛСЯ"};
    QTest::newRow("2017, all") << "2017" << 0 << QStringList{"ЯВИЛСЯ", "ПРОСРОЧЕН", "ОТКАЗАЛСЯ"};
    QTest::newRow("2017, visited") << "2017" << 1 << QStringList{"ЯВИЛСЯ"};
    QTest::newRow("2018, died") << "2018" << 5 << QStringList{"УМЕР"};
    // Nothing of this run; other records that the MO may have from 2016 are dropped by ours().
    QTest::newRow("2016, nothing") << "2016" << 0 << QStringList{};
}

void TestMainWindow::categoriesSelectTheirRecords()
{
    QFETCH(QString, year);
    QFETCH(int, category);
    QFETCH(QStringList, expected);
    selectYear(year);
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(category); // a change of category reloads by itself
    QVERIFY(WaitIdle(window_));
    // Needed for category 0. A fresh window already stands on it, so setting the index changes
    // nothing and starts no load, and the year chosen above would not reach the list.
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    QList<qint64> want;
    for (const QString& fam : expected)
        want << ids_.value(fam);
    // this run's patients are exactly the expected ones, among whatever else the MO holds
    QCOMPARE(ours(ListIds(window_)), want);
    QVERIFY(!ListIds(window_).contains(ids_.value("ЧУЖОЙ")));
    // Compared with the length of the whole list, not with the expected names, since the label
    // counts other records of the MO too.
    QCOMPARE(Control<QLabel>(window_, "lblCountInfo")->text(), CountText(int(ListIds(window_).size())));
}

void TestMainWindow::reloadKeepsTheCursorSensibly()
{
    SaveScreenshot(window_, "list");
    // every column fits the grid: the last title is not cut at the right edge
    int total = 0;
    // Hidden columns are left out of the sum, as they take no room on the screen.
    for (int c = 0; c < Control<TDrawGrid>(window_, "dgList")->model()->columnCount(); ++c)
        if (!Control<TDrawGrid>(window_, "dgList")->isColumnHidden(c))
            total += Control<TDrawGrid>(window_, "dgList")->columnWidth(c);
    QVERIFY2(total <= Control<TDrawGrid>(window_, "dgList")->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(total).arg(Control<TDrawGrid>(window_, "dgList")->viewport()->width())));
    // a title wider than its column is cut at its end with "…", and its tooltip is whole
    QAbstractItemModel* model = Control<TDrawGrid>(window_, "dgList")->model();
    int last = model->columnCount() - 1;
    while (last > 0 && Control<TDrawGrid>(window_, "dgList")->isColumnHidden(last))
        --last; // the last column on the screen
    const QString full = model->headerData(last, Qt::Horizontal, Qt::ToolTipRole).toString();
    const QString shown = model->headerData(last, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(full, QString("Диагноз предварительный"));
    QVERIFY2(shown == full || (shown.endsWith(QChar(0x2026)) && full.startsWith(shown.chopped(1))), qPrintable(shown));
    // after start-up (action 0) the cursor stands on the last row
    QVERIFY(ListIds(window_).size() >= 6);
    // Grid rows count from 1, with the titles as row 0, so the last row equals the number of
    // records.
    QCOMPARE(Control<TDrawGrid>(window_, "dgList")->row(), int(ListIds(window_).size()));
    auto* grid = Control<TDrawGrid>(window_, "dgList");
    auto* filter = Control<QComboBox>(window_, "cbbFilter");
    // The row counts from 1 and the list of ids from 0, hence the minus one. value() gives 0 for a
    // position outside the list instead of failing.
    auto currentId = [&] { return ListIds(window_).value(grid->row() - 1); };
    // a reload keeps the cursor on its record wherever the new list holds it
    window_->CurrentAction = 1;
    grid->setRow(3);
    const qint64 third = currentId();
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    QCOMPARE(currentId(), third);
    filter->setCurrentIndex(1); // three rows of this run now
    QVERIFY(WaitIdle(window_));
    const QList<qint64> visited = ListIds(window_);
    QCOMPARE(ours(visited).size(), 3);
    filter->setCurrentIndex(0);
    QVERIFY(WaitIdle(window_));
    const QList<qint64> all = ListIds(window_);
    // The rows are searched for because other records may stand between this run's. With this
    // run's six patients alone, the visited ones are rows 1, 5 and 6, so outside becomes 4
    // (ОТКАЗАЛСЯ) and inside becomes 1 (ЯВИЛСЯ).
    int outside = 0; // the last row of the whole list whose record the category does not hold
    for (int r = int(all.size()); r >= 1 && outside == 0; --r)
        if (!visited.contains(all[r - 1]))
            outside = r;
    QVERIFY(outside > 0);
    int inside = 0; // and the first whose record it holds
    for (int r = 1; r <= int(all.size()) && inside == 0; ++r)
        if (visited.contains(all[r - 1]))
            inside = r;
    QVERIFY(inside > 0);
    // Any action but 0 will do here; 0 has a row rule of its own, tested at the end.
    window_->CurrentAction = 5;
    grid->setRow(inside);
    const qint64 kept = currentId();
    filter->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(currentId(), kept); // the same patient, on another row
    // a record the new list does not hold: the row rules
    filter->setCurrentIndex(0);
    QVERIFY(WaitIdle(window_));
    // The cursor is put on the row while the whole list is shown, since the category to come does
    // not hold this record.
    grid->setRow(outside);
    filter->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    // With the six patients alone: row 4 was current and 3 rows are left, so the cursor goes to
    // min(4, 3) = 3.
    QCOMPARE(grid->row(), qMin(outside, int(visited.size()))); // an edit's row, no further than the last
    filter->setCurrentIndex(0);
    QVERIFY(WaitIdle(window_));
    // The reload before this moved the cursor, so it has to be put back on the record that will
    // vanish before the second rule can be tried.
    grid->setRow(outside);
    window_->CurrentAction = 0;
    filter->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(grid->row(), int(visited.size())); // after an add: the last row
}

void TestMainWindow::emptyListShowsEveryColumn()
{
    // Checked at the start so that the same check at the end means something: the button was
    // enabled before the empty list came and is still enabled after it.
    QVERIFY(Control<QPushButton>(window_, "btnEdit")->isEnabled()); // the first load had records
    const QString empty = emptyYear();
    // QSKIP leaves the test function here, so nothing below runs with an empty year text.
    if (empty.isEmpty())
        QSKIP("the MO has records in every year of the list on this server: no empty list to show");
    selectYear(empty);
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    QCOMPARE(window_->ListPage()->ListTable()->RowCount(), 0);
    QCOMPARE(Control<QLabel>(window_, "lblCountInfo")->text(), QString("Кол-во записей: 0"));
    // The table has no records, yet the model has one row: a blank one, which the colour check
    // below reads.
    QCOMPARE(Control<TDrawGrid>(window_, "dgList")->model()->rowCount(), 1);
    QCOMPARE(Control<TDrawGrid>(window_, "dgList")->model()->columnCount(), 17);
    for (int c = 0; c < 17; ++c)
        QVERIFY2(!Control<TDrawGrid>(window_, "dgList")->isColumnHidden(c) && Control<TDrawGrid>(window_, "dgList")->columnWidth(c) > 0, qPrintable(QString::number(c)));
    QCOMPARE(Control<TDrawGrid>(window_, "dgList")->model()->headerData(13, Qt::Horizontal).toString(), QString("МО №"));
    // the empty row is the current one and has no referral date: painted as overdue
    QCOMPARE(Control<TDrawGrid>(window_, "dgList")->model()->data(Control<TDrawGrid>(window_, "dgList")->model()->index(0, 0), Qt::BackgroundRole).value<QColor>(),
             FromTColor(3289800));
    // a filter change leaves the buttons as they were
    QVERIFY(Control<QPushButton>(window_, "btnEdit")->isEnabled());
}

void TestMainWindow::titleClickSortsLoadedRows()
{
    Control<TDrawGrid>(window_, "dgList")->setRow(2); // ЖДЕТ
    // Column 0 holds the record id. It is remembered because the row number will mean another
    // patient once the rows are sorted.
    const qint64 current = window_->ListPage()->ListTable()->GetAsInt64(2, 0);
    // Holds the number of rows, whatever its name says. It is compared after both sorts, which
    // must neither add nor drop a row.
    const int requests = window_->ListPage()->ListTable()->RowCount();
    Control<TDrawGrid>(window_, "dgList")->sortByTitle(2);
    QStringList names;
    for (int r = 1; r <= window_->ListPage()->ListTable()->RowCount(); ++r)
        names << window_->ListPage()->ListTable()->Get(r, 2);
    QStringList sorted = names;
    // The comparison must follow the locale as the grid's does; a plain comparison by character
    // code could order the same names differently.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    QCOMPARE(names, sorted);
    QCOMPARE(window_->ListPage()->ListTable()->GetAsInt64(Control<TDrawGrid>(window_, "dgList")->row(), 0), current); // the cursor stayed on the record
    // The second call on the same title turns the order round, so the name that was last is now in
    // row 1.
    Control<TDrawGrid>(window_, "dgList")->sortByTitle(2);
    QCOMPARE(window_->ListPage()->ListTable()->Get(1, 2), sorted.last());
    QCOMPARE(window_->ListPage()->ListTable()->GetAsInt64(Control<TDrawGrid>(window_, "dgList")->row(), 0), current);
    QCOMPARE(window_->ListPage()->ListTable()->RowCount(), requests);
    // the next reload brings back the server order
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    const QList<qint64> reloaded = ListIds(window_);
    // The list comes from the server by ascending id, so sorted ids show that the order by surname
    // is gone.
    QVERIFY(std::is_sorted(reloaded.begin(), reloaded.end()));
    QCOMPARE(ours(reloaded).first(), ids_.value("ЯВИЛСЯ"));
}

void TestMainWindow::hintShowsTheFullText()
{
    TDrawGrid* grid = Control<TDrawGrid>(window_, "dgList");
    const QRect cell = grid->visualRect(grid->model()->index(0, 2));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    // The model's rows start at 0 and the table's at 1, since its row 0 holds the titles: index(0,
    // 2) is Get(1, 2), and index(1, 3) below is Get(2, 3).
    QCOMPARE(grid->lastHint(), window_->ListPage()->ListTable()->Get(1, 2));
    QTest::mouseClick(grid->viewport(), Qt::RightButton, Qt::NoModifier, grid->visualRect(grid->model()->index(1, 3)).center());
    QCOMPARE(grid->lastHint(), window_->ListPage()->ListTable()->Get(2, 3));
}

void TestMainWindow::keysOnTheList()
{
    Control<TDrawGrid>(window_, "dgList")->setFocus();
    // Read before the key press, to be compared with the id of the record that opens.
    const qint64 current = window_->ListPage()->ListTable()->RowID(Control<TDrawGrid>(window_, "dgList")->row());
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_Return); // records: open the current one
    // Checked before waiting: the action is set by the key press itself, while the record may
    // still be on its way.
    QCOMPARE(int(window_->CurrentAction), 1);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->RecordPages()->EditedID, current);
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Изменение данных"));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    QVERIFY(window_->TabVisible(Control<QWidget>(window_, "tsDataMO")) && !window_->TabVisible(Control<QWidget>(window_, "tsList")));
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_Escape);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_Insert);
    QCOMPARE(int(window_->CurrentAction), 0);
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Добавление данных"));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    QTest::keyClick(Control<QTabWidget>(window_, "pcMain"), Qt::Key_Escape);
    const int rows = window_->ListPage()->ListTable()->RowCount();
    // The answer has to be set before the key press, because the question is asked while the key
    // is handled.
    TfrmMessage::SetNextAnswer(2); // "no" to the confirmation
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_Delete);
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Удаление записи"));
    // The action stays 2 although the answer was no, so a current action of 2 does not mean that a
    // record was deleted.
    QCOMPARE(int(window_->CurrentAction), 2);
    QVERIFY(WaitIdle(window_));
    // The same number of rows as before shows that "no" deleted nothing.
    QCOMPARE(window_->ListPage()->ListTable()->RowCount(), rows);
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_F1);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsHelp"));
    QVERIFY(Control<QLabel>(window_, "lblHelp")->text().startsWith(QString::fromUtf8("Изменение женской фамилии")));
    QVERIFY(Control<QLabel>(window_, "lblHelp")->text().contains(QString::fromUtf8("\n\rГорячие клавиши:")));
    QTest::keyClick(Control<QLabel>(window_, "lblHelp"), Qt::Key_Escape);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    // Enter or a double click on an empty list opens an empty record
    const QString empty = emptyYear();
    // A skip ends the test here, so checks that do not need an empty list belong above this point.
    if (empty.isEmpty())
        QSKIP("the MO has records in every year of the list on this server: no empty list to show");
    selectYear(empty);
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    // This is the Enter of the number pad; the first press in this test was the main one,
    // Key_Return. With no record to open, it acts as Insert does, with action 0.
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_Enter);
    QCOMPARE(int(window_->CurrentAction), 0);
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Добавление данных"));
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_Escape);
}

void TestMainWindow::escapeAndEnterOnPages()
{
    // Found by id, since the patient's row depends on what else the register holds.
    Control<TDrawGrid>(window_, "dgList")->setRow(Control<TDrawGrid>(window_, "dgList")->rowOfId(ids_.value("АБВГД")));
    window_->Dispatch(1);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    // Enter on the first record page saves: the check runs (this record lacks required
    // fields, so it says so), and the same key press does not open the record again
    TfrmMessage::SetNextAnswer(1);
    // The counter runs on from earlier dialogs, so the checks below look at the difference: one
    // more after Enter on the first page, and still one more after Enter on the second.
    const int calls = TfrmMessage::CallCount();
    QTest::keyClick(Control<QTabWidget>(window_, "pcMain"), Qt::Key_Return);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::CallCount(), calls + 1);
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Внимание"));
    // Still 1, and the record page still open: the refused save left the edit as it was.
    QCOMPARE(int(window_->CurrentAction), 1);
    QVERIFY(window_->TabVisible(Control<QWidget>(window_, "tsDataPat")) && !window_->TabVisible(Control<QWidget>(window_, "tsList")));
    // Enter on the second page is the memo's line break, not a save
    Control<QTabWidget>(window_, "pcMain")->setCurrentWidget(Control<QWidget>(window_, "tsDataMO"));
    QTest::keyClick(Control<QTabWidget>(window_, "pcMain"), Qt::Key_Return);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::CallCount(), calls + 1);
    QTest::keyClick(Control<QTabWidget>(window_, "pcMain"), Qt::Key_Escape);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
}

void TestMainWindow::pageAndListModes()
{
    QCOMPARE(Control<QPushButton>(window_, "btnClose")->text(), QString("Закрыть"));
    QVERIFY(!Control<QFrame>(window_, "pnlSaveHolder")->isVisible());
    window_->Dispatch(3);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(Control<QPushButton>(window_, "btnClose")->text(), QString("Отмена"));
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Настройки"));
    QVERIFY(Control<QFrame>(window_, "pnlSaveHolder")->isVisible());
    // The colours change gradually, so these checks repeat until the final one is reached, where a
    // plain comparison could catch a shade in between.
    QTRY_COMPARE(PanelColor(Control<QFrame>(window_, "pnlCloseHolder")), FromTColor(33023));
    QTRY_COMPARE(PanelColor(Control<QFrame>(window_, "pnlTitle")), FromTColor(14811135));
    QTRY_COMPARE(PanelColor(Control<QFrame>(window_, "pnlSaveHolder")), FromTColor(65408));
    window_->ClientCancelClick();
    QCOMPARE(Control<QPushButton>(window_, "btnClose")->text(), QString("Закрыть"));
    QTRY_COMPARE(PanelColor(Control<QFrame>(window_, "pnlCloseHolder")), FromTColor(1381887));
    QTRY_COMPARE(PanelColor(Control<QFrame>(window_, "pnlTitle")), FromTColor(15790320));
    // The holder goes only when the animation is over, while the button's text above changes at
    // once.
    QTRY_VERIFY(!Control<QFrame>(window_, "pnlSaveHolder")->isVisible());
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), window_->ApplicationTitle);
    // pages without a save: about, statistics, export, help
    for (int tag : {4, 5, 6, 8}) {
        window_->Dispatch(tag);
        QVERIFY(!Control<QPushButton>(window_, "btnSave")->isEnabled());
        QVERIFY(!window_->TabVisible(Control<QWidget>(window_, "tsList")));
        window_->ClientCancelClick();
    }
    // the information page keeps the list tab
    window_->Dispatch(7);
    QVERIFY(window_->TabVisible(Control<QWidget>(window_, "tsList")));
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Информация о пациенте"));
    window_->ClientCancelClick();
    // tags from 10 on only set the action
    window_->Dispatch(99);
    QCOMPARE(int(window_->CurrentAction), 99);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
}

void TestMainWindow::menuSlidesAndIgnoresClicksWhileMoving()
{
    QVERIFY(window_->MenuClosed());
    // A closed panel is not hidden but stands just beyond the right edge, with its x equal to the
    // window's width.
    QCOMPARE(Control<QFrame>(window_, "pnlMenu")->x(), window_->width());
    window_->ToggleMenu();
    QVERIFY(Control<QPushButton>(window_, "btnMenu")->isChecked());
    window_->ToggleMenu(); // still sliding: nothing happens
    // Had the second call been taken, the panel would have gone back to the edge. It stops 330
    // from the right instead: in a window 1000 wide, x would go from 1000 to 670.
    QTRY_COMPARE(Control<QFrame>(window_, "pnlMenu")->x(), window_->width() - 320 - 10);
    QVERIFY(Control<QPushButton>(window_, "btnMenu")->isChecked());
    QVERIFY(Control<QPushButton>(window_, "btnHelper")->isEnabled());
    QCOMPARE(Control<QPushButton>(window_, "btnHelper")->text(), QString("Справочник врачей"));
    // the panel paints its own background over the list
    QVERIFY(Control<QFrame>(window_, "pnlMenu")->autoFillBackground() || Control<QFrame>(window_, "pnlMenu")->testAttribute(Qt::WA_StyledBackground));
    // The panel is painted into an image and one pixel is read, halfway across and 20 above the
    // bottom.
    QCOMPARE(Control<QFrame>(window_, "pnlMenu")->grab().toImage().pixelColor(Control<QFrame>(window_, "pnlMenu")->width() / 2, Control<QFrame>(window_, "pnlMenu")->height() - 20),
             QColor(0xF5, 0xF5, 0xF5));
    SaveScreenshot(window_, "menu-open");
    // Esc on the list closes the menu
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_Escape);
    QTRY_VERIFY(window_->MenuClosed());
    QVERIFY(!Control<QPushButton>(window_, "btnMenu")->isChecked());
    // a page opened from the menu hides it
    window_->ToggleMenu();
    QTRY_COMPARE(Control<QFrame>(window_, "pnlMenu")->x(), window_->width() - 330);
    QTest::mouseClick(Control<QPushButton>(window_, "btnAbout"), Qt::LeftButton);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsAbout"));
    QTRY_VERIFY(window_->MenuClosed());
    window_->ClientCancelClick();
}

void TestMainWindow::settingsSaveStoresTheYearForThisMO()
{
    // The same option name for another MO. It is read again after the save, to show that saving
    // changed this MO's row and no other.
    TSQLOptions other;
    other.MO = int(otherMo_);
    other.Name = "CurrentYear";
    other.Value = "1";
    QVERIFY(reg_.Add(other) > 0);
    window_->Dispatch(3);
    QVERIFY(WaitIdle(window_));
    Control<QComboBox>(window_, "cbbCurrentYear")->setCurrentText("2017");
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    QVERIFY(!window_->TabVisible(Control<QWidget>(window_, "tsSetting")));
    TSQLOptions mine;
    QVERIFY(reg_.service->Retrieve("Name = ? and MO = ?", mine, {QString("CurrentYear"), mo_}));
    // What is stored is the position in the combo box, not the year. As the years run on from 2015
    // at position 1, 2017 is stored as 3.
    QCOMPARE(mine.Value, QString::number(Control<QComboBox>(window_, "cbbCurrentYear")->findText("2017")));
    QVERIFY(reg_.service->Retrieve(other.ID, other));
    QCOMPARE(other.Value, QString("1"));
    QCOMPARE(ours(ListIds(window_)), (QList<qint64>{ids_.value("ЯВИЛСЯ"), ids_.value("ПРОСРОЧЕН"), ids_.value("ОТКАЗАЛСЯ")})); // reloaded for 2017
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Кетрилон v2.40, 2017 год"));
    // the next window starts with the stored year
    delete window_;
    // Goes through the reference, so win_ now holds the new window and cleanup deals with that
    // one. The session stays the same; only the window starts anew, and the year has to come from
    // the stored option.
    window_ = new TfrmMain(*session_);
    window_->StartUp();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(Control<QComboBox>(window_, "cbbCurrentYear")->currentText(), QString("2017"));
    window_->Dispatch(3);
    QVERIFY(WaitIdle(window_));
    // The option outlives this test on the server. Without going back to "Все года", the windows
    // of the tests after this one would start on 2017 and miss patients.
    Control<QComboBox>(window_, "cbbCurrentYear")->setCurrentIndex(0);
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
}

void TestMainWindow::titleTexts()
{
    selectYear("2018");
    window_->UpdateTitle(AppTitle, double(ClientVersion));
    // A year is followed by "год"; "Все года" below stands alone.
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Кетрилон v2.40, 2018 год"));
    QCOMPARE(window_->windowTitle(), QString("Кетрилон v2.40, 2018 год"));
    selectYear("Все года");
    window_->UpdateTitle(AppTitle, double(ClientVersion));
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Кетрилон v2.40, Все года"));
    QCOMPARE(Control<QComboBox>(window_, "cbbCurrentYear")->itemText(1), QString("2015"));
    // The list of years ends with the current one, so the expected text is worked out from today's
    // date and not written down.
    QCOMPARE(Control<QComboBox>(window_, "cbbCurrentYear")->itemText(Control<QComboBox>(window_, "cbbCurrentYear")->count() - 1), QString::number(QDate::currentDate().year()));
}

void TestMainWindow::periodFrames()
{
    Clock::SetFixed(QDateTime(QDate(2018, 3, 15), QTime(12, 0)));
    // A date that the page would not choose itself, so that 01.01.2018 below can come only from
    // opening the page.
    Control<TfrOP>(window_, "frExportOP")->dedtBegin->setDate(QDate(2017, 5, 5));
    window_->Dispatch(8);
    QCOMPARE(Control<TfrOP>(window_, "frExportOP")->dedtBegin->text(), QString("01.01.2018"));
    QCOMPARE(Control<TfrOP>(window_, "frExportOP")->dedtEnd->text(), QString("15.03.2018"));
    QTest::mouseClick(Control<TfrOP>(window_, "frExportOP")->btnWeek, Qt::LeftButton);
    // Seven days back from the fixed date, 15 - 7 = 8, with the end left on the fixed day.
    QCOMPARE(Control<TfrOP>(window_, "frExportOP")->dedtBegin->text(), QString("08.03.2018"));
    QCOMPARE(Control<TfrOP>(window_, "frExportOP")->dedtEnd->text(), QString("15.03.2018"));
    QTest::mouseClick(Control<TfrOP>(window_, "frExportOP")->btnToday, Qt::LeftButton);
    QCOMPARE(Control<TfrOP>(window_, "frExportOP")->dedtBegin->date(), QDate(2018, 3, 15));
    QCOMPARE(Control<TfrOP>(window_, "frExportOP")->dedtEnd->date(), QDate(2018, 3, 15));
    QCOMPARE(Control<TfrOP>(window_, "frExportOP")->cbbOPSelector->currentText(), QString("ПО ДАТЕ ВВОДА ЗАПИСИ"));
    QCOMPARE(Control<QComboBox>(window_, "cbbExportReg")->count(), 7);
    window_->ClientCancelClick();
    window_->Dispatch(5);
    QCOMPARE(Control<TfrOP>(window_, "frStatOP")->dedtBegin->date(), QDate(2018, 1, 1));
    // the date edit may be empty, and its calendar offers today and clearing
    TDateEdit* edit = Control<TfrOP>(window_, "frStatOP")->dedtBegin;
    edit->setDate(QDate());
    QVERIFY(edit->text().isEmpty() && !edit->date().isValid());
    edit->showCalendar();
    auto* today = edit->popup()->findChild<QPushButton*>("btnCalendarToday");
    QVERIFY(today);
    QCOMPARE(today->text(), QString("Сегодня"));
    QTest::mouseClick(today, Qt::LeftButton);
    // The button takes the day from the fixed clock, not from the computer's date.
    QCOMPARE(edit->date(), QDate(2018, 3, 15));
    edit->showCalendar();
    auto* clear = edit->popup()->findChild<QPushButton*>("btnCalendarClear");
    QCOMPARE(clear->text(), QString("Очистить"));
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(!edit->date().isValid());
    window_->ClientCancelClick();
}

void TestMainWindow::rowRecords()
{
    // a grid row names its record by the row's ID, read as a 64-bit integer
    const TSQLTable& list = *window_->ListPage()->ListTable();
    QCOMPARE(list.RowID(1), list.GetAsInt64(1, 0));
    // Row 0 holds the titles, and the row after the last does not exist; both give 0, which means
    // "no record", so callers need no range check of their own.
    QCOMPARE(list.RowID(0), qint64(0));
    QCOMPARE(list.RowID(list.RowCount() + 1), qint64(0));
    // Larger than 2147483647, the greatest 32-bit signed number; cut to 32 bits it would come out
    // as -1294967296.
    const std::unique_ptr<TSQLTable> big(TSQLTable::Parse("[{\"id\":3000000000}]"));
    QCOMPARE(big->RowID(1), qint64(3000000000));
    const std::unique_ptr<TSQLTable> none(TSQLTable::Parse("{\"fieldCount\":1,\"values\":[\"Name\"],\"rowCount\":1,\"values\":[\"Name\",\"x\"]}"));
    // This table has no id column. Parse may refuse it or return a table whose rows have no id,
    // and either will do.
    QVERIFY(!none || none->RowID(1) == 0);
    // a record gone from the server is "not found", not an outage
    const Fetched<TSQLRecs> gone = WaitFor(session_->Client->Retrieve<TSQLRecs>(3000000000LL));
    const RestResult& r = gone.result;
    // The three flags differ on purpose: a missing record is not ok and is notFound, but it is not
    // failed, so a caller can tell it from a server that did not answer.
    QVERIFY(!r.ok && r.notFound() && !r.failed());
    QCOMPARE(gone.record.ID, TID(0));
}

// Receives what the program asks the desktop to open, instead of a file manager.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Found by its name at run time, from the text "open" given to setUrlHandler, so it must stay
    // a slot that takes a QUrl. Renaming it would still compile, but nothing would be received.
    void open(const QUrl& url) { urls << url; }
};

void TestMainWindow::helpPageOpensTheFolders()
{
    OpenedUrls opened;
    // Takes over "file" URLs for the whole process, which is why the handler is removed at the end
    // of the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    const QString log = QDir(win_.Folder()).filePath(QStringLiteral("ketrilon.log"));
    // The log button opens the folder of the log, so a log has to be open in a known place first.
    SupportLog::Open(log);
    window_->Dispatch(6);
    QTest::mouseClick(Control<QPushButton>(window_, "btnOpenLog"), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(window_, "btnOpenExport"), Qt::LeftButton);
    QCOMPARE(opened.urls.size(), 2);
    // Compared as QDir and not as text, so that a trailing slash makes no difference.
    QCOMPARE(QDir(opened.urls[0].toLocalFile()), QDir(win_.Folder()));
    QCOMPARE(QDir(opened.urls[1].toLocalFile()), QDir(session_->ExportPath));
    // a folder that is not there is said, with its path, and nothing is opened
    SupportLog::Close();
    // Takes the folder away so that the same button, which worked a moment ago, now has nothing to
    // open. It is made again below.
    QDir(session_->ExportPath).removeRecursively();
    TfrmMessage::SetNextAnswer(1);
    QTest::mouseClick(Control<QPushButton>(window_, "btnOpenExport"), Qt::LeftButton);
    // Still the two from before: the third click opened nothing.
    QCOMPARE(opened.urls.size(), 2);
    QVERIFY(TfrmMessage::LastCall()->text.endsWith(QDir::toNativeSeparators(session_->ExportPath)));
    QDir().mkpath(session_->ExportPath);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    window_->ClientCancelClick();
}

// Two classes with Q_OBJECT are defined in this source file and not in a header, so the moc file
// has to be included here, after both.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
