#pragma once
// The room camera's decoder: takes the camera stream's units (stream 1) from the receiver glue,
// decodes them (every picture; none dropped after a configuration block) and hands each picture,
// as 32-bit BGRA of the size the stream's parameter sets give, to the virtual camera on the main
// runner: on the camera-extension road with presentation time n/30 s (n counting from 1 for the
// whole process, across camera restarts), on the plug-in road with the monotonic time in
// nanoseconds and frame rate 20/20.
#include "base/TaskRunner.h"
#include "camera/CameraBridgeParts.h"
#include "camera/QXCamExModel.h"
#include "camera/QXDALMachServer.h"
#include "media/DecodedPicture.h"
#include "media/H264Decoder.h"

#include <atomic>
#include <memory>

namespace quorix::camera {

class BYOMCameraDecoder final : public CameraFeedControl, private H264DecoderDelegate {
public:
    static constexpr int32_t kTimescale = 30;
    static constexpr uint32_t kPluginFps = 20;

    // Exactly one of the two feeds is given.
    BYOMCameraDecoder(std::unique_ptr<QXCamExModel> camExModel, std::unique_ptr<QXDALMachServer> server,
                      Timing timing);
    ~BYOMCameraDecoder() override;

    void decodeFrameData(const uint8_t* data, int32_t length, int32_t firstFrameFlag, const QString& ip) override;
    void setupCamPack() override;
    void teardownCamPack() override;

    QXCamExModel* camExModel() const { return camExModel_.get(); }
    QXDALMachServer* server() const { return server_.get(); }
    // The value the next picture on the extension road takes.
    static int64_t nextFrameNumber();

private:
    void h264Decoder(const DecodedPicture& picture) override;
    bool toBgra(const DecodedPicture& picture, platform::CameraPicture& out);

    Timing timing_;
    std::unique_ptr<QXCamExModel> camExModel_;
    std::unique_ptr<QXDALMachServer> server_;
    BgraConverter converter_; // main runner only
    H264Decoder decoder_;
};

} // namespace quorix::camera
