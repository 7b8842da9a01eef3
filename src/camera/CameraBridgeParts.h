#pragma once
// The working parts the camera-bridge manager drives: the virtual camera component's installer,
// the room-camera decoder with its virtual camera feed, and the room microphone's converter.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorix::camera {

// Installs or activates the virtual camera component and says whether it is ready.
class VariVidDrvInstaller {
public:
    virtual ~VariVidDrvInstaller() = default;
    virtual bool isCamDrvInstalled() { return false; }
    virtual void installCamDrv() {}
    virtual void uninstallCamDrv() {}
    // What the user should do while the component is not ready (empty: nothing to say).
    virtual QString approvalText() const { return {}; }
};

// Decodes the room camera's stream and feeds the virtual camera while switched on.
class CameraFeedControl {
public:
    virtual ~CameraFeedControl() = default;
    // Mirror-stream thread; the bytes are borrowed for the call. Flag 0: a configuration block.
    virtual void decodeFrameData(const uint8_t* data, int32_t length, int32_t firstFrameFlag, const QString& ip) = 0;
    virtual void setupCamPack() = 0;    // main thread
    virtual void teardownCamPack() = 0; // main thread (or the deferred stop's queue)
};

// Converts the room microphone's PCM for the virtual audio driver and sends it.
class MicrophoneSink {
public:
    virtual ~MicrophoneSink() = default;
    virtual void reInitResampleHandle(int64_t controlType) = 0; // audio thread
    virtual void sendAudioDataToDriver(const QByteArray& pcm) = 0; // audio thread
};

// One microphone session's PCM conversion for the virtual audio driver: mono 16-bit at the rate the
// control generation asked for (1: 44,100 Hz, 2: 22,050 Hz) to 32-bit float stereo at 44,100 Hz,
// the channel copied to both sides at full level.
class PcmConverter {
public:
    virtual ~PcmConverter() = default;
    // None when the conversion failed (the chunk is dropped).
    virtual std::optional<QByteArray> convert(const QByteArray& pcm) = 0;
};
// Makes the converter for a control generation (1 or 2); null when none can be made.
using PcmConverterFactory = std::function<std::unique_ptr<PcmConverter>(int64_t controlType)>;

} // namespace quorix::camera
