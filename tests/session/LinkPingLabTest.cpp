// The link ping of an ordinary user where ICMP sockets are refused to every group, as on Debian:
// in the lab's client host with net.ipv4.ping_group_range "1 0", the ping run as a user without
// capabilities still reports levels for the simulated receiver, says once that it times the round
// trip another way, and touches none of the receiver's services.
#include "EndsWithTest.h"
#include "NetworkLab.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <pwd.h>

using quorix::test::NetworkLab;
using quorix::test::runProgram;
using quorix::test::waitUntil;

namespace {

// An ordinary user to run as ("uid:gid"): "nobody", or a system user made for the tests where it
// is missing.
QString ordinaryUser()
{
    const auto ids = [](const char* name) -> QString {
        const passwd* pw = ::getpwnam(name);
        return pw && pw->pw_uid != 0 ? QStringLiteral("%1:%2").arg(pw->pw_uid).arg(pw->pw_gid) : QString();
    };
    for (const char* name : {"nobody", "quorix-test"})
        if (const QString found = ids(name); !found.isEmpty())
            return found;
    runProgram({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "quorix-test"});
    return ids("quorix-test");
}

} // namespace

TEST(LinkPingLab, AnOrdinaryUserWithoutIcmpSocketsStillSeesTheLinkLevel)
{
    NetworkLab* lab = NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "the network lab needs root and the ip tool";
    const QString user = ordinaryUser();
    ASSERT_FALSE(user.isEmpty()) << "no ordinary user to run as";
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
    probe.start(QStringLiteral("setpriv"), {"--reuid=" + user.section(':', 0, 0), "--regid=" + user.section(':', 1, 1),
                                           "--clear-groups", "--inh-caps=-all",
                                           "--bounding-set=-all", QStringLiteral(QUORIX_LINK_PROBE_HELPER), address, "3"});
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
