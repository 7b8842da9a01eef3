/*
 * Opens device stores in temporary folders and checks what the migration does to their tables,
 * times and version number. Old files are written through a separate plain SQLite connection and
 * then handed to the store, so the starting state does not depend on the code being tested. Use
 * from a second thread and a path that cannot be opened are covered too.
 */
#include "base/Dispatch.h"
#include "model/QXStore.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using quorix::QXStore;

namespace {

// Writes a store file as an earlier client left it: both tables, the given version, one record each.
void writeOldStore(const QString& path, int version)
{
    const QString name = QStringLiteral("old-store-%1").arg(version);
    {
        // The database handle and the query must be gone before removeDatabase below, since Qt
        // warns about a connection still in use and invalidates its queries. The inner scope sees
        // to that.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char* t : {"HistoryDeviceList", "ConnectByIpDeviceList"}) {
            ASSERT_TRUE(q.exec(QString("CREATE TABLE %1 (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT, timeInterval REAL NOT NULL DEFAULT 0)").arg(t)));
            ASSERT_TRUE(q.exec(QString("INSERT INTO %1 VALUES ('10.0.0.5', 'Room 5', 1700000000.5)").arg(t)));
        }
        ASSERT_TRUE(q.exec(QString("PRAGMA user_version = %1").arg(version)));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Gives -1 when the row is missing, which keeps a lost record apart from a time that was cleared
// to 0.
double timeOf(QXStore& store, const char* table)
{
    QSqlQuery q(store.database());
    EXPECT_TRUE(q.exec(QString("SELECT timeInterval FROM %1 WHERE deviceIp = '10.0.0.5'").arg(table)));
    return q.next() ? q.value(0).toDouble() : -1;
}

} // namespace

TEST(QXStore, NewStoreGetsBothTablesAndVersionOne)
{
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so success here also requires that it gets created.
    QXStore store(dir.filePath("sub/Quorix.sqlite"));
    EXPECT_TRUE(store.migrationConfigWithNewVersion(1));
    EXPECT_EQ(store.storedSchemaVersion(), 1);
    QSqlQuery q(store.database());
    for (const char* t : {"HistoryDeviceList", "ConnectByIpDeviceList"}) {
        EXPECT_TRUE(q.exec(QString("SELECT deviceIp, deviceName, timeInterval FROM %1").arg(t))) << t;
        EXPECT_FALSE(q.next());
    }
}

TEST(QXStore, VersionZeroClearsTypedAddressTimesOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorix.sqlite");
    writeOldStore(path, 0);
    {
        QXStore store(path);
        ASSERT_TRUE(store.migrationConfigWithNewVersion(1));
        EXPECT_EQ(store.storedSchemaVersion(), 1);
        EXPECT_EQ(timeOf(store, "ConnectByIpDeviceList"), 0.0);
        // The version 0 step touches only the table of typed addresses. The history time keeps its
        // value.
        EXPECT_DOUBLE_EQ(timeOf(store, "HistoryDeviceList"), 1700000000.5);
        QSqlQuery q(store.database());
        // A marker for the second opening: if the clearing ran again, 42 would turn into 0.
        ASSERT_TRUE(q.exec("UPDATE ConnectByIpDeviceList SET timeInterval = 42"));
    }
    QXStore again(path);
    ASSERT_TRUE(again.migrationConfigWithNewVersion(1));
    EXPECT_EQ(timeOf(again, "ConnectByIpDeviceList"), 42.0); // version 1 opens unchanged
}

TEST(QXStore, VersionOneStoreOpensUnchanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorix.sqlite");
    writeOldStore(path, 1);
    QXStore store(path);
    ASSERT_TRUE(store.migrationConfigWithNewVersion(1));
    EXPECT_DOUBLE_EQ(timeOf(store, "ConnectByIpDeviceList"), 1700000000.5);
}

TEST(QXStore, EachThreadHasItsOwnConnection)
{
    QTemporaryDir dir;
    QXStore store(dir.filePath("Quorix.sqlite"));
    ASSERT_TRUE(store.migrationConfigWithNewVersion(1));
    quorix::SerialQueue queue("com.QuorixPub.HistoryQueue");
    bool written = false;
    // Qt allows a connection to be used only from the thread that created it, so the store is
    // asked for its database inside the task. The call to sync returns after the task has
    // finished, which is why written needs no lock.
    queue.sync([&] {
        QSqlQuery q(store.database());
        q.prepare("INSERT OR REPLACE INTO HistoryDeviceList (deviceIp, deviceName, timeInterval) VALUES (?, ?, ?)");
        q.addBindValue("10.0.0.9");
        // Bound as a value, the quote and the SQL behind it stay plain text. The select below
        // would fail if the table had been dropped.
        q.addBindValue("Room 9'; DROP TABLE HistoryDeviceList; --");
        q.addBindValue(5.0);
        written = q.exec();
    });
    EXPECT_TRUE(written);
    QSqlQuery q(store.database());
    ASSERT_TRUE(q.exec("SELECT deviceName FROM HistoryDeviceList"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "Room 9'; DROP TABLE HistoryDeviceList; --");
}

TEST(QXStore, UnopenableFileIsReportedNotCrashed)
{
    QTemporaryDir dir;
    QXStore store(dir.path()); // a folder, not a file
    EXPECT_FALSE(store.migrationConfigWithNewVersion(1));
    // A version that cannot be read gives -1, distinct from the 0 of an old store.
    EXPECT_EQ(store.storedSchemaVersion(), -1);
}
