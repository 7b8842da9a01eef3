// The link ping of an ordinary user where ICMP sockets are refused to every group, as on Debian:
// in the lab's client host with net.ipv4.ping_group_range "1 0", the ping run as a user without
// capabilities still reports levels for the simulated receiver, says once that it times the round
// trip another way, and touches none of the receiver's services.
#include "EndsWithTest.h"
#include "NetworkLab.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using quorix::test::NetworkLab;
using quorix::test::runProgram;
using quorix::test::waitUntil;

TEST(LinkPingLab, AnOrdinaryUserWithoutIcmpSocketsStillSeesTheLinkLevel)
{
    NetworkLab* lab = NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "the network lab needs root and the ip tool";
    QString why;
    const auto user = quorix::test::ordinaryUser(&why);
    ASSERT_TRUE(user) << why.toStdString();
    // Per network namespace: this sets it for the lab's client host only.
    ASSERT_TRUE(runProgram({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=1 0"}));
    const QString address = lab->addReceiver();
    ASSERT_FALSE(address.isEmpty());

    QProcess sim;
    quorix::test::endsWithTest(sim);
    sim.start(QStringLiteral("ip"), {"netns", "exec", lab->receiverNamespaceName(address), QStringLiteral(QUORIX_RECEIVER_SIM),
                                     "--address", address, "--sides", "control"});
    ASSERT_TRUE(sim.waitForStarted());
    QByteArray simOut;
    ASSERT_TRUE(waitUntil([&] { simOut += sim.readAllStandardOutput(); return simOut.contains("\"ready\""); }, 10000))
        << simOut.toStdString();

    QProcess probe; // started from this thread, so in the client host
    quorix::test::endsWithTest(probe);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORIX_LOG_STDERR"), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    probe.setProgram(QStringLiteral(QUORIX_LINK_PROBE_HELPER));
    probe.setArguments({address, "3"});
    quorix::test::runAsOrdinaryUser(probe, *user);
    probe.start();
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    ASSERT_EQ(probe.exitCode(), 0) << out.toStdString() << err.toStdString();

    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 5) << out.toStdString();
    EXPECT_NE(lines[0], "uid 0");
    EXPECT_TRUE(lines[0].startsWith("uid ")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "capeff 0000000000000000");
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(lines[i], "level ic_signal_green") << "a lab link's round trip is well under 50 ms";
    EXPECT_EQ(err.count("no ICMP echo here"), 1) << err.toStdString();
    EXPECT_FALSE(err.contains("failed to start ping")) << err.toStdString();

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    simOut += sim.readAllStandardOutput();
    QJsonObject control;
    for (const QByteArray& line : simOut.split('\n'))
        if (const QJsonObject o = QJsonDocument::fromJson(line).object(); o.value("event").toString() == "summary")
            control = o.value("control").toObject();
    ASSERT_FALSE(control.isEmpty()) << simOut.toStdString();
    EXPECT_EQ(control.value("commandConnections").toInt(-1), 0);
    EXPECT_EQ(control.value("masterConnections").toInt(-1), 0);
    EXPECT_EQ(control.value("heartbeats").toInt(-1), 0);
}
