#pragma once
// The client's persistent store: one SQLite file in paths::dataDir() with the records of past
// receivers (HistoryDeviceList) and of receivers reached by a typed address or PIN
// (ConnectByIpDeviceList). Both tables have the same columns:
//
//   deviceIp     TEXT PRIMARY KEY   the receiver's dotted IPv4 address
//   deviceName   TEXT               its name as the connect flow knew it
//   timeInterval REAL               when the record was written, seconds since 1970
//
// The schema version lives in SQLite's user_version. Start-up calls migrationConfigWithNewVersion(1),
// which opens the store at once and migrates it before anything else touches it.
//
// Every thread gets its own connection (database()); writes go through the store queue
// (QuorixGlobal's "com.QuorixPub.HistoryQueue", queue()). Record operations always bind their
// values, never paste them into SQL text.
#include <QSqlDatabase>
#include <QString>

namespace quorix {

class SerialQueue;

class QXStore {
public:
    static constexpr int kSchemaVersion = 1;

    // The application's store: paths::dataDir()/Quorix.sqlite.
    static QXStore& defaultStore();

    explicit QXStore(QString filePath);
    ~QXStore();

    const QString& filePath() const { return filePath_; }

    // Sets the schema version and opens the store, running the migration when the stored
    // version is below it: from version 0 every ConnectByIpDeviceList record's timeInterval is
    // cleared. Returns false (and logs) when the store cannot be opened or migrated.
    bool migrationConfigWithNewVersion(int version);

    // The stored schema version (0 for a new or unmigrated store; -1 when it cannot be read).
    int storedSchemaVersion();

    // This thread's open connection to the store (tables made when missing). Invalid when the
    // file cannot be opened.
    QSqlDatabase database();

    // Closes the calling thread's connection (a later database() opens a new one).
    void closeThisThreadsConnection();

    // The serial queue that history writes run on (made at start-up by QuorixGlobal).
    static SerialQueue* queue();

private:
    bool ensureTables(QSqlDatabase& db);
    QString connectionName() const;

    QString filePath_;
    int serial_ = 0;
};

} // namespace quorix
