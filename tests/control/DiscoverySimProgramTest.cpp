// The simulator program (quorix-receiver-sim) answering probes from a receiver host of the lab: the
// client lists it under the name given on its command line.
#include "NetworkLab.h"
#include "TestSupport.h"

#include "discovery/QXDeviceDiscovery.h"
#include "model/DataManage.h"
#include "EndsWithTest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace quorix;
using quorix::test::NetworkLab;
using quorix::test::waitUntil;

// Unlike the simulator class used inside the test process, the program is a child process, so the
// test sees it only through its standard output and the datagrams it answers.
TEST(DiscoverySimProgram, ClientListsTheProgramsReceiver)
{
    NetworkLab* lab = NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "the network lab needs root and the ip tool";
    NetworkLab::installHostFacts();
    DataManage::sharedDataManage().resetForTesting();
    const QString address = lab->addReceiver();
    ASSERT_FALSE(address.isEmpty());

    QProcess sim;
    quorix::test::endsWithTest(sim);
    // "ip netns exec" starts the program inside the receiver's network namespace, where the given
    // address exists.
    sim.start(QStringLiteral("ip"), {"netns", "exec", lab->receiverNamespaceName(address), QStringLiteral(QUORIX_RECEIVER_SIM),
        "--address", address, "--sides", "discovery", "--name", "Program Room", "--features", "00000041"});
    ASSERT_TRUE(sim.waitForStarted());
    QByteArray out;
    // The output is gathered piece by piece, since "ready" may arrive split over several reads.
    // Discovery starts only after it, so the first probe finds a listener.
    ASSERT_TRUE(waitUntil([&] { out += sim.readAllStandardOutput(); return out.contains("\"ready\""); }, 10000)) << out.toStdString();

    std::vector<Device> listed;
    QXDeviceDiscovery::sharedQXDeviceCommand().getDeviceList([&](const std::vector<Device>& devices, int64_t) { listed = devices; });
    // EXPECT rather than ASSERT, because a failure here must still reach the reset below: the
    // callback holds a reference to the local list.
    EXPECT_TRUE(waitUntil([&] { return !listed.empty(); }, 3000));
    QXDeviceDiscovery::sharedQXDeviceCommand().resetForTesting();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].mDevicename(), "Program Room");
    EXPECT_EQ(listed[0].mHostIp(), address);
    EXPECT_EQ(listed[0].mServer_features(), 0x41);

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    // What the program wrote while ending is read only now, after it has finished.
    out += sim.readAllStandardOutput();
    QJsonObject summary;
    // A line that is not JSON parses to an empty object, whose event is an empty string, so it is
    // passed over.
    for (const QByteArray& line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("event").toString() == "summary")
            summary = o;
    }
    EXPECT_GE(summary.value("discovery").toObject().value("probes").toInt(), 1) << out.toStdString();
}
