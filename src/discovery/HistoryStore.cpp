/*
 * Reads and writes two tables of receivers, keyed by address, through SQL helpers that both tables
 * share. The plain insert, select and delete methods run at once on the calling thread and report
 * failure as false, none or an empty list. The remember methods take the time at the call and hand
 * the write to the store queue, where a temporary HistoryStore over the same QXStore carries it
 * out. The usage functions stand apart: they turn a stored time into a localised age.
 */
#include "discovery/HistoryStore.h"

#include "base/Dispatch.h"
#include "base/Localization.h"
#include "base/Log.h"
#include "model/QuorixGlobal.h"
#include "model/QXStore.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>

namespace quorix {
namespace {

constexpr const char* kHistory = "HistoryDeviceList";
constexpr const char* kConnectByIp = "ConnectByIpDeviceList";

double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Table names are the two constants above, never outside text; values are always bound.
bool upsert(QXStore& store, const char* table, const QString& ip, const QString& name, double time)
{
    QSqlDatabase db = store.database();
    if (!db.isValid() || !db.transaction())
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO %1 (deviceIp, deviceName, timeInterval) VALUES (?, ?, ?) "
                             "ON CONFLICT(deviceIp) DO UPDATE SET deviceName = excluded.deviceName, "
                             "timeInterval = excluded.timeInterval")
                  .arg(QLatin1String(table)));
    q.addBindValue(ip);
    q.addBindValue(name);
    q.addBindValue(time);
    if (!q.exec()) {
        QX_LOGE("history store write failed: {}", q.lastError().text());
        // Ends the open transaction, so that the next write on this connection can begin its own.
        db.rollback();
        return false;
    }
    return db.commit();
}

template <typename Record>
std::vector<Record> selectAll(QXStore& store, const char* table)
{
    std::vector<Record> out;
    QSqlDatabase db = store.database();
    if (!db.isValid())
        return out;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT deviceIp, deviceName, timeInterval FROM %1").arg(QLatin1String(table))))
        return out;
    // The query has no ORDER BY, so callers must not rely on the order of the records.
    while (q.next())
        out.push_back(Record{q.value(0).toString(), q.value(1).toString(), q.value(2).toDouble()});
    return out;
}

template <typename Record>
std::optional<Record> selectByIp(QXStore& store, const char* table, const QString& ip)
{
    if (ip.isEmpty())
        return std::nullopt;
    QSqlDatabase db = store.database();
    if (!db.isValid())
        return std::nullopt;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT deviceIp, deviceName, timeInterval FROM %1 WHERE deviceIp = ?").arg(QLatin1String(table)));
    q.addBindValue(ip);
    // A failed query and an unknown address look the same to the caller: none.
    if (!q.exec() || !q.next())
        return std::nullopt;
    return Record{q.value(0).toString(), q.value(1).toString(), q.value(2).toDouble()};
}

// Without an address every row of the given tables goes; an empty string is still an address and
// matches only rows stored under it. All tables are cleared in one transaction, so a failure in
// the second also undoes the first.
bool deleteWhere(QXStore& store, std::initializer_list<const char*> tables, const std::optional<QString>& ip)
{
    QSqlDatabase db = store.database();
    if (!db.isValid() || !db.transaction())
        return false;
    for (const char* table : tables) {
        QSqlQuery q(db);
        if (ip) {
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE deviceIp = ?").arg(QLatin1String(table)));
            q.addBindValue(*ip);
        } else {
            q.prepare(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        }
        if (!q.exec()) {
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

// Runs a write on the store queue (at once without one). The queue thread's connection is closed
// after each write, so that none is left open when the process ends.
void onStoreQueue(QXStore* store, std::function<void()> write)
{
    if (SerialQueue* queue = QXStore::queue()) {
        QuorixGlobal::finishQueuedTasksAtExit(); // the queue may predate the application object
        // The task holds a bare pointer, so the store must outlive everything queued here.
        queue->async([store, write = std::move(write)] {
            write();
            store->closeThisThreadsConnection();
        });
    } else {
        write();
    }
}

} // namespace

HistoryStore::HistoryStore() : store_(QXStore::defaultStore()) {}
HistoryStore::HistoryStore(QXStore& store) : store_(store) {}

bool HistoryStore::history_insertOrUpdate(const HistoryDeviceList& r)
{
    return upsert(store_, kHistory, r.deviceIp, r.deviceName, r.timeInterval);
}

std::vector<HistoryDeviceList> HistoryStore::history_selectAll()
{
    return selectAll<HistoryDeviceList>(store_, kHistory);
}

std::optional<HistoryDeviceList> HistoryStore::history_selectByIp(const QString& ip)
{
    return selectByIp<HistoryDeviceList>(store_, kHistory, ip);
}

bool HistoryStore::history_deleteByIp(const QString& ip)
{
    return deleteWhere(store_, {kHistory}, ip);
}

bool HistoryStore::history_deleteAll()
{
    return deleteWhere(store_, {kHistory, kConnectByIp}, std::nullopt);
}

bool HistoryStore::history_insertOrUpdate_connectByIp(const ConnectByIpDeviceList& r)
{
    return upsert(store_, kConnectByIp, r.deviceIp, r.deviceName, r.timeInterval);
}

std::vector<ConnectByIpDeviceList> HistoryStore::history_selectAll_connectByIp()
{
    return selectAll<ConnectByIpDeviceList>(store_, kConnectByIp);
}

std::optional<ConnectByIpDeviceList> HistoryStore::history_selectByIp_connectByIp(const QString& ip)
{
    return selectByIp<ConnectByIpDeviceList>(store_, kConnectByIp, ip);
}

bool HistoryStore::history_deleteByIp_connectByIp(const QString& ip)
{
    return deleteWhere(store_, {kConnectByIp}, ip);
}

bool HistoryStore::history_deleteAll_connectByIp()
{
    return deleteWhere(store_, {kConnectByIp}, std::nullopt);
}

void HistoryStore::evictOldestConnectByIpFor(const QString& ip)
{
    // An address already stored needs no room, because the upsert replaces its row instead of
    // adding one.
    std::vector<ConnectByIpDeviceList> all = history_selectAll_connectByIp();
    for (const auto& r : all)
        if (r.deviceIp == ip)
            return;
    // Leaves at most four, so the coming write makes five: with seven stored, three are deleted.
    // The record is also erased from the local list whatever the delete returned, which guarantees
    // that the loop ends.
    while (int(all.size()) >= kMaxConnectByIp) {
        auto oldest = std::min_element(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.timeInterval < b.timeInterval; });
        history_deleteByIp_connectByIp(oldest->deviceIp);
        all.erase(oldest);
    }
}

void HistoryStore::rememberConnectByIp(const QString& ip, const QString& name)
{
    evictOldestConnectByIpFor(ip);
    // The time is taken here, not when the queue gets to the write, so a busy queue does not make
    // the record look newer.
    ConnectByIpDeviceList record{ip, name, nowSeconds()};
    QXStore* store = &store_;
    // The task builds its own HistoryStore instead of capturing this object, which may be gone by
    // the time it runs.
    onStoreQueue(store, [store, record] { HistoryStore(*store).history_insertOrUpdate_connectByIp(record); });
}

void HistoryStore::rememberHistory(const QString& ip, const QString& name)
{
    HistoryDeviceList record{ip, name, nowSeconds()};
    QXStore* store = &store_;
    onStoreQueue(store, [store, record] { HistoryStore(*store).history_insertOrUpdate(record); });
}

// Tries the units from the largest down and takes the first that gives at least 1, cutting off the
// fraction. An age of 59 days is 1 month (59 / 30 = 1.97), and 360 days is 12 months, because 360
// / 365 is still below 1.
std::pair<QString, int> usageHistoryKey(double time, double now)
{
    const double d = now - time;
    if (std::isnan(d))
        return {};
    // Clamps before converting, since turning a double outside the range of int into an int is
    // undefined behaviour. An infinite age ends up as the largest or smallest int.
    auto whole = [](double v) { return v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? int(-2147483647 - 1) : int(v); };
    const double h = d / 3600.0;
    const double days = h / 24.0;
    if (const int y = whole(days / 365.0); y >= 1)
        return {y == 1 ? QStringLiteral("Timestamp_year") : QStringLiteral("Timestamp_years"), y};
    if (const int m = whole(days / 30.0); m >= 1)
        return {m == 1 ? QStringLiteral("Timestamp_month") : QStringLiteral("Timestamp_months"), m};
    if (const int dd = whole(days); dd >= 1)
        return {dd == 1 ? QStringLiteral("Timestamp_day") : QStringLiteral("Timestamp_days"), dd};
    // Hours have a single key for every number, so one hour also gives "Timestamp_hours" with 1.
    if (const int hh = whole(h); hh >= 1)
        return {QStringLiteral("Timestamp_hours"), hh};
    if (const int mm = whole(d / 60.0); mm >= 1)
        return {QStringLiteral("Timestamp_minutes"), mm};
    // Ages below 60 s arrive here, and so do times in the future: a difference of -500 s gives
    // "Timestamp_minute" with 1. An age of 90 s was already answered above with
    // "Timestamp_minutes" and 1.
    if (d <= 120.0)
        return {QStringLiteral("Timestamp_minute"), 1};
    return {};
}

QString usageHistory(double time)
{
    const auto [key, number] = usageHistoryKey(time, nowSeconds());
    if (key.isEmpty())
        return {};
    QString text = localized(key);
    // Only the first occurrence of the first placeholder found is replaced: "%ld days" with 3
    // becomes "3 days". A text without a placeholder is returned unchanged.
    for (const char* placeholder : {"%ld", "%d", "%@"}) {
        if (text.contains(QLatin1String(placeholder)))
            return text.replace(text.indexOf(QLatin1String(placeholder)), qsizetype(strlen(placeholder)), QString::number(number));
    }
    return text;
}

} // namespace quorix
