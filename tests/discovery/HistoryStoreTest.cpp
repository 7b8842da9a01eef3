/*
 * Checks the stored history of receivers, which keeps ordinary records and records of typed
 * addresses apart in one store. The tests write through the history object and read back through
 * it, covering replacement, deletion, the limit of five typed addresses and writing through the
 * shared queue. Without that queue writes happen at once; with it a reader must first wait for the
 * queue to drain. The last test needs no store and checks how the age of a record becomes a text
 * key and a number.
 */
#include "base/Dispatch.h"
#include "discovery/HistoryStore.h"
#include "model/QuorixGlobal.h"
#include "model/QXStore.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorix;

namespace {

class HistoryStoreTest : public ::testing::Test {
protected:
    // The order of the members matters: the directory must exist before the store opens its file
    // in it, and the store before the history that refers to it. Destruction runs the other way,
    // so the directory goes last. Each test starts with a new, empty file.
    QTemporaryDir dir_;
    QXStore store_{dir_.filePath("store.sqlite")};
    HistoryStore history_{store_};
};

} // namespace

TEST_F(HistoryStoreTest, OneRecordPerAddressAndType)
{
    EXPECT_TRUE(history_.history_insertOrUpdate({"10.0.0.5", "Old name", 100}));
    EXPECT_TRUE(history_.history_insertOrUpdate({"10.0.0.5", "New name", 200}));
    // Same address, other type: this must neither replace the ordinary record nor show up in the
    // ordinary list, which still has one entry below.
    EXPECT_TRUE(history_.history_insertOrUpdate_connectByIp({"10.0.0.5", "Typed", 150}));
    const auto all = history_.history_selectAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].deviceName, "New name");
    EXPECT_DOUBLE_EQ(all[0].timeInterval, 200);
    EXPECT_EQ(history_.history_selectByIp_connectByIp("10.0.0.5")->deviceName, "Typed");
    EXPECT_EQ(history_.history_selectByIp(""), std::nullopt);
    EXPECT_EQ(history_.history_selectByIp("10.0.0.6"), std::nullopt);
    // Outside text is bound, never pasted into the statement.
    EXPECT_TRUE(history_.history_insertOrUpdate({"x'); DROP TABLE HistoryDeviceList; --", "n", 1}));
    // The hostile text became a second record under that very address, and the table is still
    // there to be read.
    EXPECT_EQ(history_.history_selectAll().size(), 2u);
}

TEST_F(HistoryStoreTest, DeletesTouchOnlyWhatTheyName)
{
    history_.history_insertOrUpdate({"10.0.0.1", "a", 1});
    history_.history_insertOrUpdate_connectByIp({"10.0.0.2", "b", 2});
    history_.history_insertOrUpdate_connectByIp({"10.0.0.3", "c", 3});
    // True means that the statement succeeded, not that a record was removed.
    EXPECT_TRUE(history_.history_deleteByIp_connectByIp("10.0.0.9")); // nothing there: nothing happens
    EXPECT_TRUE(history_.history_deleteByIp_connectByIp("10.0.0.2"));
    EXPECT_EQ(history_.history_selectAll_connectByIp().size(), 1u);
    EXPECT_TRUE(history_.history_deleteAll_connectByIp()); // typed addresses only
    EXPECT_TRUE(history_.history_selectAll_connectByIp().empty());
    ASSERT_EQ(history_.history_selectAll().size(), 1u);
    // The typed list is empty by now, so it needs a new entry to show that the next call clears
    // both types, unlike the one above.
    history_.history_insertOrUpdate_connectByIp({"10.0.0.4", "d", 4});
    EXPECT_TRUE(history_.history_deleteAll()); // both types
    EXPECT_TRUE(history_.history_selectAll().empty());
    EXPECT_TRUE(history_.history_selectAll_connectByIp().empty());
}

TEST_F(HistoryStoreTest, KeepsFiveTypedAddressesAtMost)
{
    for (int i = 0; i < 5; ++i)
        history_.history_insertOrUpdate_connectByIp({QStringLiteral("10.0.0.%1").arg(i), "r", double(100 + i)});
    // A known address replaces its record without evicting anything.
    history_.evictOldestConnectByIpFor("10.0.0.3");
    EXPECT_EQ(history_.history_selectAll_connectByIp().size(), 5u);
    // A sixth address evicts the oldest (10.0.0.0) first; no queue here, so the write is at once.
    history_.rememberConnectByIp("10.0.0.9", "new");
    const auto all = history_.history_selectAll_connectByIp();
    ASSERT_EQ(all.size(), 5u);
    for (const auto& r : all)
        EXPECT_NE(r.deviceIp, "10.0.0.0");
    EXPECT_TRUE(history_.history_selectByIp_connectByIp("10.0.0.9").has_value());
    // Four more unknown addresses on a full list: each has to push out one record, so the limit
    // holds over repeated additions and not just the first time.
    for (int i = 0; i < 4; ++i)
        history_.rememberConnectByIp(QStringLiteral("10.1.0.%1").arg(i), "more");
    EXPECT_EQ(history_.history_selectAll_connectByIp().size(), 5u);
}

TEST_F(HistoryStoreTest, WritesGoThroughTheStoreQueue)
{
    // From here on the remember calls hand their writes to this queue, so reading straight after
    // them could come too early.
    QuorixGlobal::createHistoryQueue();
    history_.rememberHistory("10.0.0.8", "Queued");
    history_.rememberConnectByIp("10.0.0.9", "Typed");
    QuorixGlobal::getHistoryQueue()->sync([] {}); // the writes ran, in order, before this
    EXPECT_EQ(history_.history_selectByIp("10.0.0.8")->deviceName, "Queued");
    EXPECT_EQ(history_.history_selectByIp_connectByIp("10.0.0.9")->deviceName, "Typed");
    // The queue is shared by the whole process, and the test of the limit relies on there being
    // none when it reads right after writing.
    QuorixGlobal::resetForTesting();
}

TEST(usageHistory, KeysAndNumbers)
{
    // A fixed present keeps the ages exact and independent of the clock.
    const double now = 1'800'000'000;
    const double day = 86400;
    // The rows sit on the borders between units: 59 s is still the singular minute, 60 s already
    // the plural key with number 1. Months count 30 days, so 364 days give 364 / 30 = 12 months,
    // and one day more makes a year. A record 5 s in the future is treated like a fresh one.
    const struct { double ago; const char* key; int number; } cases[] = {
        {0, "Timestamp_minute", 1}, {59, "Timestamp_minute", 1}, {60, "Timestamp_minutes", 1},
        {3600, "Timestamp_hours", 1}, {day, "Timestamp_day", 1}, {2 * day, "Timestamp_days", 2},
        {30 * day, "Timestamp_month", 1}, {364 * day, "Timestamp_months", 12}, {365 * day, "Timestamp_year", 1},
        {730 * day, "Timestamp_years", 2}, {-5, "Timestamp_minute", 1},
    };
    for (const auto& c : cases) {
        const auto [key, number] = usageHistoryKey(now - c.ago, now);
        EXPECT_EQ(key, QString::fromLatin1(c.key)) << c.ago;
        EXPECT_EQ(number, c.number) << c.ago;
    }
    // NaN compares false with every number, so it fits no age range; the empty key reports that
    // there is nothing to show.
    EXPECT_TRUE(usageHistoryKey(std::nan(""), now).first.isEmpty());
}
