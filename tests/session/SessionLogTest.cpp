// Collecting the logs from the session's menu, with the receiver's log fetched over HTTP from the
// simulated receiver. Qt's own network access carries the fetch, so the receiver's ports are real
// ones inside the test's own network namespace; the names are stamped by the fake clock.
#include "ChannelFixture.h"

#include "base/AppPaths.h"
#include "base/LogArchive.h"
#include "ui/kit/TipWindows.h"
#include "ui/session/SessionSettingsMenu.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <zip.h>
#include <unzip.h>

namespace quorix::test {
namespace {

using namespace std::chrono_literals;

using SessionLogTest = FakeClockChannelTest;

QStringList zipEntries(const QString& path)
{
    QStringList names;
    unzFile file = unzOpen(path.toLocal8Bit().constData());
    if (!file)
        return names;
    for (int rc = unzGoToFirstFile(file); rc == UNZ_OK; rc = unzGoToNextFile(file)) {
        char name[512];
        unz_file_info info {};
        unzGetCurrentFileInfo(file, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        names << QString::fromUtf8(name);
    }
    unzClose(file);
    return names;
}

TEST_F(SessionLogTest, LogCollectionKeepsAReceiverLogOfMoreThan512Bytes)
{
    makeCurrent(false);
    QWidget over;
    for (const int size : {600, 512}) {
        receiver.service().setAnswer("/remote/logcat?operation=11", {200, "application/zip", QByteArray(size, 'z'), false});
        QString archive = QStringLiteral("pending"), serverLog;
        SessionLogCollector::logMenuItemAction(&over, [&](const QString& a, const QString& s) { archive = a, serverLog = s; });
        ASSERT_TRUE(pump([&] { return archive != QLatin1String("pending"); }, 12000)) << size;
        const QStringList logs = QDir(paths::logsDir()).entryList({QStringLiteral("serverlog-*.zip")});
        const QStringList entries = zipEntries(archive);
        if (size == 600) {
            ASSERT_EQ(logs.size(), 1);
            EXPECT_EQ(QFileInfo(serverLog).fileName(), logs.front());
            EXPECT_EQ(QFileInfo(serverLog).size(), 600);
            EXPECT_TRUE(entries.contains(logs.front())) << entries.join(',').toStdString();
        } else {
            EXPECT_TRUE(logs.isEmpty()); // the earlier one was deleted, this one too short
            EXPECT_TRUE(serverLog.isEmpty());
            EXPECT_FALSE(archive.isEmpty());
        }
        EXPECT_FALSE(GetingLogsWindowController::sharedGetingLogsWindow()->isVisible());
        timing.advance(1100ms); // a new archive name
    }
}

} // namespace
} // namespace quorix::test
