// A private X server never outlives the client that started it: killed with SIGKILL, the client
// leaves no Xvfb behind (the server's parent-death signal), and the next start clears what the cast
// record still names (the server, its authority file).
#include "platform/api/CastRecord.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::platform;

namespace {

// The probe (XvfbProbe.cpp) started, its lines read until it names its display.
struct Probe {
    QProcess process;
    QStringList lines;
    uint32_t display = 0;

    Probe()
    {
        process.setProgram(QStringLiteral(QUORIX_XVFB_PROBE));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        test::waitUntil([&] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
            return (!lines.isEmpty() && lines.last().startsWith(QLatin1String("display ")))
                || process.state() == QProcess::NotRunning;
        }, 20000);
        if (!lines.isEmpty() && lines.last().startsWith(QLatin1String("display ")))
            display = lines.last().mid(8).toUInt();
    }
    void kill()
    {
        process.kill(); // SIGKILL: no handler of the probe runs
        process.waitForFinished(5000);
    }
};

} // namespace

TEST(XvfbParentDeath, AKilledClientLeavesNoServerAndTheNextStartClearsTheRecord)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb not installed";
    Probe first;
    ASSERT_NE(first.display, 0u) << first.lines.join(QLatin1Char('\n')).toStdString();
    const CastRecord::Contents before = CastRecord().read();
    ASSERT_EQ(before.xServers.size(), 1u);
    ASSERT_EQ(before.authorityFiles.size(), 1);
    const RecordedProcess server = before.xServers[0];
    EXPECT_EQ(server.display, first.display);
    EXPECT_TRUE(QFile::exists(before.authorityFiles[0]));

    first.kill();
    EXPECT_TRUE(test::waitForProcessEnd(server.pid, 5000)) << "the server ends with the process that started it";
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(server.display)); }, 5000));
    // Nothing ran in the killed probe: the record still names the server and its file.
    EXPECT_EQ(CastRecord().read().xServers.size(), 1u);
    EXPECT_TRUE(QFile::exists(before.authorityFiles[0]));

    Probe next;
    ASSERT_NE(next.display, 0u) << next.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(next.lines.value(0), QStringLiteral("put back 1 servers 1 files"));
    EXPECT_FALSE(QFile::exists(before.authorityFiles[0])) << "the next start removes the file a kill left behind";
    const CastRecord::Contents after = CastRecord().read();
    ASSERT_EQ(after.xServers.size(), 1u);
    EXPECT_NE(after.xServers[0].pid, server.pid) << "only the new server is recorded";
    ASSERT_EQ(after.authorityFiles.size(), 1);
    EXPECT_NE(after.authorityFiles[0], before.authorityFiles[0]);

    next.kill();
    EXPECT_TRUE(test::waitForProcessEnd(after.xServers[0].pid, 5000));
    CastRecord().putBack({});
    EXPECT_TRUE(CastRecord().read().empty());
    EXPECT_FALSE(QFile::exists(after.authorityFiles[0]));
}
