// The virtual audio driver stand-in: sound played into the "DazaZavaz" sink comes out of the cast's
// audio path as RTP; PCM sent to the microphone port can be recorded from "DazaZavazMicrophone".
#include "cast/audio/AudioConnection.h"
#include "cast/audio/AudioStream.h"
#include "platform/linux/PulseConnection.h"
#include "platform/linux/PulsePcmStream.h"

#include "AudioTestSignals.h"
#include "PulseAudioDaemon.h"
#include "TestSupport.h"
#include "EndsWithTest.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace quorix;
using platform::PulsePcmStream;
using quorix::test::waitUntil;

namespace {

bool hasSink(const QByteArray& name)
{
    auto c = platform::PulseConnection::open();
    const auto sinks = c ? c->sinks() : std::nullopt;
    if (sinks)
        for (const auto& s : *sinks)
            if (s.name == name)
                return true;
    return false;
}

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

} // namespace

TEST(DazaZavazDriverTest, CarriesSoundBothWaysAndCleansUp)
{
    test::PulseAudioDaemon daemon({QStringLiteral(
        "load-module module-null-sink sink_name=Speakers sink_properties=device.description=Speakers")});
    if (!daemon.isRunning())
        GTEST_SKIP() << daemon.failure().toStdString();

    // The cast's audio path on a free port, sending to a receiver's data port of our own.
    auto stream = AudioStream::create();
    stream->setDelegate(stream->multiDelegate());
    stream->setListenPort(0);
    stream->start();
    ASSERT_TRUE(stream->isListening());
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    std::vector<QByteArray> packets;
    QObject::connect(&receiver, &QUdpSocket::readyRead, [&] {
        while (receiver.hasPendingDatagrams())
            packets.push_back(receiver.receiveDatagram().data());
    });
    auto connection = std::make_shared<AudioConnection>(QStringLiteral("127.0.0.1"), receiver.localPort(), stream);
    stream->addMultiDelegate(connection);

    const quint16 microphonePort = freeUdpPort();
    QProcess driver;
    driver.setProcessEnvironment(daemon.environment());
    driver.setProcessChannelMode(QProcess::ForwardedChannels);
    quorix::test::endsWithTest(driver);
    driver.start(QStringLiteral(QUORIX_DAZAZAVAZ),
                 {QStringLiteral("--pcm-port"), QString::number(stream->audioUdpServer()->localPort()),
                  QStringLiteral("--microphone-port"), QString::number(microphonePort)});
    ASSERT_TRUE(driver.waitForStarted());
    ASSERT_TRUE(waitUntil([] { return hasSink("DazaZavaz") && hasSink("DazaZavazMic"); }, 10000));
    EXPECT_EQ(daemon.pactl({QStringLiteral("get-default-sink")}), QByteArray("Speakers"));

    // Sound out: one second of a 1 kHz tone played into the driver's sink.
    std::atomic<bool> played{false};
    std::thread player([&] {
        auto out = PulsePcmStream::open(PulsePcmStream::Direction::Playback, "DazaZavaz", "test tone", 44100, 2, 1760);
        if (out) {
            const QByteArray tone = test::floatStereoSine(44100, 0);
            out->write(tone.constData(), size_t(tone.size()));
        }
        played = true;
    });
    const bool gotSound = waitUntil([&] {
        if (packets.size() < 60)
            return false;
        test::AacEldDecoder decoder;
        std::vector<double> left;
        for (const auto& p : packets) {
            const auto l = test::leftChannel(decoder.decode(p.mid(12)));
            left.insert(left.end(), l.begin(), l.end());
        }
        // Any 480-sample stretch where the tone plays clearly.
        for (size_t at = 0; at + 480 <= left.size(); at += 480) {
            std::vector<double> frame(left.begin() + long(at), left.begin() + long(at + 480));
            if (test::dbfs(frame) > -20 && test::toneShare(frame, 1000.0) > 0.9)
                return true;
        }
        return false;
    }, 10000);
    EXPECT_TRUE(gotSound);
    player.join();

    // Room microphone in: PCM to the microphone port is recorded from the driver's input device.
    // The tone goes out at its own pace until the recording holds it: on a busy machine the
    // recording stream and the driver's playback start whenever they get the processor.
    std::mutex recordedMutex;
    QByteArray recorded;
    std::atomic<bool> recording{true};
    std::thread recorder([&] {
        auto in = PulsePcmStream::open(PulsePcmStream::Direction::Record, "DazaZavazMicrophone", "test record", 44100, 2, 1760);
        QByteArray chunk(1760, '\0');
        while (in && recording && in->read(chunk.data(), size_t(chunk.size()))) {
            std::lock_guard lock(recordedMutex);
            recorded += chunk;
        }
    });
    const auto heardTone = [&] {
        std::vector<double> heard;
        {
            std::lock_guard lock(recordedMutex);
            const auto* f = reinterpret_cast<const float*>(recorded.constData());
            for (qsizetype i = 0; i + 1 < recorded.size() / 4; i += 2)
                heard.push_back(f[i]);
        }
        for (size_t at = 0; at + 4410 <= heard.size(); at += 4410) {
            std::vector<double> part(heard.begin() + long(at), heard.begin() + long(at + 4410));
            if (test::dbfs(part) > -20 && test::toneShare(part, 1000.0) > 0.9)
                return true;
        }
        return false;
    };
    QUdpSocket sender;
    long sent = 0;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        sender.writeDatagram(test::floatStereoSine(220, sent), QHostAddress::LocalHost, microphonePort);
        sent += 220;
    });
    pace.start(5);
    const bool micTone = waitUntil(heardTone, 15000);
    pace.stop();
    recording = false;
    recorder.join();
    EXPECT_TRUE(micTone) << "recorded " << recorded.size() / 8 << " frames of " << sent << " sent";

    // Stopping the driver takes away what it loaded.
    driver.terminate();
    ASSERT_TRUE(driver.waitForFinished(5000));
    EXPECT_EQ(driver.exitCode(), 0);
    EXPECT_FALSE(hasSink("DazaZavaz"));
    EXPECT_FALSE(hasSink("DazaZavazMic"));
    connection.reset();
    stream->stop();
    waitUntil([] { return false; }, 50); // the socket thread finishes closing before the process exits
}
