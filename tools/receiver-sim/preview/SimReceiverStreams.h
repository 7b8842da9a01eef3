#pragma once
// The simulated receiver's own streams into a client's embedded receiver, sent as a receiver sends
// them:
// - SimVideoStream: an RTSP connection to the client's TCP 51040 sets up the video stream (type
//   110), whose reply names the mirror port (51030); a connection there carries the configuration
//   block and then one frame per tick of the encoder's rate. The receiver's screen goes as units
//   0x100 and 0x101 (the preview), the room camera as 0x200 and 0x201 (the camera bridge). Stopping
//   closes the mirror connection and ends the video stream with TEARDOWN (type 110).
// - SimMicrophoneStream: SETUP of an audio stream (type 96, "audioFormat" 0x1000: raw PCM), then
//   16-bit mono PCM at the stream's rate in RTP datagrams of 512 samples to the data port of the
//   reply, paced by the clock.
//
// The sockets are made when a stream starts; a host scope (a test's receiver host) wraps their
// making, so that they leave from the receiver's address.
#include "SimAirPlaySender.h"
#include "SimPatternEncoder.h"
#include "SimWireTranscript.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorix::sim {

using HostScope = std::function<void(const std::function<void()>&)>;

class SimVideoStream : public QObject {
public:
    enum class Source { Screen, Camera };
    static constexpr quint16 kClientRtspPort = 51040;

    SimVideoStream(Source source, SimPatternEncoder::Options options);
    ~SimVideoStream() override;

    void setHostScope(HostScope scope) { scope_ = std::move(scope); }
    // The picture of the next start.
    void setEncoderOptions(const SimPatternEncoder::Options& options) { options_ = options; }
    // Starts (again, from a new configuration block) towards the client's receiver; false with the
    // reason when its RTSP port or mirror port cannot be reached or does not answer.
    bool start(const QHostAddress& client, QString* error = nullptr);
    void stop();

    // Records each stream from now on in `transcript` (none: records nothing).
    void recordWire(SimWireTranscript* transcript) { wire_ = transcript; }
    bool isRunning() const { return mirror_ != nullptr; }
    int starts() const { return starts_; }
    int framesSent() const { return frames_; }
    Source source() const { return source_; }

    // The receiver's reaction to a command on its command port: "TVMirrorStart" starts the screen
    // towards the command's sender, "TVMirrorStop" stops it. True when the command was one of them.
    bool takeCommand(const QString& name, const QHostAddress& peer);

private:
    void sendFrame();
    // One RTSP request and its reply on the open control link; the reply's first stream, or nothing.
    std::optional<std::map<std::string, std::uint64_t>> recordedExchange(airplay::TcpClient& rtsp, const std::string& method,
                                                                         const std::string& body, int timeoutMs = 2000);
    bool sendUnit(airplay::TcpClient& mirror, const airplay::Bytes& unit);
    void run(const std::function<void()>& fn) const { scope_ ? scope_(fn) : fn(); }

    Source source_;
    SimPatternEncoder::Options options_;
    HostScope scope_;
    std::unique_ptr<SimPatternEncoder> encoder_;
    std::unique_ptr<airplay::TcpClient> rtsp_;
    std::unique_ptr<airplay::TcpClient> mirror_;
    std::string clientAddress_;
    QTimer timer_;
    int cseq_ = 0;
    int starts_ = 0;
    int frames_ = 0;
    SimWireTranscript* wire_ = nullptr;
    int rtspLink_ = -1;
    int mirrorLink_ = -1;
};

class SimMicrophoneStream : public QObject {
public:
    static constexpr int kSamplesPerPacket = 512;
    // Sample n of the stream (n counting from 0 at each start).
    using Samples = std::function<int16_t(int64_t n)>;

    SimMicrophoneStream();
    ~SimMicrophoneStream() override;

    void setHostScope(HostScope scope) { scope_ = std::move(scope); }
    // The samples sent (default: a 440 Hz sine at −12 dBFS).
    void setSamples(Samples samples) { samples_ = std::move(samples); }
    bool start(const QHostAddress& client, int rate, QString* error = nullptr);
    void stop();

    bool isRunning() const { return udp_ != nullptr; }
    int64_t samplesSent() const { return sent_; }
    int rate() const { return rate_; }

private:
    void sendDue();
    void run(const std::function<void()>& fn) const { scope_ ? scope_(fn) : fn(); }

    HostScope scope_;
    Samples samples_;
    std::unique_ptr<airplay::TcpClient> rtsp_;
    std::unique_ptr<airplay::UdpSender> udp_;
    std::string clientAddress_;
    uint16_t dataPort_ = 0;
    int rate_ = 44100;
    QElapsedTimer clock_;
    QTimer timer_;
    int64_t sent_ = 0;
    uint16_t sequence_ = 0;
};

} // namespace quorix::sim
