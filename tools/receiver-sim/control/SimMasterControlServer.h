#pragma once
// The simulated receiver's master-control channel (TCP 57395): JSON objects, one per line feed, both
// ways. It records every message of the sender, answers heartbeats with "replyHeartbeat" (carrying
// the receiver state below) and the client information with "replyClientInfo", each of which the
// script can switch off, and sends any of the receiver's messages when a test asks, whole, cut into
// pieces, or as raw bytes.
#include "SimTcpServer.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <functional>
#include <vector>

namespace quorix::sim {

struct SimMasterMessage {
    QJsonObject object;    // empty when the line was not a JSON object
    QByteArray line;       // as received, without its line feed
    int connection = 0;    // 1 for the first connection ...
    qint64 receivedMs = 0; // on the simulator's monotonic clock
    QString name() const { return object.isEmpty() ? QString() : object.keys().value(0); }
    bool has(const char* key) const { return object.contains(QLatin1String(key)); }
};

class SimMasterControlServer : public SimTcpServer {
public:
    static constexpr quint16 kDefaultPort = 57395;

    explicit SimMasterControlServer(QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port = kDefaultPort) { return SimTcpServer::listen(address, port); }

    // Script.
    void setAnswerHeartbeats(bool on) { answerHeartbeats_ = on; }
    void setAnswerClientInfo(bool on) { answerClientInfo_ = on; }
    // Keys and values every "replyHeartbeat" carries besides its name (castMode, castState,
    // mirrorMode, multiScreen, hardCodeState, mirrorControl).
    void setHeartbeatState(const QJsonObject& state) { heartbeatState_ = state; }
    const QJsonObject& heartbeatState() const { return heartbeatState_; }
    // Keys and values of the "replyClientInfo" answer besides its name.
    void setClientInfoReply(const QJsonObject& reply) { clientInfoReply_ = reply; }
    const QJsonObject& clientInfoReply() const { return clientInfoReply_; }

    // Sends to every open connection: one object and its line feed, or raw bytes as they are.
    void send(const QJsonObject& message);
    void sendRaw(const QByteArray& bytes);
    // The framed object in `pieces` writes, `gapMs` apart.
    void sendInPieces(const QJsonObject& message, int pieces, int gapMs);

    // The receiver's messages.
    void inviteCast(const QJsonValue& value = 1) { send({{"inviteCast", value}}); }
    void cancelCastInvite() { send({{"cancelCastInvite", "N"}}); }
    void disconnectClient() { send({{"disconnectClient", "N"}}); }
    void requestCastClient() { send({{"requestCastClient", "N"}}); }
    void replyCastRequest(int answer) { send({{"replyCastRequest", answer}}); }
    void replyExitFullscreen() { send({{"replyExitFullscreen", "N"}}); }
    void reportInfo(const QJsonObject& values);
    void requestShareFile(const QString& url, const QString& mime, const QString& name)
    {
        send({{"requestShareFile", url}, {"mime", mime}, {"name", name}});
    }
    void replySafeModeCastRequest(int answer, int castType)
    {
        send({{"replySafeModeCastRequest", answer}, {"castType", castType}});
    }

    static QByteArray frame(const QJsonObject& message);

    const std::vector<SimMasterMessage>& messages() const { return messages_; }
    std::vector<SimMasterMessage> messagesWith(const char* key) const;

    std::function<void(const SimMasterMessage&)> onMessage;

private:
    void readFrom(Client& client) override;
    void take(SimConnection* socket, int index, const QByteArray& line);

    QElapsedTimer clock_;
    std::vector<SimMasterMessage> messages_;
    bool answerHeartbeats_ = true;
    bool answerClientInfo_ = true;
    QJsonObject heartbeatState_{{"castMode", 1}, {"castState", 0}, {"mirrorMode", 1}, {"multiScreen", 0}, {"hardCodeState", 1}};
    QJsonObject clientInfoReply_{{"rotation", 0}, {"supportMirror", 1}, {"deviceName", "Sim Receiver"}, {"platform", "android"}};
};

} // namespace quorix::sim
