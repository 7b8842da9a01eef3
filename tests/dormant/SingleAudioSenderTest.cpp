// The single-receiver sound senders and their helpers: QXAudioSession (PCM from the driver's UDP
// link to RTP), AudioSession (recording the "DazaZavaz" monitor of a PulseAudio daemon of the
// test's own), the AAC-LC encoder with its ADTS header, and the table of audio sockets.
#include "dormant/cast/audio/AACEncoder.h"
#include "dormant/cast/audio/AudioSession.h"
#include "dormant/cast/audio/AudioSockListManager.h"
#include "dormant/cast/audio/QXAudioSession.h"

#include "model/Device.h"
#include "platform/api/SocketFactory.h"
#include "audio/AudioTestSignals.h"
#include "FakeTimeIo.h"
#include "PulseAudioDaemon.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <fdk-aac/aacdecoder_lib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace quorix;
using quorix::test::waitUntil;

namespace {

std::shared_ptr<Device> receiverAt(const QString& host)
{
    auto d = std::make_shared<Device>();
    d->setMHostIp(host);
    return d;
}

// The receiver's data port on loopback: every datagram that comes.
struct DataPort {
    DataPort()
    {
        // Port 0 lets the system pick a free port, which port() reads back. Datagrams are
        // collected while the event loop turns, that is inside waitUntil or settle.
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            // Several datagrams can wait behind one readyRead, so the loop takes them all; one
            // left unread could hold back the next signal.
            while (socket.hasPendingDatagrams())
                packets.push_back(socket.receiveDatagram().data());
        });
    }
    quint16 port() const { return socket.localPort(); }
    QUdpSocket socket;
    std::vector<QByteArray> packets;
};

// Bytes 2 and 3 of an RTP header hold the sequence number, high byte first: 01 02 is 258. Without
// uchar, a byte of 0x80 or more could be extended as a negative number and spoil the high byte.
// The packet must be at least four bytes long.
quint16 sequenceOf(const QByteArray& p) { return quint16((uchar(p[2]) << 8) | uchar(p[3])); }

} // namespace

TEST(QXAudioSession, PacketsNumberedFromZeroAndFramesOver2036NotSent)
{
    DataPort receiver;
    auto session = QXAudioSession::create(receiverAt("127.0.0.1"), receiver.port(), 0);
    ASSERT_TRUE(session->audioUdpServer()->isRunning());
    // 2036 bytes and the 12 of the RTP header make 2048, the largest datagram sent; 2037 is one
    // too many.
    const QByteArray fits(2036, 'a'), over(2037, 'b');
    session->RTPPackAndSend(fits.constData(), int(fits.size()));
    session->RTPPackAndSend(over.constData(), int(over.size()));
    session->RTPPackAndSend(fits.constData(), 10);
    ASSERT_TRUE(waitUntil([&] { return receiver.packets.size() == 2; }));
    EXPECT_EQ(receiver.packets[0].size(), 2048);
    EXPECT_EQ(sequenceOf(receiver.packets[0]), 0);
    // 0x80 is RTP version 2 with no padding, extension or contributing sources; 0x60 is payload
    // type 96 with the marker bit clear.
    EXPECT_EQ(uchar(receiver.packets[0][0]), 0x80);
    EXPECT_EQ(uchar(receiver.packets[0][1]), 0x60);
    EXPECT_EQ(receiver.packets[0].mid(8, 4), QByteArray::fromHex("01000000"));
    // The frame that was not sent used its number all the same.
    EXPECT_EQ(sequenceOf(receiver.packets[1]), 2);
    EXPECT_EQ(receiver.packets[1].size(), 22);
}

TEST(QXAudioSession, DriverSoundIsSentOnlyAfterStartAndNeverWhilePaused)
{
    test::FakeTiming timing;
    DataPort receiver;
    auto session = QXAudioSession::create(receiverAt("127.0.0.1"), receiver.port(), 0);
    QUdpSocket driver;
    const quint16 pcmPort = session->audioUdpServer()->localPort();
    long phase = 0;
    const auto play = [&](int datagrams) {
        for (int i = 0; i < datagrams; ++i) {
            driver.writeDatagram(test::floatStereoSine(441, phase), QHostAddress::LocalHost, pcmPort);
            phase += 441;
        }
    };
    play(20); // before start: no encoder, dropped
    test::settle(timing, std::chrono::milliseconds(100));
    EXPECT_TRUE(receiver.packets.empty());

    session->start();
    session->setPauseCast(true);
    play(20);
    test::settle(timing, std::chrono::milliseconds(100));
    EXPECT_TRUE(receiver.packets.empty()); // paused: not even silence

    session->setPauseCast(false);
    play(20);
    ASSERT_TRUE(waitUntil([&] { return receiver.packets.size() >= 5; }));
    // Number 0 shows that neither the sound before start nor the sound during the pause used up a
    // sequence number, as the oversized frame in the test above did.
    EXPECT_EQ(sequenceOf(receiver.packets[0]), 0);

    session->stop();
    EXPECT_FALSE(session->audioUdpServer()->isRunning());
}

TEST(AACEncoder, AdtsHeaderSaysStereoLowComplexityAt44100)
{
    // The length field holds 100 + 7 = 107: its middle eight bits are 107 >> 3 = 13, the 0d, and
    // its low three bits, 011, stand at the top of the 7f. In the 50, profile bits 01 mean low
    // complexity and index 4 means 44100 Hz; the top bits of the 80 give two channels.
    EXPECT_EQ(AACEncoder::adtsDataForPacketLength(100).toHex(' '), QByteArray("ff f9 50 80 0d 7f fc"));
    // The frame length (payload + 7) spans 13 bits: its top two bits land in byte 3.
    EXPECT_EQ(AACEncoder::adtsDataForPacketLength(4089).toHex(' '), QByteArray("ff f9 50 82 00 1f fc"));
    EXPECT_EQ(AACEncoder::adtsDataForPacketLength(0).toHex(' '), QByteArray("ff f9 50 80 00 ff fc"));
}

namespace {

// The encoder may call back from a thread of its own while the test waits, so frames and errors
// are changed under the mutex and each call wakes the waiter. A call that carries an error is
// counted and its data is not kept.
struct EncodedCollector : AACEncoderDelegate {
    void gotAACEncodedData(const QByteArray& data, double, std::optional<int> error) override
    {
        std::lock_guard lock(mutex);
        if (error)
            ++errors;
        else
            frames.push_back(data);
        cv.notify_all();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting too, so frames that came earlier count; after
        // five seconds without enough of them the result is false.
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return frames.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<QByteArray> frames;
    int errors = 0;
};

// Left and right get the same 16-bit value, four bytes a frame. Passing the number of frames
// already made as phase joins blocks without a click, and 12000 of 32767 leaves room below
// clipping.
QByteArray int16StereoSine(int frames, long phase, double hz)
{
    QByteArray out(frames * 4, Qt::Uninitialized);
    auto* s = reinterpret_cast<int16_t*>(out.data());
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(12000 * std::sin(2.0 * M_PI * hz * double(phase + i) / 44100.0));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return out;
}

} // namespace

TEST(AACEncoder, EncodesAStereoToneThatDecodesBehindItsAdtsHeader)
{
    auto collector = std::make_shared<EncodedCollector>();
    AACEncoder encoder;
    encoder.setDelegate(collector);
    for (int i = 0; i < 40; ++i)
        encoder.encode(PcmSampleBuffer {int16StereoSine(1024, long(i) * 1024, 1000.0), 44100, 2, i * 1024 / 44100.0});
    // Thirty of the forty blocks are enough, because an encoder holds some input back before its
    // output comes.
    ASSERT_TRUE(collector->waitFor(30));
    encoder.finish();

    HANDLE_AACDECODER decoder = aacDecoder_Open(TT_MP4_ADTS, 1);
    ASSERT_TRUE(decoder);
    std::vector<double> left;
    int channels = 0, decoded = 0;
    std::vector<INT_PCM> pcm(8192);
    for (const QByteArray& frame : collector->frames) {
        QByteArray adts = AACEncoder::adtsDataForPacketLength(size_t(frame.size())) + frame;
        UCHAR* buf = reinterpret_cast<UCHAR*>(adts.data());
        UINT size = UINT(adts.size()), valid = size;
        ASSERT_EQ(aacDecoder_Fill(decoder, &buf, &size, &valid), AAC_DEC_OK);
        // A frame that does not decode, as can happen while the decoder starts up, is passed over;
        // the minimum of 25 below bounds how many may fail.
        if (aacDecoder_DecodeFrame(decoder, pcm.data(), INT(pcm.size()), 0) != AAC_DEC_OK)
            continue;
        const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder);
        channels = info->numChannels;
        ++decoded;
        // The samples are interleaved, so a step of numChannels picks the left one; dividing by
        // 32768 brings it into the range -1 to 1.
        for (int i = 0; i < info->frameSize; ++i)
            left.push_back(pcm[size_t(i * info->numChannels)] / 32768.0);
    }
    aacDecoder_Close(decoder);
    EXPECT_EQ(channels, 2);
    EXPECT_GE(decoded, 25);
    EXPECT_GT(test::toneShare(left, 1000.0), 0.8);
    EXPECT_EQ(collector->errors, 0);
}

TEST(AACEncoder, RefusesAFormatItCannotDescribe)
{
    auto collector = std::make_shared<EncodedCollector>();
    {
        AACEncoder encoder;
        encoder.setDelegate(collector);
        encoder.encode(PcmSampleBuffer {QByteArray(4096, '\0'), 44100, 1, 0});
        encoder.encode(PcmSampleBuffer {QByteArray(8192, '\0'), 44100, 1, 0});
        // Released, the encoder finishes what was handed in and its queues end.
    }
    EXPECT_TRUE(collector->frames.empty());
    // The refusal is silent: mono input gives neither a frame nor an error call.
    EXPECT_EQ(collector->errors, 0);
}

TEST(AudioSockListManager, OneTableByReceiverAddress)
{
    auto& table = AudioSockListManager::getInstance();
    EXPECT_EQ(&table, &AudioSockListManager::getInstance());
    // The table lives as long as the process, so entries from earlier tests are cleared first, and
    // the test empties it again at its end.
    table.init();
    auto a = receiverAt("10.0.0.5");
    auto sameAddress = receiverAt("10.0.0.5");
    auto s1 = net::SocketFactory::main().createUdpSocket(nullptr);
    auto s2 = net::SocketFactory::main().createUdpSocket(nullptr);
    // modifyAudioSock also adds when the address has no entry; the lookup goes by address, so a
    // different Device object finds it.
    table.modifyAudioSock(s1, a);
    EXPECT_EQ(table.findAudioSockByDev(sameAddress), s1);
    table.addAudioSock(s2, sameAddress);
    // Adding for a known address replaces both the socket and the device of the entry, so the
    // table stays at one.
    EXPECT_EQ(table.getAudioSockList().size(), 1u);
    EXPECT_EQ(table.findAudioSockByDev(a), s2);
    EXPECT_EQ(table.getDevList().front(), sameAddress);
    table.removeAudioSock(sameAddress);
    EXPECT_FALSE(table.findAudioSockByDev(a));

    // Bounded.
    for (size_t i = 0; i < AudioSockListManager::kMaxEntries + 5; ++i)
        table.addAudioSock(s1, receiverAt(QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200)));
    EXPECT_EQ(table.getAudioSockList().size(), AudioSockListManager::kMaxEntries);
    table.init();
    EXPECT_TRUE(table.getDevList().empty());
}

TEST(AudioSession, RecordsTheDazaZavazMonitorAndSendsNothingWhilePaused)
{
    test::PulseAudioDaemon daemon({QStringLiteral(
        "load-module module-null-sink sink_name=DazaZavaz sink_properties=device.description=DazaZavaz")});
    if (!daemon.isRunning())
        GTEST_SKIP() << daemon.failure().toStdString();
    test::FakeTiming timing;
    DataPort receiver;
    auto session = AudioSession::create(receiverAt("127.0.0.1"), receiver.port());
    ASSERT_EQ(session->getRecordingAudioDevice(), QByteArray("DazaZavaz.monitor"));

    // Paused before start, so that no first packet can slip out in between.
    session->setPauseCast(true);
    session->start();
    ASSERT_TRUE(session->isRunning());
    test::settle(timing, std::chrono::milliseconds(300), std::chrono::milliseconds(1000));
    EXPECT_TRUE(receiver.packets.empty());

    // The monitor runs in real time, silence included: packets follow once unpaused.
    session->setPauseCast(false);
    ASSERT_TRUE(waitUntil([&] { return receiver.packets.size() >= 10; }));
    EXPECT_EQ(sequenceOf(receiver.packets[0]), 0);
    session->stop();
    EXPECT_FALSE(session->isRunning());

    // Without the device nothing starts.
    auto missing = AudioSession::create(receiverAt("127.0.0.1"), receiver.port());
    missing->setDeviceSource("NoSuchSink.monitor");
    // A name the daemon does not have gives no device, and start() then leaves the session
    // stopped.
    EXPECT_FALSE(missing->getRecordingAudioDevice());
    missing->start();
    EXPECT_FALSE(missing->isRunning());
}
