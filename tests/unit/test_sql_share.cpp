// The share of the SQL threads' processor time: what each account's statements took within the
// last twenty seconds, the pool that moves the long work of an account over its share to the
// lowest priority while the others keep every thread, and the short time limit a moved
// statement gets on its connection.
#include "cpu_share.h"
#include "fair_queue.h"
#include "statement_costs.h"
#include "storage.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <sqlite3.h>
#include <thread>
#if defined(__linux__)
#include <sys/resource.h>
#endif

using namespace ketrilon;

using server::CpuShare;
using server::FairQueue;
using server::QueryResult;
using server::SqlPolicy;
using server::StatementCosts;
using server::Storage;

namespace {

// One statement's processor time: account, milliseconds, when it ended (ms).
struct Use
{
    qint64 account;
    double ms;
    qint64 atMs;
};

int niceOf(long threadId)
{
#if defined(__linux__)
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(threadId));
#else
    Q_UNUSED(threadId);
    return 0;
#endif
}

// Keeps a processor busy until `stop`: the pool looks at the processor time work has taken.
void spinUntil(const std::function<bool()>& stop)
{
    volatile quint64 n = 0;
    while (!stop())
        for (int i = 0; i < 10000; ++i)
            n = n + 1;
}

// Waits for `done` with a generous bound: the pool's threads answer within milliseconds.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 20000)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A statement that runs until its deadline.
const QByteArray kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c";

qint64 steadyNs()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// A statement run on the storage's reader: how long it took, and how it ended.
struct Run
{
    qint64 ms = -1;
    bool ok = false;
    bool timedOut = false;
};

// Runs `sql` on a reader under a time limit of `limitMs`; `beforeRows` is called once it is
// prepared, its deadline set.
Run runOn(Storage& storage, const QByteArray& sql, int limitMs, const std::function<void()>& beforeRows = {})
{
    QElapsedTimer t;
    t.start();
    Storage::Reader reader = storage.LeaseReader();
    const QueryResult r = storage.QueryOn(reader.connection(), sql, true, SqlPolicy{true, limitMs, 0},
                                          [&](const QueryResult&) {
                                              if (beforeRows)
                                                  beforeRows();
                                              return true;
                                          });
    return {t.elapsed(), r.ok, r.timedOut};
}

// A register file of its own with one reader: every read runs on the same connection.
struct OneReader
{
    QTemporaryDir dir;
    Storage storage;
    bool open = storage.Open(dir.filePath(QStringLiteral("register.db")), nullptr, 1);
    // the reader's connection, to look at (its lease given back at once)
    server::SqlConnection& connection() { return storage.LeaseReader().connection(); }
};

} // namespace

Q_DECLARE_METATYPE(QList<Use>)

class TestSqlShare : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void share_data();
    void share();
    void longWorkOverShareMoves();
    void workUnderShareStays();
    void pacedWorkWaitsForTheShare();
    void lightShapes_data();
    void lightShapes();
    void cutShort_data();
    void cutShort();
    void cutNeverOutlivesItsStatement();
    void movedStatementEndsWithinItsLimit();
    void cutStatementGivesBackItsCache();
    void interruptCut_data();
    void interruptCut();
};

void TestSqlShare::share_data()
{
    QTest::addColumn<double>("shareMs");
    QTest::addColumn<QList<Use>>("uses");
    QTest::addColumn<qint64>("atMs"); // account 1 asked at
    QTest::addColumn<double>("runningMs"); // of a statement of account 1 still running
    QTest::addColumn<double>("used");
    QTest::addColumn<bool>("over");

    QList<Use> lists; // a busy workstation's lists of 40 ms every 200 ms for 20 s
    for (int i = 0; i < 100; ++i)
        lists.append({1, 40, 100000 + 200 * i});
    const QList<Use> hostile{{1, 4600, 101000}, {1, 4600, 106000}, {1, 4600, 111000}};

    QTest::newRow("nothing yet") << 5000.0 << QList<Use>{} << qint64(100000) << 0.0 << 0.0 << false;
    QTest::newRow("a busy workstation's lists") << 5000.0 << lists << qint64(119900) << 0.0 << 4000.0 << false;
    QTest::newRow("one heavy report") << 5000.0 << QList<Use>{{1, 3000, 100000}, {1, 30, 101000}} << qint64(105000) << 0.0
                                      << 3030.0 << false;
    QTest::newRow("heavy statements in a loop") << 5000.0 << hostile << qint64(111500) << 0.0 << 13800.0 << true;
    QTest::newRow("the oldest second leaves the window") << 5000.0 << hostile << qint64(121000) << 0.0 << 9200.0 << true;
    QTest::newRow("all of it left the window") << 5000.0 << hostile << qint64(131000) << 0.0 << 0.0 << false;
    QTest::newRow("partly aged") << 5000.0 << QList<Use>{{1, 4000, 100500}, {1, 2000, 115000}} << qint64(120500) << 0.0
                                 << 2000.0 << false;
    QTest::newRow("another account's use") << 5000.0 << QList<Use>{{2, 20000, 100000}} << qint64(100500) << 0.0 << 0.0 << false;
    QTest::newRow("a share of 0 is never passed") << 0.0 << hostile << qint64(111500) << 0.0 << 13800.0 << false;
    QTest::newRow("a statement still running passes it")
        << 2000.0 << QList<Use>{{1, 1500, 100000}} << qint64(100500) << 600.0 << 1500.0 << true;
    QTest::newRow("a statement still running, under it")
        << 2000.0 << QList<Use>{{1, 1500, 100000}} << qint64(100500) << 400.0 << 1500.0 << false;
    QTest::newRow("ended a moment before the last") << 5000.0 << QList<Use>{{1, 3000, 102000}, {1, 3000, 101500}}
                                                    << qint64(102000) << 0.0 << 6000.0 << true;
}

void TestSqlShare::share()
{
    QFETCH(double, shareMs);
    QFETCH(QList<Use>, uses);
    QFETCH(qint64, atMs);
    QFETCH(double, runningMs);
    QFETCH(double, used);
    QFETCH(bool, over);
    CpuShare share(shareMs);
    for (const Use& u : uses)
        share.Add(u.account, u.ms, u.atMs);
    QCOMPARE(share.Used(1, atMs), used);
    QCOMPARE(share.Over(1, atMs, runningMs), over);
}

// One thread, one account over its share: its long work goes on at the lowest priority and a
// fresh thread takes its place; the account's short work still runs at the ordinary priority,
// and its moved work holds its share of the threads once as much is moved as its share.
void TestSqlShare::longWorkOverShareMoves()
{
#if !defined(__linux__)
    QSKIP("thread priorities are set on Linux only");
#endif
    const int base = niceOf(FairQueue::CurrentThreadId());
    if (base >= 19)
        QSKIP("the tests run at the lowest priority already");
    FairQueue queue(1, 1, {50, [](qint64 account, double) { return account == 1; }});
    std::atomic<bool> release{false};
    std::atomic<long> heavyThreads[2] = {0, 0};
    auto heavy = [&](int i) {
        return [&, i] {
            heavyThreads[i] = FairQueue::CurrentThreadId();
            spinUntil([&] { return bool(release); });
        };
    };
    // a piece of work that notes the priority it ran at
    auto noting = [](std::atomic<int>* nice) {
        return [nice] { *nice = niceOf(FairQueue::CurrentThreadId()); };
    };
    queue.Post(1, heavy(0));
    QVERIFY(waitFor([&] { return queue.Demoted() == 1; }));
    QCOMPARE(niceOf(heavyThreads[0]), 19);

    std::atomic<int> colleague{-100};
    queue.Post(1, noting(&colleague));
    QVERIFY(waitFor([&] { return colleague != -100; }));
    QCOMPARE(int(colleague), base);

    queue.Post(1, heavy(1));
    QVERIFY(waitFor([&] { return queue.Demoted() == 2; }));
    QCOMPARE(niceOf(heavyThreads[1]), 19);
    QVERIFY(heavyThreads[0] != heavyThreads[1]);

    std::atomic<int> held{-100};
    queue.Post(1, noting(&held));
    std::atomic<int> other{-100};
    queue.Post(2, noting(&other));
    QVERIFY(waitFor([&] { return other != -100; }));
    QCOMPARE(int(other), base);
    // the pool passed over account 1 for account 2: two pieces moved are its share and as much again
    QCOMPARE(int(held), -100);

    release = true;
    QVERIFY(waitFor([&] { return held != -100; }));
    QCOMPARE(int(held), base);
    QCOMPARE(queue.Demoted(), 2);
    queue.Stop();
}

// Work of accounts under their share is never moved, however long it runs: a heavy report now
// and then keeps its priority.
void TestSqlShare::workUnderShareStays()
{
#if !defined(__linux__)
    QSKIP("thread priorities are set on Linux only");
#endif
    const int base = niceOf(FairQueue::CurrentThreadId());
    std::atomic<int> asked{0};
    FairQueue queue(1, 1, {20, [&](qint64, double) {
                               ++asked;
                               return false;
                           }});
    std::atomic<int> endNice{-100};
    queue.Post(1, [&] {
        // runs until the pool has looked at it a few times
        spinUntil([&] { return asked >= 3; });
        endNice = niceOf(FairQueue::CurrentThreadId());
    });
    QVERIFY(waitFor([&] { return endNice != -100; }));
    QVERIFY(asked >= 3);
    QCOMPARE(int(endNice), base);
    QCOMPARE(queue.Demoted(), 0);
}

// Paced work waits while its account is over its share: the account's ordinary work (a
// colleague's list) and other accounts' work pass it, and it runs in its order once the account
// is back under its share, with no other work posted to wake the pool.
void TestSqlShare::pacedWorkWaitsForTheShare()
{
    std::atomic<bool> over{true};
    FairQueue queue(2, 1, {50, [&](qint64 account, double) { return account == 1 && over; }});
    std::mutex mutex;
    QStringList ran;
    auto noting = [&](const QString& what) {
        return [&, what] {
            std::lock_guard<std::mutex> lock(mutex);
            ran << what;
        };
    };
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return ran.size();
    };
    queue.Post(1, noting(QStringLiteral("heavy 1")), FairQueue::Start::Paced);
    queue.Post(1, noting(QStringLiteral("heavy 2")), FairQueue::Start::Paced);
    queue.Post(1, noting(QStringLiteral("colleague")));
    queue.Post(2, noting(QStringLiteral("other")));
    QVERIFY(waitFor([&] { return count() == 2; }));
    QThread::msleep(200); // the pool looks again in the meantime
    QCOMPARE(count(), 2);
    over = false;
    QVERIFY(waitFor([&] { return count() == 4; }));
    queue.Stop();
    QCOMPARE(ran.mid(0, 2).contains(QStringLiteral("colleague")), true);
    QCOMPARE(ran.mid(0, 2).contains(QStringLiteral("other")), true);
    QCOMPARE(ran.mid(2), (QStringList{QStringLiteral("heavy 1"), QStringLiteral("heavy 2")}));
    QCOMPARE(queue.Demoted(), 0);
}

// Which statements of an account over its share keep the ordinary priority: the shapes whose
// every run took less than StatementCosts::lightMs, with inline values no larger than theirs.
void TestSqlShare::lightShapes_data()
{
    QTest::addColumn<QList<double>>("runsMs"); // runs with 10 bytes of inline values
    QTest::addColumn<int>("valueBytes");
    QTest::addColumn<bool>("light");
    QTest::newRow("never run") << QList<double>{} << 10 << false;
    QTest::newRow("a list of tens of ms") << QList<double>{40, 60, 35} << 10 << true;
    QTest::newRow("shorter values") << QList<double>{40} << 4 << true;
    QTest::newRow("longer values") << QList<double>{40} << 11 << false;
    QTest::newRow("one heavy run among light ones") << QList<double>{5, 180, 5, 5, 5} << 10 << false;
    QTest::newRow("just under the line") << QList<double>{StatementCosts::lightMs - 1} << 10 << true;
}

void TestSqlShare::lightShapes()
{
    QFETCH(QList<double>, runsMs);
    QFETCH(int, valueBytes);
    QFETCH(bool, light);
    StatementCosts costs;
    const QByteArray shape = "SELECT ID FROM Recs WHERE MO=?";
    for (double ms : runsMs)
        costs.Record(shape, 10, ms);
    QCOMPARE(costs.IsLight(shape, valueBytes), light);
}

// The deadline of a statement running on the calling thread, cut short to `cutMs` from now:
// never later than its own, and gone with the statement.
void TestSqlShare::cutShort_data()
{
    QTest::addColumn<int>("ownMs");
    QTest::addColumn<int>("cutMs");
    QTest::addColumn<bool>("keepsOwn");
    QTest::newRow("no limit of its own") << 0 << 500 << false;
    QTest::newRow("a later limit of its own") << 30000 << 500 << false;
    QTest::newRow("an earlier limit of its own") << 300 << 5000 << true;
}

void TestSqlShare::cutShort()
{
    QFETCH(int, ownMs);
    QFETCH(int, cutMs);
    QFETCH(bool, keepsOwn);
    OneReader r;
    QVERIFY(r.open);
    server::SqlConnection& c = r.connection();
    qint64 own = -1, earliest = 0, latest = 0, cut = -1;
    bool found = false;
    const Run run = runOn(r.storage, "SELECT 1", ownMs, [&] {
        own = c.deadlineNs;
        earliest = steadyNs() + qint64(cutMs) * 1000000;
        found = r.storage.CutShort(std::this_thread::get_id(), cutMs);
        latest = steadyNs() + qint64(cutMs) * 1000000;
        cut = c.deadlineNs;
    });
    QVERIFY(run.ok);
    QVERIFY(found);
    if (keepsOwn) {
        QCOMPARE(cut, own);
    } else {
        QVERIFY(cut >= earliest && cut <= latest);
        QVERIFY(own == 0 || cut < own);
    }
    // once the statement ended, nothing is left to cut, for this thread or for none
    QCOMPARE(c.deadlineNs.load(), qint64(0));
    QVERIFY(!r.storage.CutShort(std::this_thread::get_id(), cutMs));
    QVERIFY(!r.storage.CutShort(std::thread::id(), cutMs));
    QCOMPARE(c.deadlineNs.load(), qint64(0));
}

// A cut that comes as the statement ends is either the statement's or no one's: the next
// statement on the connection never starts with it.
void TestSqlShare::cutNeverOutlivesItsStatement()
{
    OneReader r;
    QVERIFY(r.open);
    server::SqlConnection& c = r.connection();
    std::atomic<bool> stop{false};
    std::atomic<int> cuts{0}, left{0};
    std::thread statements([&] {
        QElapsedTimer t;
        t.start();
        while (cuts < 500 && t.elapsed() < 15000) {
            runOn(r.storage, "SELECT 1", 0);
            if (c.deadlineNs != 0)
                ++left;
        }
        stop = true;
    });
    while (!stop)
        if (r.storage.CutShort(statements.get_id(), 60000))
            ++cuts;
    statements.join();
    QCOMPARE(int(left), 0);
    QVERIFY2(cuts >= 500, qPrintable(QString::number(cuts)));
}

// A statement of an account over its share, moved to the lowest priority, ends within its short
// limit as one past its time limit does; a statement of an account under its share, the next
// on the same connection, runs until its own time limit.
void TestSqlShare::movedStatementEndsWithinItsLimit()
{
#if !defined(__linux__)
    QSKIP("thread priorities are set on Linux only");
#endif
    if (niceOf(FairQueue::CurrentThreadId()) >= 19)
        QSKIP("the tests run at the lowest priority already");
    OneReader r;
    QVERIFY(r.open);
    FairQueue queue(1, 1,
                    {50, [](qint64 account, double) { return account == 1; },
                     [&](std::thread::id thread) { r.storage.CutShort(thread, 500); }});
    std::atomic<int> ended{0};
    Run moved, kept;
    queue.Post(1, [&] {
        moved = runOn(r.storage, kEndless, 30000);
        ++ended;
    });
    QVERIFY(waitFor([&] { return ended == 1; }));
    QCOMPARE(queue.Demoted(), 1);
    QVERIFY(moved.timedOut);
    QVERIFY2(moved.ms < 5000, qPrintable(QString::number(moved.ms)));

    queue.Post(2, [&] {
        kept = runOn(r.storage, kEndless, 2000);
        ++ended;
    });
    QVERIFY(waitFor([&] { return ended == 2; }));
    QCOMPARE(queue.Demoted(), 1);
    QVERIFY(kept.timedOut);
    QVERIFY2(kept.ms >= 2000, qPrintable(QString::number(kept.ms)));
}

// What a statement cut short leaves in its connection's page cache goes back to SQLite's heap
// once it ends; an ordinary statement's pages stay for the next one.
void TestSqlShare::cutStatementGivesBackItsCache()
{
    OneReader r;
    QVERIFY(r.open);
    {
        std::lock_guard<std::mutex> lock(r.storage.Mutex());
        server::Transaction t(r.storage);
        for (int i = 0; i < 2000; ++i)
            QVERIFY(r.storage.Insert(TSQLOptions::Info(), QJsonObject{{QStringLiteral("MO"), 3},
                                                                     {QStringLiteral("Name"), QString(400, QLatin1Char('n'))}}) > 0);
        QVERIFY(t.Commit());
    }
    sqlite3* db = r.connection().db;
    auto cacheBytes = [db] {
        int current = 0, highest = 0;
        sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
        return current;
    };
    QVERIFY(runOn(r.storage, "SELECT count(*), max(length(Name)) FROM Options", 0).ok);
    const int kept = cacheBytes();
    QVERIFY2(kept > 500 * 1024, qPrintable(QString::number(kept)));
    // every row of the options read again for each counted number
    const Run cut = runOn(r.storage,
                          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                          "SELECT count(*) FROM c CROSS JOIN Options",
                          30000, [&] { r.storage.CutShort(std::this_thread::get_id(), 300); });
    QVERIFY(cut.timedOut);
    QVERIFY2(cacheBytes() < kept / 4, qPrintable(QStringLiteral("%1 of %2").arg(cacheBytes()).arg(kept)));
}

// A statement cut short is interrupted once its deadline passed, at its next row, long before
// the progress handler would look: never one whose deadline is still ahead, nor one not cut.
void TestSqlShare::interruptCut_data()
{
    QTest::addColumn<int>("cutMs"); // -1: not cut
    QTest::addColumn<bool>("interrupted");
    QTest::newRow("cut, its deadline passed") << 100 << true;
    QTest::newRow("cut, its deadline still ahead") << 60000 << false;
    QTest::newRow("not cut") << -1 << false;
}

void TestSqlShare::interruptCut()
{
    QFETCH(int, cutMs);
    QFETCH(bool, interrupted);
    OneReader r;
    QVERIFY(r.open);
    // forty rows of seconds in all, in fewer VM instructions than the progress handler waits for
    const QByteArray heavyRows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 40) "
                                 "SELECT count(*) FROM c WHERE length(hex(zeroblob(16000000 + 0 * x))) > 0";
    std::atomic<int> found{-1};
    std::thread interrupter;
    const Run run = runOn(r.storage, heavyRows, 0, [&] {
        if (cutMs >= 0)
            r.storage.CutShort(std::this_thread::get_id(), cutMs);
        interrupter = std::thread([&r, &found, statement = std::this_thread::get_id()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            found = r.storage.InterruptCut(statement) ? 1 : 0;
        });
    });
    interrupter.join();
    QCOMPARE(found == 1, interrupted);
    QCOMPARE(run.timedOut, interrupted);
    QCOMPARE(run.ok, !interrupted);
    QVERIFY(runOn(r.storage, "SELECT count(*) FROM Options", 0).ok);
}

QTEST_GUILESS_MAIN(TestSqlShare)
#include "test_sql_share.moc"
