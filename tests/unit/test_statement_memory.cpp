// SQLite's memory per client statement: a statement over its budget fails alone, while another
// one that runs at the same time on another connection still gets what it needs of the heap
// limit that all statements share; and what a statement is charged ends with it.
#include "statement_memory.h"
#include "storage.h"

#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <thread>

using namespace ketrilon;

using server::QueryResult;
using server::SqlPolicy;
using server::StatementMemory;
using server::Storage;

namespace {

constexpr qint64 kMB = 1024 * 1024;
// the heap limit of all statements and one statement's budget in these tests
constexpr qint64 kSharedLimit = 64 * kMB;
constexpr qint64 kBudget = 16 * kMB;

// hold(v): stops the statement that calls it, its argument held, until released; then the
// argument's size in bytes.
struct Hold
{
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;

    static void function(sqlite3_context* context, int, sqlite3_value** argv)
    {
        auto* h = static_cast<Hold*>(sqlite3_user_data(context));
        std::unique_lock<std::mutex> lock(h->mutex);
        h->reached = true;
        h->changed.notify_all();
        h->changed.wait_for(lock, std::chrono::seconds(20), [h] { return h->released; });
        sqlite3_result_int64(context, sqlite3_value_bytes(argv[0]));
    }
};

QueryResult runOn(Storage& storage, const QByteArray& sql, qint64 budget)
{
    Storage::Reader reader = storage.LeaseReader();
    return storage.QueryOn(reader.connection(), sql, true, SqlPolicy{true, 0, 0, budget},
                           [](const QueryResult&) { return true; });
}

QueryResult runOn(Storage& storage, const QByteArray& sql, qint64 budget, qint64 answerCap)
{
    Storage::Reader reader = storage.LeaseReader();
    return storage.QueryOn(reader.connection(), sql, true, SqlPolicy{true, 0, answerCap, budget},
                           [](const QueryResult&) { return true; });
}

// A statement whose aggregate grows row by row (reallocated) to about `mb` MB.
QByteArray growing(int mb)
{
    return "SELECT length(json_group_array(hex(zeroblob(500000 + 0 * x)))) FROM "
           "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c LIMIT " +
           QByteArray::number(mb) + ")";
}

} // namespace

class TestStatementMemory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void overBudgetFailsAlone_data();
    void overBudgetFailsAlone();
    void chargesEndWithTheStatement();
    void blocksFromOutsideTheScope();
    void rowThatCannotFitIsNeverBuilt_data();
    void rowThatCannotFitIsNeverBuilt();
};

void TestStatementMemory::initTestCase()
{
    // before anything in the process initialises SQLite, as the server's start-up does
    QVERIFY(StatementMemory::Install());
    sqlite3_hard_heap_limit64(kSharedLimit);
}

void TestStatementMemory::cleanupTestCase() { sqlite3_hard_heap_limit64(0); }

void TestStatementMemory::overBudgetFailsAlone_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("hogOk");
    QTest::addColumn<bool>("searchOk");
    // a hostile statement that would hold 56 MB of the shared 64 while a search needs 12
    QTest::newRow("a budget per statement") << kBudget << false << true;
    QTest::newRow("no budget: the search fails") << qint64(0) << true << false;
}

void TestStatementMemory::overBudgetFailsAlone()
{
    QFETCH(qint64, budget);
    QFETCH(bool, hogOk);
    QFETCH(bool, searchOk);
    QTemporaryDir dir;
    Storage storage;
    QVERIFY(storage.Open(dir.filePath(QStringLiteral("register.db")), nullptr, 2));
    Hold hold;
    {
        Storage::Reader a = storage.LeaseReader();
        Storage::Reader b = storage.LeaseReader();
        for (const Storage::Reader* r : {&a, &b})
            QCOMPARE(sqlite3_create_function_v2(r->connection().db, "hold", 1, SQLITE_UTF8, &hold, Hold::function,
                                                nullptr, nullptr, nullptr),
                     SQLITE_OK);
    }
    QueryResult hog;
    bool hogDone = false;
    std::thread hogThread([&] {
        const QueryResult r = runOn(storage, "SELECT hold(randomblob(" + QByteArray::number(56 * kMB) + "))", budget);
        std::lock_guard<std::mutex> lock(hold.mutex);
        hog = r;
        hogDone = true;
        hold.changed.notify_all();
    });
    {
        // the search runs while the hostile statement holds its memory, or once it failed
        std::unique_lock<std::mutex> lock(hold.mutex);
        hold.changed.wait(lock, [&] { return hold.reached || hogDone; });
    }
    const QueryResult search = runOn(storage, "SELECT length(randomblob(" + QByteArray::number(12 * kMB) + "))", budget);
    {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.released = true;
        hold.changed.notify_all();
    }
    hogThread.join();

    QCOMPARE(search.ok, searchOk);
    QCOMPARE(search.outOfMemory, !searchOk);
    QVERIFY(!search.overStatementMemory); // the search never passed a budget of its own
    QCOMPARE(hog.ok, hogOk);
    QCOMPARE(hog.outOfMemory, !hogOk);
    QCOMPARE(hog.overStatementMemory, !hogOk);
    // with the hostile statement gone, the search's memory is there again either way
    QVERIFY(runOn(storage, "SELECT length(randomblob(" + QByteArray::number(12 * kMB) + "))", budget).ok);
}

// What a statement allocates and frees is charged and credited: its charge is back at 0 once
// it is finalised, after a peak of what it held; and a statement within its budget runs whole,
// the aggregate reallocated as it grows, time after time.
void TestStatementMemory::chargesEndWithTheStatement()
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "SELECT 1", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int run = 0; run < 3; ++run) {
        StatementMemory memory(kBudget);
        QCOMPARE(sqlite3_exec(db, growing(6).constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY2(memory.peak() >= 6 * kMB, qPrintable(QString::number(memory.peak())));
        QCOMPARE(memory.charged(), qint64(0));
        QVERIFY(!memory.refused());
    }
    {
        StatementMemory memory(kBudget);
        QCOMPARE(sqlite3_exec(db, growing(40).constData(), nullptr, nullptr, nullptr), SQLITE_NOMEM);
        QVERIFY(memory.refused());
        QVERIFY(memory.peak() <= kBudget);
        QCOMPARE(memory.charged(), qint64(0));
    }
    // the connection is whole after the refusal
    QCOMPARE(sqlite3_exec(db, growing(6).constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Blocks taken before a scope may be reallocated and freed within it, and blocks of a scope
// after it: nothing breaks, and a refused reallocation leaves the block as it was.
void TestStatementMemory::blocksFromOutsideTheScope()
{
    char* before = static_cast<char*>(sqlite3_malloc(4 * int(kMB)));
    QVERIFY(before);
    std::memset(before, 'k', size_t(4 * kMB));
    void* within = nullptr;
    {
        StatementMemory memory(kBudget);
        // grown past the budget: refused, the block intact
        QVERIFY(!sqlite3_realloc(before, int(kBudget + 8 * kMB)));
        QVERIFY(memory.refused());
        QCOMPARE(memory.charged(), qint64(0));
        QCOMPARE(before[4 * kMB - 1], 'k');
        // grown within it: the growth charged
        const qint64 oldSize = sqlite3_msize(before);
        before = static_cast<char*>(sqlite3_realloc(before, int(8 * kMB)));
        QVERIFY(before);
        QCOMPARE(before[4 * kMB - 1], 'k');
        QCOMPARE(memory.charged(), qint64(sqlite3_msize(before)) - oldSize);
        // freed within it: the whole block credited, the memory taken before given back
        sqlite3_free(before);
        QCOMPARE(memory.charged(), -oldSize);
        within = sqlite3_malloc(int(kMB));
        QVERIFY(within);
    }
    // a block of an ended scope, grown outside any and freed in the next: credited to that one
    within = sqlite3_realloc(within, int(2 * kMB));
    QVERIFY(within);
    {
        StatementMemory next(kBudget);
        QCOMPARE(next.charged(), qint64(0));
        const qint64 size = sqlite3_msize(within);
        sqlite3_free(within);
        QCOMPARE(next.charged(), -size);
    }
    // no budget: nothing charged
    StatementMemory none(0);
    void* p = sqlite3_malloc(int(kMB));
    QVERIFY(p);
    QCOMPARE(none.charged(), qint64(0));
    sqlite3_free(p);
}

// A row of computed values (a zeroblob of a row is built only when it is read) that cannot fit in the
// answer is refused as too large before any of them is built: it never takes their memory, and
// never becomes an answer of values left out for want of it.
void TestStatementMemory::rowThatCannotFitIsNeverBuilt_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("ok");
    // 12 MB a value (16 MB as JSON) within a budget of 16 MB and an answer of 64 MB at most
    QTest::newRow("eight values: 128 MB") << 8 << false;
    QTest::newRow("five values: 80 MB") << 5 << false;
    QTest::newRow("one value") << 1 << true;
}

void TestStatementMemory::rowThatCannotFitIsNeverBuilt()
{
    QFETCH(int, columns);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    Storage storage;
    QVERIFY(storage.Open(dir.filePath(QStringLiteral("register.db")), nullptr, 1));
    // of a row, not constants (SQLite builds a constant once, before the first row, within the
    // statement's budget)
    QByteArray sql = "SELECT ";
    for (int c = 0; c < columns; ++c)
        sql += (c ? ", zeroblob(" : "zeroblob(") + QByteArray::number(12 * kMB) + " + 0 * x) AS c" + QByteArray::number(c);
    sql += " FROM (SELECT 1 AS x)";
    const QueryResult r = runOn(storage, sql, kBudget, 64 * kMB);
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.tooLarge, !ok);
    QVERIFY(!r.outOfMemory);
    if (ok)
        QVERIFY(r.json.size() > 16 * kMB);
}

QTEST_GUILESS_MAIN(TestStatementMemory)
#include "test_statement_memory.moc"
