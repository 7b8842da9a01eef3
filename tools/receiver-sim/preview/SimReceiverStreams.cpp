/*
 * Opens connections from the simulated receiver to a client and feeds them from timers. Both
 * streams start alike: connect over RTSP, send SETUP, read the data port from the reply, and move
 * the sockets into the members once everything has worked, so isRunning() stays false after a
 * failed start. Video then sends its configuration and one encoded frame per tick over TCP, while
 * the microphone sends as many RTP packets over UDP as the elapsed time calls for. Starting again
 * stops the running stream first.
 */
#include "SimReceiverStreams.h"

#include <cmath>

namespace quorix::sim {

namespace {

using airplay::Bytes;

Bytes bytes(const QByteArray& b)
{
    return Bytes(reinterpret_cast<const uint8_t*>(b.constData()), reinterpret_cast<const uint8_t*>(b.constData()) + b.size());
}

// One RTSP request and its reply on `rtsp`; the reply's first stream, or nothing.
std::optional<std::map<std::string, std::uint64_t>> exchange(airplay::TcpClient& rtsp, const std::string& method,
                                                             const std::string& client, int cseq,
                                                             const std::string& body)
{
    if (!rtsp.sendAll(airplay::rtspRequest(method, "rtsp://" + client + "/1", cseq, {}, body)))
        return std::nullopt;
    const auto reply = rtsp.readReply();
    // The spaces make this match the status code alone, as in "RTSP/1.0 200 OK".
    if (!reply || reply->statusLine.find(" 200 ") == std::string::npos)
        return std::nullopt;
    return airplay::readStreamsPlist(reply->body);
}

void fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
}

} // namespace

// ---- video --------------------------------------------------------------------------------------

std::optional<std::map<std::string, std::uint64_t>> SimVideoStream::recordedExchange(airplay::TcpClient& rtsp,
                                                                             const std::string& method,
                                                                             const std::string& body, int timeoutMs)
{
    // cseq_ is not reset by start() or stop(), so numbers keep rising across streams. The request
    // is recorded before it is sent and therefore shows up in the transcript even if sending
    // fails.
    const std::string request = airplay::rtspRequest(method, "rtsp://" + clientAddress_ + "/1", cseq_++, {}, body);
    if (wire_ && rtspLink_ >= 0)
        wire_->toSender(rtspLink_, QByteArray::fromStdString(request));
    if (!rtsp.sendAll(request))
        return std::nullopt;
    const auto reply = rtsp.readReply(timeoutMs);
    if (reply && wire_ && rtspLink_ >= 0)
        wire_->fromSender(rtspLink_, QByteArray::fromStdString(reply->raw));
    if (!reply || reply->statusLine.find(" 200 ") == std::string::npos)
        return std::nullopt;
    return airplay::readStreamsPlist(reply->body);
}

bool SimVideoStream::sendUnit(airplay::TcpClient& mirror, const airplay::Bytes& unit)
{
    if (wire_ && mirrorLink_ >= 0)
        wire_->toSender(mirrorLink_, QByteArray(reinterpret_cast<const char*>(unit.data()), qsizetype(unit.size())));
    return mirror.sendAll(unit);
}

SimVideoStream::SimVideoStream(Source source, SimPatternEncoder::Options options)
    : source_(source)
    , options_(options)
{
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { sendFrame(); });
}

SimVideoStream::~SimVideoStream() { stop(); }

bool SimVideoStream::start(const QHostAddress& client, QString* error)
{
    // Ends the old stream while clientAddress_ still names its client, since the TEARDOWN request
    // is built from that address.
    stop();
    ++starts_;
    clientAddress_ = client.toString().toStdString();
    encoder_ = std::make_unique<SimPatternEncoder>(options_);
    if (!encoder_->isValid()) {
        fail(error, QStringLiteral("the encoder cannot be made"));
        return false;
    }
    auto rtsp = std::make_unique<airplay::TcpClient>();
    auto mirror = std::make_unique<airplay::TcpClient>();
    bool connected = false;
    // The host scope has to call the function before it returns, because the result is read right
    // afterwards through the captured reference.
    run([&] { connected = rtsp->connect(clientAddress_, kClientRtspPort); });
    const QString what = source_ == Source::Screen ? QStringLiteral("screen") : QStringLiteral("camera");
    if (connected && wire_)
        rtspLink_ = wire_->open(QStringLiteral("%1 client's receiver, %2 (RTSP)").arg(kClientRtspPort).arg(what),
                                WireFraming::Blocks, WireFraming::Blocks);
    const auto stream = connected ? recordedExchange(*rtsp, "SETUP", airplay::streamsPlist(110)) : std::nullopt;
    if (!stream || !stream->count("dataPort")) {
        fail(error, QStringLiteral("no video SETUP answered on TCP %1").arg(kClientRtspPort));
        return false;
    }
    const auto port = uint16_t(stream->at("dataPort"));
    run([&] { connected = mirror->connect(clientAddress_, port); });
    if (connected && wire_)
        mirrorLink_ = wire_->open(QStringLiteral("%1 client's receiver, %2 (mirror stream)").arg(port).arg(what),
                                  WireFraming::Whole, WireFraming::Units);
    const uint16_t config = source_ == Source::Screen ? 0x100 : 0x200;
    if (!connected || !sendUnit(*mirror, airplay::mirrorUnit(config, bytes(encoder_->configuration())))) {
        fail(error, QStringLiteral("the mirror port %1 takes no stream").arg(port));
        return false;
    }
    // From here on the stream counts as running. On the earlier returns the local sockets are
    // simply dropped, and a transcript link already opened stays open until the next stop().
    rtsp_ = std::move(rtsp);
    mirror_ = std::move(mirror);
    // Whole milliseconds, so 30 fps ticks every 33 ms. The lower bound of 1 avoids dividing by
    // zero.
    timer_.start(1000 / std::max(1, options_.fps));
    return true;
}

void SimVideoStream::stop()
{
    // Can be called repeatedly or after a failed start, as each part is checked before use. The
    // control link is closed last so that the TEARDOWN exchange still lands in the transcript.
    timer_.stop();
    mirror_.reset();
    if (wire_ && mirrorLink_ >= 0)
        wire_->closed(std::exchange(mirrorLink_, -1));
    if (rtsp_) {
        // The reply is ignored, and the shorter timeout of 500 ms keeps a silent client from
        // holding up the stop for the default 2000.
        recordedExchange(*rtsp_, "TEARDOWN", airplay::streamsPlist(110), 500);
        rtsp_.reset();
    }
    if (wire_ && rtspLink_ >= 0)
        wire_->closed(std::exchange(rtspLink_, -1));
}

bool SimVideoStream::takeCommand(const QString& name, const QHostAddress& peer)
{
    if (name == QLatin1String("TVMirrorStart")) {
        // The result of start() is dropped: true tells the caller that the command was recognised,
        // not that the stream is running.
        start(peer);
        return true;
    }
    if (name == QLatin1String("TVMirrorStop")) {
        stop();
        return true;
    }
    return false;
}

void SimVideoStream::sendFrame()
{
    if (!mirror_ || !encoder_)
        return;
    const QByteArray frame = encoder_->nextFrame();
    if (frame.isEmpty())
        return;
    if (!sendUnit(*mirror_, airplay::mirrorUnit(source_ == Source::Screen ? 0x101 : 0x201, bytes(frame)))) {
        // This resets mirror_, so nothing may use the connection after it. The failed frame is not
        // counted.
        stop(); // the client closed the stream or stopped reading
        return;
    }
    ++frames_;
}

// ---- microphone ---------------------------------------------------------------------------------

SimMicrophoneStream::SimMicrophoneStream()
    : samples_([this](int64_t n) {
          // 8192 is a quarter of 16-bit full scale, which gives the −12 dBFS. rate_ is read at
          // each call, so the pitch stays at 440 Hz whatever rate start() sets; at 44100 the first
          // peak is at sample 25.
          return int16_t(std::lround(8192.0 * std::sin(2 * M_PI * 440.0 * double(n) / double(rate_))));
      })
{
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { sendDue(); });
}

SimMicrophoneStream::~SimMicrophoneStream() { stop(); }

bool SimMicrophoneStream::start(const QHostAddress& client, int rate, QString* error)
{
    stop();
    // Out-of-range rates are adjusted instead of refused, so 96000 becomes 48000; rate() tells the
    // value in use.
    rate_ = std::clamp(rate, 8000, 48000);
    clientAddress_ = client.toString().toStdString();
    auto rtsp = std::make_unique<airplay::TcpClient>();
    std::unique_ptr<airplay::UdpSender> udp;
    bool connected = false;
    // Both sockets are made in the same host scope, so that the audio leaves from the same address
    // as the RTSP connection.
    run([&] {
        connected = rtsp->connect(clientAddress_, SimVideoStream::kClientRtspPort);
        udp = std::make_unique<airplay::UdpSender>("0.0.0.0");
    });
    const auto stream = connected ? exchange(*rtsp, "SETUP", clientAddress_, 0, airplay::streamsPlist(96, 0x1000))
                                  : std::nullopt;
    if (!stream || !stream->count("dataPort") || stream->at("dataPort") == 0) {
        fail(error, QStringLiteral("no audio SETUP answered on TCP %1").arg(SimVideoStream::kClientRtspPort));
        return false;
    }
    dataPort_ = uint16_t(stream->at("dataPort"));
    rtsp_ = std::move(rtsp);
    udp_ = std::move(udp);
    // Sample count and clock must restart together, since sendDue() compares them. sequence_ runs
    // on across starts.
    sent_ = 0;
    clock_.start();
    timer_.start(5);
    return true;
}

void SimMicrophoneStream::stop()
{
    timer_.stop();
    udp_.reset();
    rtsp_.reset(); // the client ends the audio with the connection
}

void SimMicrophoneStream::sendDue()
{
    if (!udp_)
        return;
    // Counts the samples that should have gone out by now, so late ticks are made up for and timer
    // jitter does not add up. At 44100 Hz, 10 ms gives 441 and sends nothing, 15 ms gives 661 and
    // sends one packet, and a first tick at 50 ms gives 2205 and sends four.
    const int64_t due = clock_.elapsed() * rate_ / 1000;
    while (sent_ + kSamplesPerPacket <= due) {
        Bytes pcm(size_t(kSamplesPerPacket) * 2);
        for (int i = 0; i < kSamplesPerPacket; ++i) {
            const auto s = uint16_t(samples_(sent_ + i));
            // Low byte first: sample 0x1234 is stored as 34 12.
            pcm[size_t(2 * i)] = uint8_t(s);
            pcm[size_t(2 * i + 1)] = uint8_t(s >> 8);
        }
        // The RTP timestamp is the position of the packet's first sample, so it rises by 512 per
        // packet.
        udp_->send(dataPort_, airplay::rtpPacket(sequence_++, pcm, uint32_t(sent_)), clientAddress_);
        sent_ += kSamplesPerPacket;
    }
}

} // namespace quorix::sim
