#pragma once
// A second receiver search beside the live discovery, kept dormant: it makes no socket and its
// send step does nothing, so a started search sends no probe and reports nothing. The history
// view owns one and starts and stops it (its live list so stays empty); the device list holds the
// shared instance and hands it on with a history pick.
//
// Its reply handler reports each reply at once as one record; nothing calls it while the search is
// dormant.
#include "model/Device.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace quorix {

class DevicesManager {
public:
    using Report = std::function<void(const Device&)>;
    static constexpr long kReplyTag = 100;

    static DevicesManager& defaultManager();
    DevicesManager() = default;

    void StartSearch(Report report);
    void StopSearch();
    void PauseSearch();
    void ResumeSearch();
    // The send step: nothing.
    void sendSearchCMD() {}
    // The 50-byte discovery probe.
    static QByteArray buildSearchDevicesMessage();

    // Always false: the handler never claims the datagram.
    bool onUdpSocketDidReceiveData(const QByteArray& data, long tag, const QString& host, quint16 port);

    bool isStopped() const { return req_stop_; }
    bool isPaused() const { return req_pause_; }

private:
    Report mblock_;
    bool req_stop_ = false;
    bool req_pause_ = false;
};

} // namespace quorix
