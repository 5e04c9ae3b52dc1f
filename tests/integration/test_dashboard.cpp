// The dashboard of "Статистика" as a user sees it, against a started server: patients of known
// dates in three MOs of this run and in the user's own MO, entered in a year nobody else's
// records were entered in; the charts must show the MOs worst first, with the period's last
// second counted and the next day's first left out; a click on the own MO's bar opens the list
// of that category; the saved PDF holds a landscape page per chart and a second save never
// overwrites the first.
#include "client/clock.h"
#include "client/session.h"
#include "platform/rest/iso8601.h"
#include "platform/rest/timelog.h"
#include "schema/sql_params.h"
#include "ui/animation.h"
#include "ui/dashboard_charts.h"
#include "ui/dashboard_view.h"
#include "ui/date_edit.h"
#include "ui/main_window.h"
#include "ui/report_pages.h"
#include "gui_helpers.h"
#include "register_fixture.h"
#include "window_fixture.h"

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChartView>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

using namespace ketrilon;

using rest::MakeDateTime;
using Action = TPageHost::Action;

namespace {

// Returns the SHA-256 digest of the file's bytes, or an empty array if it cannot be opened. A file
// that opens but holds nothing still gives a 32-byte digest, so the two cases stay apart.
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The pages of a PDF as its page objects say, and whether each is wider than high.
struct PdfPages
{
    // Counted from the page objects; the "/Pages" tree node is left out.
    int count = 0;
    // Counted from the MediaBox entries, separately from count, so the two agree only when each
    // page carries its own box.
    int landscape = 0;
};

// Reads the PDF as plain text instead of parsing it, so it relies on page objects being written
// uncompressed. A file that cannot be opened gives 0 pages, which fails the callers' comparison
// with 3.
PdfPages pdfPages(const QString& path)
{
    QFile f(path);
    PdfPages pages;
    if (!f.open(QIODevice::ReadOnly))
        return pages;
    // Latin-1 maps each byte to one character, so the binary streams in the file cannot break the
    // conversion.
    const QString text = QString::fromLatin1(f.readAll());
    // The lookahead refuses "/Type /Pages", the node that groups the pages and would otherwise add
    // to the count.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
    pages.count = int(text.count(page));
    // Matches only boxes whose origin is 0 0, so the two captures are width and height directly:
    // [0 0 842 595] counts as landscape, [0 0 595 842] does not.
    static const QRegularExpression box(QStringLiteral("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)\\s*\\]"));
    for (auto it = box.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1).toDouble() > m.captured(2).toDouble())
            ++pages.landscape;
    }
    return pages;
}

// The paints each chart view gets from the window.
class ChartPaints : public QObject
{
public:
    // Keyed by the view's object name; a view that got no paint has no entry and reads as 0.
    QHash<QString, int> counts;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // A QChartView is a scroll area, so its paint events go to its viewport. The viewport is
        // the object seen here and the view is its parent; the last test keeps out other children
        // of the view.
        if (e->type() == QEvent::Paint && o->isWidgetType())
            if (auto* view = qobject_cast<QChartView*>(o->parent()); view && view->viewport() == o)
                ++counts[view->objectName()];
        // Returning false lets the event go on to its widget, so counting does not change what is
        // painted.
        return false;
    }
};

} // namespace

class TestDashboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void mosWorstFirst();
    void ownBarOpensTheList_data();
    void ownBarOpensTheList();
    void savedCharts();
    void emptyPeriod();
    void chartsPaintedOnce();

private:
    // One record to enter. An invalid referral or visit date is stored as an empty date; created
    // decides which period the record falls in.
    struct Patient
    {
        qint64 mo = 0;
        QDate referral, visit;
        int status = 0;
        QDateTime created;
    };
    void addPatient(const Patient& p);
    TDashboard* showDashboard(const QDate& begin, const QDate& end);
    // The MOs of this run in the order the first chart shows them, top first.
    QList<qint64> chartOrder() const;
    QDateTime at(int month, int day, int hour = 12, int minute = 0, int second = 0) const
    {
        return MakeDateTime(year_, month, day, hour, minute, second);
    }

    RegisterFixture reg_;
    TestWindow win_;
    // A reference to the pointer inside win_, so it follows whatever window win_ holds at the
    // moment. win_ has to be declared before it.
    TfrmMain*& window_ = win_.window;
    // Only a starting value: initTestCase() moves it down to a year without records, and the tests
    // build their dates from it.
    int year_ = 2017;
    qint64 slow_ = 0, quick_ = 0, never_ = 0;
    // Names as they appear in the chart labels, by which chartOrder() turns a label back into an
    // MO.
    QMap<qint64, QString> names_;
};

void TestDashboard::initTestCase()
{
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    // True if no record was created in that year. "between" includes both ends, so the bounds are
    // the first and the last second of the year.
    auto quiet = [this](int year) {
        return reg_.Count(FormatSql("select count(*) from Recs where Created between ? and ?",
                                    {rest::TimeLogFromFields(year, 1, 1, 0, 0, 0),
                                     rest::TimeLogFromFields(year, 12, 31, 23, 59, 59)})) == 0;
    };
    while (!quiet(year_) && year_ > 1990)
        --year_;
    // The loop also ends on reaching 1990, whether that year is quiet or not, so the result is
    // checked once more.
    QVERIFY2(quiet(year_), "no year without records in this register");

    slow_ = reg_.AddMO(QString::fromUtf8("МЕДЛЕННАЯ"));
    quick_ = reg_.AddMO(QString::fromUtf8("БЫСТРАЯ"));
    never_ = reg_.AddMO(QString::fromUtf8("БЕЗ ЯВОК"));
    QVERIFY(slow_ > 0 && quick_ > 0 && never_ > 0);
    names_ = {{slow_, reg_.Unique(QString::fromUtf8("МЕДЛЕННАЯ"))}, {quick_, reg_.Unique(QString::fromUtf8("БЫСТРАЯ"))},
              {never_, reg_.Unique(QString::fromUtf8("БЕЗ ЯВОК"))}, {reg_.mo, reg_.moName}};
    const qint64 own = reg_.mo;
    // The tests ask for 1 January to 30 June. The record created on 1 July at 00:00:00 sits just
    // past that end: were it counted, the quick MO would have 2 referrals and a median of (5 +
    // 151) / 2 = 78 instead of 1 and 5.
    const QList<Patient> patients = {
        // medians: 45 days, 20 days (the user's MO), 5 days, nobody came
        {slow_, QDate(year_, 1, 10), QDate(year_, 2, 19), 0, at(1, 10)},  // 40
        {slow_, QDate(year_, 2, 1), QDate(year_, 3, 23), 0, at(2, 1)},    // 50
        {own, QDate(year_, 3, 1), QDate(year_, 3, 11), 0, at(3, 1)},      // 10
        {own, QDate(year_, 3, 1), QDate(year_, 3, 21), 0, at(3, 1)},      // 20
        {own, QDate(year_, 3, 1), QDate(year_, 3, 31), 0, at(3, 1)},      // 30
        {own, QDate(year_, 4, 1), QDate(), 0, at(4, 1)},                  // waiting long since
        {own, QDate(year_, 4, 1), QDate(), 1, at(4, 1)},                  // refused
        {quick_, QDate(year_, 6, 25), QDate(year_, 6, 30), 0, at(6, 30, 23, 59, 59)}, // the last second: 5
        {quick_, QDate(year_, 1, 1), QDate(year_, 6, 1), 0, at(7, 1, 0, 0, 0)},      // the next day: 151, left out
        {never_, QDate(year_, 5, 1), QDate(), 0, at(5, 1)},
    };
    for (const Patient& p : patients)
        addPatient(p);
    QVERIFY(win_.Prepare(reg_));
}

// A QVERIFY that fails here returns from this helper only; the test is marked as failed, but the
// caller's loop goes on to the next patient.
void TestDashboard::addPatient(const Patient& p)
{
    TSQLRecs r;
    r.SS = reg_.Snils();
    r.Fam = reg_.Unique(QString::fromUtf8("ПАЦИЕНТ"));
    r.Im = QString::fromUtf8("ИВАН");
    r.Sex = QString::fromUtf8("М");
    r.MO = int(p.mo);
    r.DateMO = p.referral.isValid() ? MakeDateTime(p.referral) : QDateTime();
    r.DateKOD = p.visit.isValid() ? MakeDateTime(p.visit) : QDateTime();
    r.Status = p.status;
    const TID id = reg_.Add(r);
    QVERIFY(id > 0);
    // the period is that of the record's entry
    r.Created = rest::TimeLogFromDateTime(p.created);
    // Only Created is written, in a second step after the record has been added.
    QVERIFY(reg_.service->Update(r, {QStringLiteral("Created")}));
}

void TestDashboard::init()
{
    AnimationDuration = 10;
    QVERIFY(win_.Open());
    // Starts each test without exported files, so that savedCharts() gets the plain names for its
    // first save and " (2)" only for its second.
    QDir(win_.session->ExportPath).removeRecursively();
}

void TestDashboard::cleanup()
{
    const QString unexpected = win_.Finish();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

void TestDashboard::cleanupTestCase()
{
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

// Opens the statistics page, sets the period and clicks the button as a user would. Gives nullptr
// if the button is hidden or disabled, the window does not become idle or there are no figures. A
// period without records still gives a dashboard, whose figures are empty.
TDashboard* TestDashboard::showDashboard(const QDate& begin, const QDate& end)
{
    window_->Dispatch(int(Action::Statistics));
    TStatisticsPage* page = window_->StatisticsPage();
    Control<TDateEdit>(page, "dedtBegin")->setDate(begin);
    Control<TDateEdit>(page, "dedtEnd")->setDate(end);
    QPushButton* show = Control<QPushButton>(page, "btnDashboard");
    if (!show->isVisible() || !show->isEnabled())
        return nullptr;
    QTest::mouseClick(show, Qt::LeftButton);
    if (!WaitIdle(window_) || !page->Dashboard()->Figures())
        return nullptr;
    return page->Dashboard();
}

// Reads the order from the axis labels of the drawn chart, not from the figures, so it checks what
// the user sees. Without the chart or its category axis the list is empty.
QList<qint64> TestDashboard::chartOrder() const
{
    auto* view = Control<QChartView>(window_, "chDays");
    QList<qint64> order;
    if (!view)
        return order;
    QBarCategoryAxis* axis = nullptr;
    // Keeps the first vertical axis that is a category axis; the cast gives null for other kinds.
    for (QAbstractAxis* a : view->chart()->axes(Qt::Vertical))
        axis = axis ? axis : qobject_cast<QBarCategoryAxis*>(a);
    if (!axis)
        return order;
    QStringList labels = axis->categories();
    std::reverse(labels.begin(), labels.end()); // the first category is drawn at the bottom
    for (const QString& label : labels)
        for (auto it = names_.begin(); it != names_.end(); ++it)
            if (label.contains(it.value()))
                order << it.key();
    return order;
}

void TestDashboard::mosWorstFirst()
{
    TDashboard* d = showDashboard(QDate(year_, 1, 1), QDate(year_, 6, 30));
    QVERIFY(d);
    // By median: 45, 20, 5, and last the MO where nobody came and which therefore has no median.
    QCOMPARE(chartOrder(), (QList<qint64>{slow_, reg_.mo, quick_, never_}));
    const DashboardFigures& f = *d->Figures();
    QCOMPARE(f.find(slow_)->days.median, std::optional<double>(45));
    QCOMPARE(f.find(reg_.mo)->days.median, std::optional<double>(20));
    // the period's last second is in, the next day's first is not
    QCOMPARE(f.find(quick_)->referred, 1);
    QCOMPARE(f.find(quick_)->days.median, std::optional<double>(5));
    // Of the user's five records three have a visit; the other two differ only in status, 0 for
    // the one still waiting and 1 for the refused one.
    QCOMPARE(f.find(reg_.mo)->segments[size_t(DashboardSegment::WaitingOver30)], 1);
    QCOMPARE(f.find(reg_.mo)->segments[size_t(DashboardSegment::Refused)], 1);
    // only the user's MO is marked
    auto* axis = qobject_cast<QBarCategoryAxis*>(Control<QChartView>(window_, "chDays")->chart()->axes(Qt::Vertical).value(0));
    QVERIFY(axis);
    int marked = 0;
    for (const QString& label : axis->categories())
        if (label.startsWith(QStringLiteral("► "))) {
            ++marked;
            QVERIFY2(label.contains(reg_.moName), qPrintable(label));
        }
    QCOMPARE(marked, 1);
    QVERIFY(Control<QLabel>(window_, "lblDashboardTotals")->text().contains(QStringLiteral("Направлено: ")));
}

void TestDashboard::ownBarOpensTheList_data()
{
    QTest::addColumn<bool>("own");
    // Serves both as the DashboardSegment value and as the position of the bar set in the waiting
    // chart, so the chart must add its sets in the order of the enum.
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("category"); // the list's filter afterwards; -1: the page stays
    QTest::newRow("own MO, waiting over 30 days") << true << int(DashboardSegment::WaitingOver30) << 3;
    QTest::newRow("own MO, refused") << true << int(DashboardSegment::Refused) << 4;
    QTest::newRow("another MO") << false << int(DashboardSegment::WaitingOver30) << -1;
}

void TestDashboard::ownBarOpensTheList()
{
    QFETCH(bool, own);
    QFETCH(int, segment);
    QFETCH(int, category);
    TDashboard* d = showDashboard(QDate(year_, 1, 1), QDate(year_, 6, 30));
    QVERIFY(d);
    auto* series = qobject_cast<QAbstractBarSeries*>(Control<QChartView>(window_, "chWaiting")->chart()->series().value(0));
    QVERIFY(series);
    const QList<qint64> order = chartOrder();
    // The other MO is never_, whose one patient has no visit, so its bar for waiting over 30 days
    // has a value too.
    const int moIndex = int(order.indexOf(own ? reg_.mo : never_));
    QVERIFY(moIndex >= 0);
    // the category index of that MO among all the chart's MOs
    const QVector<MOFigures>& mos = d->Figures()->mos;
    int index = -1;
    for (int i = 0; i < mos.size(); ++i)
        if (mos[i].mo == order[moIndex])
            index = DashboardCategoryIndex(*d->Figures(), i);
    QVERIFY(index >= 0);
    auto* filter = Control<QComboBox>(window_, "cbbFilter");
    const int before = filter->currentIndex();
    // Emits the chart's own signal in place of a mouse click, which spares the test from working
    // out where the bar lies on screen.
    Q_EMIT series->clicked(index, series->barSets().value(segment));
    QVERIFY(WaitIdle(window_));
    // A click on another MO's bar must leave both the page and the list's filter as they were.
    if (category < 0) {
        QCOMPARE(window_->ActivePage(), static_cast<QWidget*>(window_->StatisticsPage()));
        QCOMPARE(filter->currentIndex(), before);
        return;
    }
    QCOMPARE(window_->ActivePage(), static_cast<QWidget*>(window_->ListPage()));
    QCOMPARE(filter->currentIndex(), category);
    filter->setCurrentIndex(0); // the next window starts on every category again
    QVERIFY(WaitIdle(window_));
}

void TestDashboard::savedCharts()
{
    Clock::SetFixed(QDateTime(QDate(year_ + 1, 2, 3), QTime(10, 0)));
    TDashboard* d = showDashboard(QDate(year_, 1, 1), QDate(year_, 6, 30));
    // Set back before the checks, because a failing QVERIFY returns at once and would skip this
    // line.
    Clock::SetFixed(QDateTime());
    QVERIFY(d);
    QVERIFY(d->SaveButton()->isEnabled());
    // The saved names carry the current day, so the clock is fixed again before the click. With
    // year_ at 2017 the day is 03.02.2018.
    Clock::SetFixed(QDateTime(QDate(year_ + 1, 2, 3), QTime(10, 0)));
    QTest::mouseClick(d->SaveButton(), Qt::LeftButton);
    const QString folder = win_.session->ExportPath;
    const QString day = QDate(year_ + 1, 2, 3).toString(QStringLiteral("dd.MM.yyyy"));
    // The PDF comes first and the three pictures follow at 1 to 3; the checks below rely on these
    // positions.
    QStringList first{QStringLiteral("диаграммы %1.pdf").arg(day)};
    for (int i = 1; i <= 3; ++i)
        first << QStringLiteral("диаграммы %1 %2.png").arg(day).arg(i);
    // Checked right after the click without waiting, so saving has to be finished when the click
    // handler returns.
    for (const QString& name : first)
        QVERIFY2(QFile::exists(QDir(folder).filePath(name)), qPrintable(name));
    const PdfPages pages = pdfPages(QDir(folder).filePath(first[0]));
    QCOMPARE(pages.count, 3);
    QCOMPARE(pages.landscape, 3);
    // QImage is null when the file cannot be decoded, so this proves more than that the file
    // exists.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(!QImage(QDir(folder).filePath(first[i])).isNull());
    QVERIFY(Control<QLabel>(window_, "lblDashboardState")->text().contains(QDir::toNativeSeparators(QDir(folder).filePath(first[0]))));

    // a second save of the day keeps the first files as they are
    QMap<QString, QByteArray> hashes;
    for (const QString& name : first)
        hashes[name] = fileHash(QDir(folder).filePath(name));
    // Called directly this time, for the list of written paths: the PDF first, then the three
    // pictures.
    const QStringList second = d->SaveCharts();
    Clock::SetFixed(QDateTime());
    QCOMPARE(second.size(), 4);
    QCOMPARE(QFileInfo(second[0]).fileName(), QStringLiteral("диаграммы %1 (2).pdf").arg(day));
    for (const QString& name : first)
        QCOMPARE(fileHash(QDir(folder).filePath(name)), hashes[name]);
    QCOMPARE(pdfPages(second[0]).count, 3);
}

void TestDashboard::emptyPeriod()
{
    // Starts in August because the latest test record was created on 1 July; the rest of the year
    // is empty by the choice of year_.
    TDashboard* d = showDashboard(QDate(year_, 8, 1), QDate(year_, 12, 31));
    QVERIFY(d);
    QVERIFY(d->Figures()->empty());
    QCOMPARE(Control<QLabel>(window_, "lblDashboardState")->text(), QStringLiteral("Нет данных за период"));
    QVERIFY(!window_->findChild<QChartView*>());
    QVERIFY(!d->SaveButton()->isEnabled());
    // The disabled button is not the only guard: a direct call must write nothing either.
    QVERIFY(d->SaveCharts().isEmpty());
}

void TestDashboard::chartsPaintedOnce()
{
    // the charts come with their layouts settled: each chart the window shows is painted once,
    // not painted and then laid out and painted again
    ChartPaints paints;
    // Installed on the application before the dashboard is shown, since the chart views may not
    // exist yet and their first paint must be counted.
    qApp->installEventFilter(&paints);
    QVERIFY(showDashboard(QDate(year_, 1, 1), QDate(year_, 6, 30)));
    // Leaves time for a late second paint to arrive; without the wait it would go uncounted.
    QTest::qWait(50);
    qApp->removeEventFilter(&paints);
    int shown = 0;
    for (QChartView* view : window_->findChildren<QChartView*>()) {
        // A chart scrolled out of sight has an empty visible region and gets no paint, so it is
        // not held to the count of one.
        if (view->viewport()->visibleRegion().isEmpty())
            continue;
        ++shown;
        QCOMPARE(paints.counts.value(view->objectName()), 1);
    }
    // Without this the test would pass even if no chart was visible and the loop compared nothing.
    QVERIFY(shown > 0);
}

QTEST_MAIN(TestDashboard)
#include "test_dashboard.moc"
