#pragma once
// The discovery side of one simulated receiver: listens on UDP 48689 (every address of its host)
// and answers each service probe from its own address with its reply text, as its script says;
// other service datagrams (snapshot requests) are answered by whoever `answerOther` names.
//
// Service datagram (50 bytes, big-endian 32-bit fields): command at 0 (0 probe, 26 screen
// snapshot), length of the text at 12, the ASCII text from 20. A probe carries "FindVelkarion:".
// The reply is UTF-8 text "<f0>:<name>:<command port>:<f3>:<f4>:<features hex>:<fps hex>".
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include "SimWireTranscript.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quorix::sim {

struct ServiceRequest {
    qint64 atMs = 0;          // since the responder started
    QHostAddress from;
    quint16 fromPort = 0;
    QHostAddress to;          // the datagram's destination address, when known
    QByteArray bytes;
    uint32_t command = 0;
    QByteArray text;          // the datagram's text field
    bool wellFormed = false;  // 50 bytes, text length within them, zero padding
};

class SimDiscoveryResponder : public QObject {
public:
    static constexpr quint16 kPort = 48689;

    enum class Mode {
        Reply,     // answer every probe with the reply text
        Silent,    // take probes, answer nothing
        Raw,       // answer every probe with the raw bytes set by setRawReply
    };

    explicit SimDiscoveryResponder(QObject* parent = nullptr);
    ~SimDiscoveryResponder() override;

    // Binds UDP 48689 on every IPv4 address of the calling thread's host. `address` is the
    // receiver's own address (replies come from it).
    bool start(const QHostAddress& address);
    void stop();

    // The reply fields; the text is built from them unless setReplyText overrides it.
    void setName(const QString& name) { name_ = name; }
    void setCommandPort(int port) { commandPort_ = port; }
    void setFeatures(uint32_t features) { features_ = features; }
    void setFps(uint32_t fps) { fps_ = fps; }
    void setReplyText(const QByteArray& text) { replyText_ = text; }
    void setRawReply(const QByteArray& bytes) { raw_ = bytes; }
    void setMode(Mode mode) { mode_ = mode; }

    QByteArray replyText() const;
    const std::vector<ServiceRequest>& requests() const { return requests_; }
    int probesReceived() const;
    void clearRequests() { requests_.clear(); }
    std::function<void(const ServiceRequest&)> onRequest;
    // The answer to a datagram that is not a probe (a snapshot request), sent back to its sender.
    std::function<std::vector<QByteArray>(const ServiceRequest&)> answerOther;

    // Records every datagram in and out from now on in `transcript` (none: records nothing).
    void recordWire(SimWireTranscript* transcript) { wire_ = transcript; }

    // Parses a service datagram from its wire layout.
    static ServiceRequest parse(const QByteArray& bytes);

private:
    void readPending();
    void reply(const QByteArray& datagram, const ServiceRequest& to);
    void record(bool fromSender, const QByteArray& datagram);

    QUdpSocket socket_;
    QHostAddress address_;
    QElapsedTimer clock_;
    Mode mode_ = Mode::Reply;
    QString name_ = QStringLiteral("Sim Receiver");
    int commandPort_ = 8121;
    uint32_t features_ = 0x00100001; // mirroring and moderator mode
    uint32_t fps_ = 0x1e;
    QByteArray replyText_;
    QByteArray raw_;
    std::vector<ServiceRequest> requests_;
    SimWireTranscript* wire_ = nullptr;
    int wireLink_ = -1;
};

} // namespace quorix::sim
