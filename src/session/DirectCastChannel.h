#pragma once
// The direct-cast link of a session: a TCP connection to the receiver's port 51060 on which the
// client sends an RTSP-style OPTIONS heartbeat each second (its name and whether it casts) and the
// receiver may send JSON commands: 768 start casting, 769 stop casting (wire in
// protocol/DirectCastWire.h). Commands are reassembled across reads for each connection.
//
// The socket itself is process-wide (QuorixGlobalCommands); close() ends it with the session. Its
// delegate is a relay that lives for the process and reaches a session only while the session
// exists, so a late read never touches a released session. The heartbeat's CSeq counter is
// process-wide as well and never reset.
#include "base/TaskRunner.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorix {

class DirectCastChannel : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 51060;
    static constexpr std::chrono::milliseconds kHeartbeat {1000};
    static constexpr int64_t kSilentTicks = 7; // ticks without an examined read before a new socket

    // The heartbeat runs on `timing`.
    explicit DirectCastChannel(Timing timing, QObject* parent = nullptr);
    ~DirectCastChannel() override;

    // The heartbeat text of one tick (direct_cast::heartbeat).
    static QByteArray heartbeat(const QString& host, int64_t cseq, const QString& name, bool casting);
    // The CSeq the next heartbeat carries.
    static int64_t nextSequence();

    // Whether a cast runs (the heartbeat's Status line); unset: never.
    void setIsMirroring(std::function<bool()> isMirroring) { isMirroring_ = std::move(isMirroring); }

    // Makes the socket to host:51060 and starts the heartbeat.
    void open(const QString& host);
    void directCastStartTimer();
    void directCastStopTimer();
    // Stops the heartbeat and closes the socket.
    void close();
    bool isHeartbeatRunning() const { return timer_.isActive(); }
    // One heartbeat tick.
    void sendDirectCastHeartBeat();

    int64_t directCastTimeout() const;

    struct Shared; // what the socket's relay may reach

Q_SIGNALS:
    void startCastCommand();
    void stopCastCommand();

private:
    void makeSocket();

    std::shared_ptr<Shared> shared_;
    QString host_;
    Timer timer_;
    std::function<bool()> isMirroring_;
};

} // namespace quorix
