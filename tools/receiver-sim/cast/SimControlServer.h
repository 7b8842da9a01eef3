#pragma once
// The simulated receiver's cast control port (TCP 51040): takes the sender's RTSP/1.0-style
// requests, records them, and answers as its script says: SETUP replies with the stream's data
// ports, OPTIONS replies that may carry an encoder request, or no OPTIONS replies at all.
// Replies to requests that arrived in one read go out in one write, as a busy receiver does.
#include "SimCastPort.h"

#include <functional>
#include <optional>
#include <vector>

namespace quorix::sim {

class SimControlServer : public SimCastPort {
public:
    static constexpr quint16 kDefaultPort = 51040;

    explicit SimControlServer(QObject* parent = nullptr) : SimCastPort(kDefaultPort, parent) {}

    bool listen(const QHostAddress& address, quint16 port = kDefaultPort) { return SimTcpServer::listen(address, port); }

    // Script.
    void setAnswerOptions(bool on) { answerOptions_ = on; }
    // Off: the audio SETUP goes unanswered (a receiver that hangs during the set-up).
    void setAnswerAudioSetup(bool on) { answerAudioSetup_ = on; }
    // Added as the JSON body of the next OPTIONS reply.
    void queueEncoderRequest(const QByteArray& json) { encoderRequests_.push_back(json); }
    // "dataPort" of the audio SETUP reply; nullopt leaves the key out.
    void setAudioDataPort(std::optional<qint64> port) { audioDataPort_ = port; }
    void setVideoDataPort(quint16 port) { videoDataPort_ = port; }
    // The next `count` replies are held back and then go out together in one write.
    void holdReplies(int count) { holdCount_ = count; }

    const std::vector<RtspRequest>& requests() const { return requests_; }

    std::function<void(const RtspRequest&)> onRequest;

private:
    void readFrom(Client& client) override;
    QByteArray replyTo(const RtspRequest& request);

    std::vector<RtspRequest> requests_;
    std::vector<QByteArray> encoderRequests_;
    bool answerOptions_ = true;
    bool answerAudioSetup_ = true;
    int holdCount_ = 0;
    QByteArray held_;
    std::optional<qint64> audioDataPort_;
    quint16 videoDataPort_ = 51030;
};

// Reads a binary property list { "streams": [ d ] } and answers d's integer `key`, if any.
std::optional<qint64> streamInteger(const QByteArray& body, const char* key);
// Answers whether d's `key` is a data item, and its bytes.
std::optional<QByteArray> streamData(const QByteArray& body, const char* key);

} // namespace quorix::sim
