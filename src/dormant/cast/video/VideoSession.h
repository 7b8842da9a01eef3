#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// The screen sender of a single-receiver cast on a computer whose processor brand is "Apple":
// captures the main screen (or the extended display), sizes the stream to a multiple of 8 on each
// side, drops a frame while a unit still waits on its socket, and writes each unit as two writes
// (header, then payload), all with tag 0. Listens to "changeEncoderAttributeRelatedForM1".
#include "dormant/cast/video/ScreenSender.h"

namespace quorix {

class VideoSession : public ScreenSender {
public:
    static std::shared_ptr<VideoSession> create(std::shared_ptr<Device> device, Environment env = {});
    ~VideoSession() override { stopCaptureThread(); }

private:
    VideoSession(std::shared_ptr<Device> device, Environment env) : ScreenSender(std::move(device), std::move(env)) {}

    const char* logName() const override { return "VideoSession"; }
    QString encoderNotificationName() const override;
    Rounding creationRounding() const override { return Rounding::MultipleOf8; }
    Preset preset() const override;
    QString captureThreadName() const override { return QStringLiteral("videoData"); }
    void writeUnit(const QByteArray& unit) override;
    bool beforeGate() override;
    void logConnectRefused() const override;
    void logDisconnected(const net::SocketError& error) const override;
    void logStop() const override;
};

} // namespace quorix
