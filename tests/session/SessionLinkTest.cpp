// The direct-cast link and the link ping against the simulated receiver.
#include "SessionFixture.h"

#include "base/AppPaths.h"
#include "base/LogArchive.h"
#include "session/DirectCastChannel.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipWindows.h"
#include "ui/session/SessionSettingsMenu.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <zip.h>
#include <unzip.h>

namespace quorix::test {
namespace {

void pause(int ms) { waitUntil([] { return false; }, ms); }

TEST_F(SessionTest, ReceiverCommandsStartAndStopTheCastUnderTheUsersSetting)
{
    // A receiver that writes only its commands, so that no answer shares a read with one.
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    ASSERT_TRUE(waitUntil([&] { return direct.heartbeats().size() >= 1; }, 4000));
    direct.sendRaw("hello"); // the first chunk of the connection
    settleDirectCast();

    direct.sendCommand(768);
    ASSERT_TRUE(waitUntil([&] { return fake->starts.size() == 1; }));
    EXPECT_TRUE(fake->mirroring);
    ASSERT_TRUE(waitUntil([&] { return direct.heartbeats().back().status == 1; }, 4000));

    direct.sendCommand(768); // while casting: the cast goes on
    settleDirectCast();
    EXPECT_EQ(fake->starts.size(), 1u);
    EXPECT_TRUE(fake->mirroring);

    direct.sendCommand(769);
    ASSERT_TRUE(waitUntil([&] { return fake->stops == 1; }));
    settleDirectCast();
    direct.sendCommand(769); // nothing runs: nothing happens
    settleDirectCast();
    EXPECT_EQ(fake->stops, 1);

    // Asking each time: the invitation window decides, and nothing goes to a moderator.
    UserDefaults::standard().setValue("QuorixMacClientAutoAccept", "false");
    settleDirectCast();
    direct.sendCommand(768);
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    ASSERT_TRUE(waitUntil([&] { return request->isVisible(); }));
    EXPECT_FALSE(request->answersModerator());
    EXPECT_TRUE(fake->starts.size() == 1);
    request->masterConReq_confirmButton()->click();
    EXPECT_EQ(fake->starts.size(), 2u);
}

TEST_F(SessionTest, ReceiverCommandsAreReassembledAcrossReads)
{
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    ASSERT_TRUE(waitUntil([&] { return direct.heartbeats().size() >= 1; }, 4000));
    direct.sendRaw("hello"); // the first chunk of the connection
    settleDirectCast();

    // Two commands in one write: the cast starts, then stops.
    direct.sendRaw(R"({"command":768}{"command":769})");
    ASSERT_TRUE(waitUntil([&] { return fake->stops == 1; }, 4000));
    EXPECT_EQ(fake->starts.size(), 1u);

    // One command cut across two writes, an answer right behind it.
    direct.sendRaw(R"({"comm)");
    settleDirectCast();
    EXPECT_EQ(fake->starts.size(), 1u);
    direct.sendRaw("and\":768}RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return fake->starts.size() == 2; }, 4000));
}

TEST_F(SessionTest, TheFirstChunkOfAConnectionIsNotExamined)
{
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    direct.sendCommand(768); // before any heartbeat: read with the connection's first tag
    pause(1500);
    EXPECT_TRUE(fake->starts.empty());
    direct.sendCommand(768);
    ASSERT_TRUE(waitUntil([&] { return fake->starts.size() == 1; }, 2500));
}

TEST_F(SessionTest, AReleasedSessionIgnoresLateCommands)
{
    connectSession(false);
    ASSERT_TRUE(waitUntil([&] { return direct.heartbeats().size() >= 2; }, 4000));
    view->cast_disConnectOperator();
    delete view.data();
    direct.sendCommand(768);
    direct.sendCommand(769);
    pause(500);
    EXPECT_TRUE(fake->starts.empty());
    EXPECT_EQ(fake->stops, 0);
}

TEST_F(SessionTest, ASilentReceiverGetsANewConnectionAfterSevenTicksWithCSeqContinuing)
{
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    ASSERT_TRUE(waitUntil([&] { return direct.acceptedConnections() == 2 && !direct.heartbeats().empty()
                                        && direct.heartbeats().back().connection == 2; }, 9500));
    const auto& beats = direct.heartbeats();
    const auto firstOfSecond = std::find_if(beats.begin(), beats.end(), [](const sim::SimHeartbeat& b) { return b.connection == 2; });
    ASSERT_NE(firstOfSecond, beats.begin());
    const auto lastOfFirst = std::prev(firstOfSecond);
    EXPECT_EQ(firstOfSecond->cseq, lastOfFirst->cseq + 1);
    EXPECT_EQ(std::count_if(beats.begin(), beats.end(), [](const sim::SimHeartbeat& b) { return b.connection == 1; }), 6);
    EXPECT_NEAR(double(firstOfSecond->atMs - beats.front().atMs), 6000.0, 700.0);
}

TEST_F(SessionTest, PingColoursTheSignal)
{
    connectSession(false);
    // Loopback answers well within 50 ms; a busy machine may colour one echo otherwise, not all of them.
    ASSERT_TRUE(waitUntil([&] { return view->session().signalImage() == "ic_signal_green"; }, 6000)) << view->session().signalImage().toStdString();
    EXPECT_EQ(view->connectSucceed_signalImage()->accessibleName(), "ic_signal_green");
}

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

TEST_F(SessionTest, LogCollectionKeepsAReceiverLogOfMoreThan512Bytes)
{
    makeCurrent(false);
    QWidget over;
    for (const int size : {600, 512}) {
        receiver.service().setAnswer("/remote/logcat?operation=11", {200, "application/zip", QByteArray(size, 'z'), false});
        QString archive = QStringLiteral("pending"), serverLog;
        SessionLogCollector::logMenuItemAction(&over, [&](const QString& a, const QString& s) { archive = a, serverLog = s; });
        ASSERT_TRUE(waitUntil([&] { return archive != QLatin1String("pending"); }, 12000)) << size;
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
        pause(1100); // a new archive name
    }
}

} // namespace
} // namespace quorix::test
