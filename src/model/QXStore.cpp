/*
 * Opens and migrates a SQLite file through Qt Sql, with a separate named connection for each
 * thread. Start-up runs the migration first, which creates the tables, adjusts old records and
 * stamps the schema version in one transaction. Later calls to database() reuse the calling
 * thread's open connection or make one and check its tables. The file path and the serial are
 * fixed at construction, and the connections themselves live in Qt's registry under names built
 * from the serial and the thread.
 */
#include "model/QXStore.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "model/QuorixGlobal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>

namespace quorix {
namespace {

std::atomic<int> g_storeSerial{0};

bool exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        QX_LOGE("store: {} failed: {}", sql, q.lastError().text());
        return false;
    }
    return true;
}

bool tableExists(QSqlDatabase& db, const char* name)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(QString::fromLatin1(name));
    // A query that fails gives false, the same as a missing table.
    return q.exec() && q.next();
}

} // namespace

QXStore& QXStore::defaultStore()
{
    // Made once and kept for the process: its main-thread connection is closed when the
    // application object goes, while Qt Sql's own registry still exists (a static store would be
    // destroyed after that registry, at exit).
    static QXStore* store = [] {
        // The file path is joined only after the data directory has been ensured.
        auto* s = new QXStore(paths::ensure(paths::dataDir()) + QStringLiteral("/Quorix.sqlite"));
        if (QCoreApplication::instance())
            qAddPostRoutine([] { defaultStore().closeThisThreadsConnection(); });
        return s;
    }();
    return *store;
}

QXStore::QXStore(QString filePath)
    : filePath_(QFileInfo(filePath).absoluteFilePath())
    , serial_(++g_storeSerial) // two stores over one file never share a connection
{
}

QXStore::~QXStore()
{
    closeThisThreadsConnection();
}

void QXStore::closeThisThreadsConnection()
{
    // Only this thread's connection can be closed here; the others end with their threads' process.
    const QString name = connectionName();
    if (QSqlDatabase::contains(name)) {
        // The temporary handle dies at the end of this statement. removeDatabase must find no
        // handle in use, so callers must drop their own copies first.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

QString QXStore::connectionName() const
{
    // Qt Sql connections belong to the thread that made them, hence the thread id in the name.
    return QStringLiteral("QXStore-%1-%2").arg(serial_).arg(quintptr(QThread::currentThreadId()));
}

SerialQueue* QXStore::queue()
{
    // Null until QuorixGlobal::createHistoryQueue has run.
    return QuorixGlobal::getHistoryQueue();
}

bool QXStore::ensureTables(QSqlDatabase& db)
{
    for (const char* table : {"HistoryDeviceList", "ConnectByIpDeviceList"}) {
        if (!exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (deviceIp TEXT PRIMARY KEY NOT NULL, "
                                     "deviceName TEXT, timeInterval REAL NOT NULL DEFAULT 0)")
                          .arg(QLatin1String(table))))
            return false;
    }
    return true;
}

QSqlDatabase QXStore::database()
{
    const QString name = connectionName();
    if (QSqlDatabase::contains(name)) {
        // The false stops Qt from opening the connection by itself, so that the options below are
        // set before any open.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            return db;
    }
    // A name already registered is reused, because adding it again would replace the existing
    // connection.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    paths::ensure(QFileInfo(filePath_).absolutePath());
    db.setDatabaseName(filePath_);
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        QX_LOGE("store: cannot open {}: {}", filePath_, db.lastError().text());
        // On failure the handle comes back closed, so callers must test isOpen() before using it.
        return db;
    }
    if (!ensureTables(db))
        db.close();
    return db;
}

int QXStore::storedSchemaVersion()
{
    QSqlDatabase db = database();
    if (!db.isOpen())
        return -1;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

bool QXStore::migrationConfigWithNewVersion(int version)
{
    const QString name = connectionName();
    // Must be read before open(), which creates the file when it is missing.
    const bool existed = QFileInfo::exists(filePath_) && QFileInfo(filePath_).size() > 0;
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    paths::ensure(QFileInfo(filePath_).absolutePath());
    db.setDatabaseName(filePath_);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.isOpen() && !db.open()) {
        QX_LOGE("store: cannot open {}: {}", filePath_, db.lastError().text());
        return false;
    }
    // Must come before ensureTables, which would create the table and make every existing file
    // look as if it had records.
    const bool hadRecords = existed && tableExists(db, "ConnectByIpDeviceList");

    if (!db.transaction()) {
        QX_LOGE("store: cannot begin the migration: {}", db.lastError().text());
        return false;
    }
    QSqlQuery versionQuery(db);
    const int stored = versionQuery.exec(QStringLiteral("PRAGMA user_version")) && versionQuery.next() ? versionQuery.value(0).toInt() : 0;
    // Ends the read, so that no active statement is left when the transaction is committed.
    versionQuery.finish();
    bool ok = ensureTables(db);
    // For version 1, an old file at 0 has its times cleared and is stamped 1, while a new file is
    // only stamped. A file already at 1 skips this block, so its times survive later starts.
    if (ok && stored < version) {
        if (hadRecords) {
            QX_CONSOLE("数据结构会自动迁移");
            if (stored == 0)
                ok = exec(db, QStringLiteral("UPDATE ConnectByIpDeviceList SET timeInterval = 0"));
        }
        // PRAGMA takes no bound values; the version is our own integer.
        ok = ok && exec(db, QStringLiteral("PRAGMA user_version = %1").arg(version));
    } else if (stored > version) {
        // A newer store is not an error: the transaction is still committed and the result is
        // true.
        QX_LOGW("store: schema version {} is newer than {}; opened as it is", stored, version);
    }
    // The table changes, the cleared times and the version stand or fall together. After a
    // rollback the old version remains, so the next start repeats the migration.
    if (!ok || !db.commit()) {
        QX_LOGE("store: migration to version {} failed: {}", version, db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

} // namespace quorix
