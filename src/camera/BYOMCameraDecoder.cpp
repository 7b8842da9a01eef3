/*
 * Feeds stream units to the H.264 decoder and gets each picture back through h264Decoder, which
 * converts it to BGRA for the feed in use. The extension model is tried first, the server only
 * when there is no model. Setup and teardown switch the feed, not the decoder, so units are still
 * decoded while the feed is off.
 */
#include "camera/BYOMCameraDecoder.h"

#include "base/Log.h"
#include "platform/api/PlatformInfo.h"

namespace quorix::camera {
namespace {

std::atomic<int64_t> frameCounter{1}; // touched only on the main runner

H264Decoder::Options cameraOptions()
{
    H264Decoder::Options options;
    options.discardAfterConfiguration = 0;
    options.logName = "byom";
    return options; // every sender: the receiver glue passes only the current receiver's units
}

} // namespace

BYOMCameraDecoder::BYOMCameraDecoder(std::unique_ptr<QXCamExModel> camExModel, std::unique_ptr<QXDALMachServer> server,
                                     Timing timing)
    : timing_(timing), camExModel_(std::move(camExModel)), server_(std::move(server)), decoder_(cameraOptions(), timing)
{
    decoder_.setDelegate(this);
}

// Clears the decoder's pointer to this object before any member is destroyed.
BYOMCameraDecoder::~BYOMCameraDecoder() { decoder_.setDelegate(nullptr); }

int64_t BYOMCameraDecoder::nextFrameNumber() { return frameCounter.load(); }

void BYOMCameraDecoder::decodeFrameData(const uint8_t* data, int32_t length, int32_t firstFrameFlag, const QString&)
{
    decoder_.decodeFrameData(data, length, firstFrameFlag, {});
}

void BYOMCameraDecoder::setupCamPack()
{
    if (camExModel_) {
        if (!camExModel_->isAlreadySetupModel())
            camExModel_->setupCamExModel();
    } else if (server_ && platform::PlatformInfo::atLeast(10, 12)) {
        server_->run();
    }
}

void BYOMCameraDecoder::teardownCamPack()
{
    if (camExModel_) {
        if (camExModel_->isAlreadySetupModel())
            camExModel_->teardownCamExModel();
    } else if (server_) {
        // Unlike run(), stopping does not depend on the platform version.
        server_->stop();
    }
}

bool BYOMCameraDecoder::toBgra(const DecodedPicture& picture, platform::CameraPicture& out)
{
    out.width = picture.width();
    out.height = picture.height();
    out.stride = out.width * 4;
    if (out.width <= 0 || out.height <= 0)
        return false;
    // Rows have no padding: 1280x720 gives a stride of 5120 and a buffer of 3686400 bytes.
    out.bgra.resize(qsizetype(out.stride) * out.height);
    return converter_.convert(picture, reinterpret_cast<uint8_t*>(out.bgra.data()), out.stride, out.width, out.height);
}

void BYOMCameraDecoder::h264Decoder(const DecodedPicture& picture)
{
    if (picture.isNull()) {
        QX_CONSOLE("pixel buffer to play is null~");
        return;
    }
    platform::CameraPicture out;
    if (camExModel_) {
        // Taken before the feed check, so presentation time moves on while the feed is off: if
        // pictures 1 to 30 are dropped, the next one sent carries 31, which is 31/30 s.
        const int64_t n = frameCounter.fetch_add(1);
        if (!camExModel_->isAlreadySetupModel())
            return; // the feed is off: dropped (its number is used all the same)
        if (!toBgra(picture, out))
            return;
        out.ptsValue = n;
        out.timescale = kTimescale;
        out.durationValue = 1;
        camExModel_->sendSampleBuffer(out);
    } else if (server_) {
        // The client count is tested first, so no picture is converted when nobody is connected.
        if (server_->clientCount() == 0 || !toBgra(picture, out))
            return;
        const auto now = timing_.clock().now().time_since_epoch();
        server_->sendPixelBuffer(out, uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                                 kPluginFps, kPluginFps);
    }
}

} // namespace quorix::camera
