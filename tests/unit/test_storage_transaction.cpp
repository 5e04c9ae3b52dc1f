// The writer's Transaction: its writes last only when Commit() succeeds; ending it any other
// way rolls them back, and one that could not begin leaves an open transaction alone.
#include "storage.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace ketrilon;

using server::Storage;
using server::Transaction;

class TestStorageTransaction : public QObject
{
    Q_OBJECT

private:
    // Whether the Options row `id` is stored, as a new reader sees it.
    static bool stored(Storage& storage, qint64 id)
    {
        Storage::Reader reader = storage.LeaseReader();
        return !storage.RetrieveJsonOn(reader.connection(), TSQLOptions::Info(), id).isEmpty();
    }

    static qint64 addOption(Storage& storage)
    {
        QString error;
        const qint64 id = storage.Insert(TSQLOptions::Info(),
                                         QJsonObject{{QStringLiteral("MO"), 3}, {QStringLiteral("Name"), QStringLiteral("colour")}},
                                         &error);
        if (id <= 0)
            qWarning() << "insert failed:" << error;
        return id;
    }

private Q_SLOTS:
    void endsAsCommittedOrRolledBack_data()
    {
        QTest::addColumn<bool>("outerTransaction"); // one is already open on the writer
        QTest::addColumn<bool>("commitRefused");    // SQLite refuses the COMMIT
        QTest::addColumn<bool>("commit");           // Commit() is called
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("commitSucceeds");
        QTest::addColumn<bool>("rowStays");

        QTest::newRow("committed") << false << false << true << true << true << true;
        QTest::newRow("ended without commit") << false << false << false << true << false << false;
        QTest::newRow("commit refused") << false << true << true << true << false << false;
        // the outer transaction decides: it is neither committed nor rolled back here
        QTest::newRow("inside an open transaction") << true << false << true << false << false << true;
    }

    void endsAsCommittedOrRolledBack()
    {
        QFETCH(bool, outerTransaction);
        QFETCH(bool, commitRefused);
        QFETCH(bool, commit);
        QFETCH(bool, opens);
        QFETCH(bool, commitSucceeds);
        QFETCH(bool, rowStays);

        QTemporaryDir dir;
        Storage storage;
        QString error;
        QVERIFY2(storage.Open(dir.filePath(QStringLiteral("register.db")), &error, 1), qPrintable(error));
        std::lock_guard<std::mutex> lock(storage.Mutex());
        // a deferred foreign key that the COMMIT finds broken
        if (commitRefused)
            QVERIFY(storage.ExecuteRaw("PRAGMA foreign_keys=ON; CREATE TEMP TABLE Parent(ID INTEGER PRIMARY KEY); "
                                       "CREATE TEMP TABLE Child(ParentID INTEGER REFERENCES Parent(ID) "
                                       "DEFERRABLE INITIALLY DEFERRED)"));
        if (outerTransaction)
            QVERIFY(storage.ExecuteRaw("BEGIN"));
        qint64 id = 0;
        {
            Transaction transaction(storage);
            QCOMPARE(transaction.IsOpen(), opens);
            id = addOption(storage);
            QVERIFY(id > 0);
            if (commitRefused)
                QVERIFY(storage.ExecuteRaw("INSERT INTO Child VALUES (7)"));
            if (commit)
                QCOMPARE(transaction.Commit(), commitSucceeds);
        }
        if (outerTransaction) {
            QVERIFY2(!stored(storage, id), "the outer transaction was committed early");
            QVERIFY(storage.ExecuteRaw("COMMIT"));
        }
        QCOMPARE(stored(storage, id), rowStays);
        // the writer is out of every transaction again: a new one begins
        Transaction next(storage);
        QVERIFY(next.IsOpen());
    }
};

QTEST_GUILESS_MAIN(TestStorageTransaction)
#include "test_storage_transaction.moc"
