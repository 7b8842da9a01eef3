// The simulator program (quorix-receiver-sim) as the preview's receiver, run in a receiver host of
// the lab: "TVMirrorStart" on its command port streams its screen (1280×720) into the client's own
// receiver until "TVMirrorStop"; UDP 48689 answers both a probe and a snapshot request sent to its
// address; its heartbeat replies carry the moderator's preview order given on its command line.
#include "app/ReceiverGlue.h"

#include "control/QXDeviceCommand.h"
#include "control/QXGlobalSocket.h"
#include "media/H264Decoder.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "NetworkLab.h"
#include "TestSupport.h"
#include "EndsWithTest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// Each picture overwrites size, so it holds the dimensions of the latest one, while count grows
// for as long as the stream runs.
struct Pictures : H264DecoderDelegate {
    void h264Decoder(const DecodedPicture& p) override
    {
        ++count;
        size = QSize(p.width(), p.height());
    }
    int count = 0;
    QSize size;
};

// Builds a request of 50 bytes: the command big-endian at offset 0, the text's length big-endian
// at 12, the text itself from 20, zeros elsewhere. "getScreenCap" gives length 12 and fills bytes
// 20 to 31. The replace swaps equal lengths, so the size stays 50 for texts of up to 30 bytes.
QByteArray serviceDatagram(uint32_t command, const QByteArray& text)
{
    QByteArray d(50, '\0');
    qToBigEndian<uint32_t>(command, d.data());
    qToBigEndian<uint32_t>(uint32_t(text.size()), d.data() + 12);
    d.replace(20, text.size(), text);
    return d;
}

class SimProgram {
public:
    SimProgram(test::NetworkLab& lab, const QString& address, const QStringList& arguments)
    {
        quorix::test::endsWithTest(process_);
        // The simulator runs inside the receiver's network namespace, where it can take the fixed
        // ports on that address. ip replaces itself with the program, so the terminate in the
        // destructor reaches the simulator directly.
        process_.start(QStringLiteral("ip"), QStringList{"netns", "exec", lab.receiverNamespaceName(address),
                                                         QStringLiteral(QUORIX_RECEIVER_SIM), "--address", address}
                                                 + arguments);
    }
    ~SimProgram()
    {
        process_.terminate();
        // If five seconds are not enough, QProcess's own destructor kills what still runs.
        process_.waitForFinished(5000);
    }
    bool waitReady()
    {
        return test::waitUntil([&] { return output().contains("\"ready\""); }, 10000);
    }
    QByteArray output()
    {
        // Reading drains the process's buffer, so the text is gathered here; without that, an
        // event seen by one call would be lost to the next.
        out_ += process_.readAllStandardOutput();
        return out_;
    }
    QJsonObject event(const char* name)
    {
        // The earliest event of that name wins. A line that is not yet complete parses to an empty
        // object and is passed over, to be found by a later call; an empty result therefore means
        // "not reported so far".
        for (const QByteArray& line : output().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event").toString() == QLatin1String(name))
                return o;
        }
        return {};
    }

private:
    QProcess process_;
    QByteArray out_;
};

TEST(ReceiverSimProgram, StreamsItsScreenOnTheMirrorCommandAndAnswersSnapshotsBesideProbes)
{
    test::NetworkLab* lab = test::NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "needs root and the ip tool for a network lab";
    const QString rx = lab->addReceiver();
    SimProgram sim(*lab, rx, {"--sides", "control,discovery,preview", "--mirror-control", "1"});
    ASSERT_TRUE(sim.waitReady()) << sim.output().toStdString();

    QTemporaryDir dir;
    auto device = std::make_shared<Device>();
    device->setMHostIp(rx);
    DataManage::sharedDataManage().setCurConnectDevice(device);
    ReceiverGlue::Options options;
    options.keyPath = dir.filePath(QStringLiteral("receiver-key.pem"));
    auto glue = std::make_unique<ReceiverGlue>(options, Timing::main());
    // The receiver has to be up before TVMirrorStart, since the simulator streams into it.
    ASSERT_TRUE(glue->startAirPlayRaopServicePack());
    Pictures pictures;
    glue->h264Decoder()->setDelegate(&pictures);

    QXGlobalSocket::sharedInstance().resetForTesting();
    ASSERT_TRUE(QXGlobalSocket::sharedInstance().createSocketWithTimerOut(rx, 8121, 3.0));
    // The command is held back until the simulator reports the control connection's
    // authentication.
    ASSERT_TRUE(test::waitUntil([&] { return sim.output().contains("\"auth\""); }));
    QXDeviceCommand::TVMirrorStart();
    ASSERT_TRUE(test::waitUntil([&] { return pictures.count >= 10; }, 8000)) << sim.output().toStdString();
    EXPECT_EQ(pictures.size, QSize(1280, 720));
    EXPECT_TRUE(sim.event("mirrorStream").value("ok").toBool());
    EXPECT_EQ(sim.event("mirrorStream").value("client").toString(), lab->clientAddress());
    QXDeviceCommand::TVMirrorStop();
    ASSERT_TRUE(test::waitUntil([&] { return !sim.event("mirrorStreamStopped").isEmpty(); }));
    // A condition that never holds makes this a plain pause: pictures still on their way are
    // counted before stoppedAt is taken, and the next 300 ms must add none.
    test::waitUntil([] { return false; }, 200);
    const int stoppedAt = pictures.count;
    test::waitUntil([] { return false; }, 300);
    EXPECT_EQ(pictures.count, stoppedAt);

    // One port, two answers: the probe's reply text and the snapshot's JPEG datagrams.
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress(lab->clientAddress()), 0));
    udp.writeDatagram(serviceDatagram(0, "FindVelkarion:"), QHostAddress(rx), 48689);
    udp.writeDatagram(serviceDatagram(26, "getScreenCap"), QHostAddress(rx), 48689);
    bool probeAnswered = false, snapshotAnswered = false;
    // The answers may come in either order and in several datagrams, so each is told by its
    // content and a flag once set stays set.
    test::waitUntil([&] {
        while (udp.hasPendingDatagrams()) {
            QByteArray d(int(udp.pendingDatagramSize()), '\0');
            udp.readDatagram(d.data(), d.size());
            probeAnswered |= d.contains(":8121:");
            // A snapshot datagram has a 44-byte header starting with a big-endian 1; the JPEG
            // start marker FF D8 right after it shows that this one holds the image's beginning.
            snapshotAnswered |= d.size() > 44 && qFromBigEndian<uint32_t>(d.constData()) == 1 && d.mid(44, 2) == "\xff\xd8";
        }
        return probeAnswered && snapshotAnswered;
    }, 3000);
    EXPECT_TRUE(probeAnswered);
    EXPECT_TRUE(snapshotAnswered);

    // The moderator's preview order rides on every heartbeat reply.
    QTcpSocket master;
    master.bind(QHostAddress(lab->clientAddress()));
    master.connectToHost(QHostAddress(rx), 57395);
    ASSERT_TRUE(master.waitForConnected(3000));
    master.write("{\"heartbeat\":\"N\"}\n");
    QByteArray reply;
    // TCP may deliver the reply in pieces, so they are joined until the newline that ends it.
    test::waitUntil([&] {
        reply += master.readAll();
        return reply.contains('\n');
    }, 3000);
    const QJsonObject heartbeat = QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object();
    EXPECT_EQ(heartbeat.value("replyHeartbeat").toString(), "N");
    // The 1 is the value passed as --mirror-control at the start.
    EXPECT_EQ(heartbeat.value("mirrorControl").toInt(), 1);

    QXGlobalSocket::sharedInstance().resetForTesting();
    // The glue ends here, while pictures, its decoder's delegate, still exists; left to scope
    // exit, pictures would go first, being declared later.
    glue.reset();
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
}

} // namespace
} // namespace quorix
