// The share of the SQL threads' processor time: what each account's statements took within the
// last twenty seconds, and the pool that moves the long work of an account over its share to the
// lowest priority while the others keep every thread.
#include "cpu_share.h"
#include "fair_queue.h"

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#if defined(__linux__)
#include <sys/resource.h>
#endif

using namespace ketrilon;

using server::CpuShare;
using server::FairQueue;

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

QTEST_GUILESS_MAIN(TestSqlShare)
#include "test_sql_share.moc"
