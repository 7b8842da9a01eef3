// Black-box: the probe program runs the library on loopback with ports of its choosing; the
// test sender drives it and reads the probe's one line per callback.
#include "AirPlayTestSender.h"
#include "TestSupport.h"
#include "EndsWithTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>

using namespace quorix::airplay::test;

namespace {

// Owns the child process and the lines read from it but not yet asked for.
class Probe {
public:
    Probe()
    {
        const QString key = QDir(quorix::test::isolatedRoot()).filePath("probe-key.pem");
        // Keeps the error output apart from standard output, so that log text cannot mix with the
        // callback lines; the test prints it if the probe does not start.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        quorix::test::endsWithTest(process_);
        // Port 0 lets the system pick free ports, so parallel runs do not collide. The probe's
        // "listening" line tells which ones it got.
        process_.start(AIRPLAY_PROBE_PATH, { "--address", "127.0.0.1", "--rtsp-port", "0", "--mirror-port", "0",
                                             "--key", key, "--hwaddr", "0a:0b:0c:0d:0e:0f", "--log-level", "0" });
    }
    ~Probe()
    {
        quorix::test::endChild(process_, 3000);
    }
    // The next line matching `pattern` (earlier lines are kept for later calls), or "".
    std::string waitLine(const QString& pattern, int timeoutMs = 5000)
    {
        const QRegularExpression re(pattern);
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Searches the kept lines first and removes just the one that matches. The next call
            // with the same pattern therefore finds the next occurrence, and callbacks that were
            // printed in another order are not lost.
            for (int i = 0; i < lines_.size(); ++i) {
                if (re.match(lines_[i]).hasMatch()) {
                    const QString line = lines_.takeAt(i);
                    return line.toStdString();
                }
            }
            // Checked after the search, so lines read in the last round are still looked at before
            // giving up.
            if (timer.elapsed() > timeoutMs)
                return {};
            // Waits in short slices so that the time-out is noticed. Only whole lines are taken
            // below; a partly written one stays in the process's buffer until its line end
            // arrives.
            process_.waitForReadyRead(50);
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        }
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QStringList lines_;
};

// Reads the number after "key=": for the key "mirror", a line with "rtsp=5000 mirror=6000" gives
// 6000, as stoi stops at the first character that is not a digit. Returns -1 when the key is
// absent, which the port checks reject. The first occurrence counts, even inside a longer key.
int field(const std::string& line, const std::string& key)
{
    const auto at = line.find(key + "=");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 1));
}

} // namespace

TEST(AirPlayProbe, AnswersAndPrintsOneLinePerCallback)
{
    Probe probe;
    // Allows ten seconds instead of the usual five, since this wait includes starting the process.
    const std::string listening = probe.waitLine("^listening ", 10000);
    ASSERT_FALSE(listening.empty()) << probe.process().readAllStandardError().toStdString();
    const int rtspPort = field(listening, "rtsp");
    const int mirrorPort = field(listening, "mirror");
    ASSERT_GT(rtspPort, 0);
    ASSERT_GT(mirrorPort, 0);

    TcpClient rtsp;
    ASSERT_TRUE(rtsp.connect("127.0.0.1", std::uint16_t(rtspPort)));
    rtsp.sendAll("OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n");
    auto reply = rtsp.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->raw, "RTSP/1.0 200 OK\r\nCSeq: 7\r\nApple-Jack-Status: connected; type=analog\r\nPublic: ANNOUNCE, "
                          "SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n\r\n");
    EXPECT_EQ(probe.waitLine("^options_hook"), "options_hook ip=127.0.0.1");

    rtsp.sendAll(rtspRequest("SETUP", "rtsp://127.0.0.1/1", 8, {}, streamsPlist(110)));
    auto screen = rtsp.readReply();
    ASSERT_TRUE(screen);
    // The screen stream has no port of its own: the reply to SETUP names the mirror server's port,
    // the same one the probe announced at its start.
    EXPECT_EQ(int(readStreamsPlist(screen->body)["dataPort"]), mirrorPort);

    TcpClient mirror;
    ASSERT_TRUE(mirror.connect("127.0.0.1", std::uint16_t(mirrorPort)));
    const Bytes config = { 0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68 };
    Bytes stream;
    for (const Bytes& u : { mirrorUnit(0x100, config), mirrorUnit(0x103, patternBytes(40, 1)),
                            mirrorUnit(0x101, patternBytes(4000, 2)), mirrorUnit(0x201, patternBytes(10, 3)) })
        stream.insert(stream.end(), u.begin(), u.end());
    // Seven-byte writes make the probe join the units again from pieces.
    for (std::size_t at = 0; at < stream.size(); at += 7)
        mirror.sendAll(stream.data() + at, std::min<std::size_t>(7, stream.size() - at));
    EXPECT_NE(probe.waitLine("^video_process_data ip=127.0.0.1 type=0x100 stream=0 flag=0 length=10 "), "");
    EXPECT_EQ(probe.waitLine("^video_skip"), "video_skip ip=127.0.0.1 type=0x103 length=40");
    EXPECT_NE(probe.waitLine("^video_process_data ip=127.0.0.1 type=0x101 stream=0 flag=1 length=4000 "), "");
    EXPECT_NE(probe.waitLine("^video_process_data ip=127.0.0.1 type=0x201 stream=1 flag=1 length=10 "), "");

    rtsp.sendAll(rtspRequest("SETUP", "rtsp://127.0.0.1/1", 9, {}, streamsPlist(96, 4096)));
    auto audio = rtsp.readReply();
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->header("Session"), "AFEAEBAE");
    const auto ports = readStreamsPlist(audio->body);
    ASSERT_GT(ports.at("dataPort"), 0u);
    ASSERT_GT(ports.at("controlPort"), 0u);
    // The address is still empty when audio starts; it appears with the first processed packet
    // below.
    EXPECT_EQ(probe.waitLine("^audio_init"), "audio_init bits=16 channels=2 rate=44100 ip= kind=4");
    UdpSender udp;
    udp.send(std::uint16_t(ports.at("dataPort")), rtpPacket(10, Bytes(1024, 1)));
    EXPECT_NE(probe.waitLine("^audio_process ip=127.0.0.1 kind=4 length=1024 "), "");

    // This one request ends both: the screen stream reports its teardown, and the audio set up on
    // the same connection is destroyed.
    rtsp.sendAll(rtspRequest("TEARDOWN", "rtsp://127.0.0.1/1", 10, {}, streamsPlist(119)));
    auto down = rtsp.readReply();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->header("Connection"), "close");
    EXPECT_EQ(probe.waitLine("^video_teardown"), "video_teardown ip=127.0.0.1");
    EXPECT_EQ(probe.waitLine("^audio_destroy"), "audio_destroy ip=127.0.0.1 kind=4");
}
