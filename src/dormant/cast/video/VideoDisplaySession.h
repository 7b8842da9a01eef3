#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// The screen sender of a single-receiver cast on other computers: sizes the stream to even sides,
// repeats a standing picture once two frame times passed without a change, switches Nagle off on
// its connection, and writes each unit in one write tagged 1, 2, 3 ... from every startMrror.
// Listens to "changeEncoderAttributeRelated".
#include "dormant/cast/video/ScreenSender.h"

namespace quorix {

class VideoDisplaySession : public ScreenSender {
public:
    static std::shared_ptr<VideoDisplaySession> create(std::shared_ptr<Device> device, Environment env = {});
    ~VideoDisplaySession() override { stopCaptureThread(); }

    // The encoder presets: the two of an "Apple" processor (a receiver platform holding "592" takes
    // the first) and the one of other processors, by stream height.
    static Preset presetFor(bool isCpuBrandOfApple, bool serverPlatform592, std::int64_t height, std::int64_t bitrate);

    std::int64_t currentSockTag() const { return currentSockTag_; }
    bool isCpuBrandOfApple() const { return false; }

private:
    VideoDisplaySession(std::shared_ptr<Device> device, Environment env)
        : ScreenSender(std::move(device), std::move(env))
    {
    }

    const char* logName() const override { return "VideoDisplaySession"; }
    QString encoderNotificationName() const override;
    Rounding creationRounding() const override { return Rounding::Even; }
    Preset preset() const override;
    QString captureThreadName() const override { return QStringLiteral("displayStream"); }
    void writeUnit(const QByteArray& unit) override;
    bool repeatsStandingPicture() const override { return true; }
    void onConnected(net::AsyncSocket& sock) override { sock.setNoDelay(true); }
    void onStart() override { currentSockTag_ = 0; }
    void logConnectRefused() const override;
    void logDisconnected(const net::SocketError& error) const override;
    void logStop() const override;
};

} // namespace quorix
