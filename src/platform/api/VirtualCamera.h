#pragma once
// The virtual camera that other applications read the room camera from, as the camera bridge
// feeds it. The road of newer systems is a camera device with a sink into which pictures are
// placed one at a time; on Linux that is a v4l2loopback output device where the module is loaded
// (found by its driver, not by a fixed /dev/videoN), or the `null` device that counts and drops
// pictures. QUORIX_VIRTUAL_CAMERA picks one: "v4l2" (the default) or "null".
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorix::platform {

// One picture: 32-bit BGRA rows (bytes B, G, R, A), with its presentation time value/timescale.
struct CameraPicture {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray bgra;
    int64_t ptsValue = 0;
    int32_t timescale = 30;
    int64_t durationValue = 1;
};

class VirtualCameraDevice {
public:
    // Called (on any thread) when the device has taken the picture placed last.
    using QueueAltered = std::function<void()>;

    virtual ~VirtualCameraDevice() = default;
    // Whether the device exists and can be fed (the component counts as installed).
    virtual bool isUsable() const = 0;
    // What is wrong when it is not usable, for the user (how to load the module).
    virtual QString unusableReason() const { return {}; }
    // Finds the device and starts its sink; false (having logged why) when there is none.
    virtual bool startSink(QueueAltered altered) = 0;
    virtual void stopSink() = 0;
    // Places one picture; false when the sink refuses it.
    virtual bool enqueue(const CameraPicture& picture) = 0;
};

// The backend QUORIX_VIRTUAL_CAMERA names (null for an unknown name: then the v4l2 one).
std::unique_ptr<VirtualCameraDevice> makeVirtualCameraDevice();

// The `null` device: always usable, counts what it takes (tests and demos read it).
class NullVirtualCamera final : public VirtualCameraDevice {
public:
    bool isUsable() const override { return true; }
    bool startSink(QueueAltered altered) override;
    void stopSink() override;
    bool enqueue(const CameraPicture& picture) override;

    struct Seen {
        uint64_t pictures = 0;
        int width = 0, height = 0;
        int64_t lastPts = 0;
        int32_t timescale = 0;
        bool bgraSized = false; // the last picture's bytes held width × height × 4 at its stride
    };
    // What every null device of the process has taken so far.
    static Seen seen();
    static void resetSeen();

private:
    QueueAltered altered_;
    bool started_ = false;
};

} // namespace quorix::platform
