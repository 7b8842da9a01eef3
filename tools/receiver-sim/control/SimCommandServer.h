#pragma once
// The simulated receiver's command port (TCP 8121). It cuts what the sender writes into command
// blocks (a name line, argument lines, an empty line; CR LF everywhere), records them with the first
// bytes of every connection, and answers the two commands that expect an answer as its script says:
// "getServerInfo" with a JSON object, "CHECKPASSWORD" with "success", "failed" or "falied"; either
// may stay silent or arrive cut into two writes.
#include "SimTcpServer.h"

#include <QElapsedTimer>
#include <QStringList>

#include <functional>
#include <vector>

namespace quorix::sim {

struct SimCommand {
    QString name;
    QStringList arguments;
    QByteArray raw;        // the block as received
    int connection = 0;    // 1 for the first connection, 2 for the next ...
    QHostAddress peer;     // the sender's address
    qint64 receivedMs = 0; // on the simulator's monotonic clock
};

class SimCommandServer : public SimTcpServer {
public:
    static constexpr quint16 kDefaultPort = 8121;

    // How an answer goes out.
    enum class Answer { Whole, Silent, Split };

    explicit SimCommandServer(QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port = kDefaultPort) { return SimTcpServer::listen(address, port); }

    // Script.
    void setServerInfo(const QByteArray& json) { serverInfo_ = json; }
    void setServerInfoAnswer(Answer answer) { serverInfoAnswer_ = answer; }
    // The password answer text ("success", "failed", "falied", anything), and how it goes out.
    void setPasswordReply(const QByteArray& text) { passwordReply_ = text; }
    void setPasswordAnswer(Answer answer) { passwordAnswer_ = answer; }
    // The pause between the two halves of a split answer.
    void setSplitDelayMs(int ms) { splitDelayMs_ = ms; }

    const std::vector<SimCommand>& commands() const { return commands_; }
    std::vector<SimCommand> commandsNamed(const QString& name) const;
    // The bytes each connection received, in connection order.
    const std::vector<QByteArray>& connectionBytes() const { return connectionBytes_; }

    std::function<void(const SimCommand&)> onCommand;
    // The receiver's own reaction to an announced file (set by the control receiver).
    std::function<void(const SimCommand&)> onOpenfile;

private:
    void connectionOpened(Client&) override { connectionBytes_.emplace_back(); }
    void readFrom(Client& client) override;
    void answer(SimConnection* socket, const QByteArray& text, Answer how);

    QElapsedTimer clock_;
    std::vector<SimCommand> commands_;
    std::vector<QByteArray> connectionBytes_;
    QByteArray serverInfo_ = R"({"name":"Sim Receiver","feature":"100041","flavor":"","versionFeature":1,"tvMirrorCrossNetworkMode":0})";
    Answer serverInfoAnswer_ = Answer::Whole;
    QByteArray passwordReply_ = "success";
    Answer passwordAnswer_ = Answer::Whole;
    int splitDelayMs_ = 100;
};

} // namespace quorix::sim
