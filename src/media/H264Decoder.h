#pragma once
// The decoder front end of a received H.264 screen stream: it takes the stream's units (codec
// configuration blocks and Annex-B frames), cuts them into NAL units (H264DecoderBuffer), decodes
// them synchronously on the feeding thread with libavcodec (one thread) and hands the pictures to
// its delegate on the main runner.
//
// - At most one picture waits for the main runner: a newer one replaces it, so a slow main thread
//   sees the latest picture and nothing piles up. Pictures over 8192 on a side or 36 megapixels
//   are refused (the parameter sets announcing them make no session).
// - Units are taken only from the senders its filter accepts (none set: every sender).
// - A configuration block suspends decoding until a new session is made from its parameter sets at
//   the next other unit, and the first 5 pictures after it are dropped.
// - The first-configuration watchdog ticks every 4.0 s (or the interval its source gives) while a
//   window waits: 0 once a configuration block has arrived, 1 and 2 for ticks without one, -1 at the
//   third, after which it stops.
// - destroy() ends the session; it never overlaps a decode (one lock covers both).
//
// One decoder exists per stream road (the receiver's screen; the room camera has its own). Feeding
// may come from any one thread at a time; everything else runs on the main runner.
#include "base/TaskRunner.h"
#include "media/DecodedPicture.h"
#include "media/H264DecoderBuffer.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quorix {

class H264DecoderDelegate {
public:
    virtual ~H264DecoderDelegate() = default;
    // One decoded picture, on the main runner.
    virtual void h264Decoder(const DecodedPicture& picture) = 0;
    // The watchdog's verdict (0, 1, 2 or -1), on the main runner.
    virtual void detectFirstFrameResult(int /*result*/) {}
    // The sender ended the stream abnormally, on the main runner.
    virtual void exitPreview() {}
};

class H264Decoder final : private H264DecoderBufferDelegate {
public:
    static constexpr int kDiscardAfterConfiguration = 5;
    static constexpr std::chrono::milliseconds kWatchdogInterval{4000};
    static constexpr int kWatchdogTicks = 3;

    struct Options {
        // Whether units from this sender (IPv4 text) are taken; called on the feeding thread.
        std::function<bool(std::string_view ip)> acceptSender;
        // The watchdog's interval, read when it starts (on the main runner).
        std::function<std::chrono::milliseconds()> watchdogInterval;
        // Pictures dropped after each configuration block (none set: kDiscardAfterConfiguration;
        // the room camera drops none).
        std::optional<int> discardAfterConfiguration;
        // The road's name in the configuration block's log line (none set: "preview").
        std::string_view logName;
    };

    H264Decoder(Options options, Timing timing);
    ~H264Decoder() override;
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Takes one unit: `firstFrameFlag` 0 marks a configuration block, any other value a frame. The
    // bytes are only read during the call. Any thread (one at a time).
    void decodeFrameData(const uint8_t* data, int32_t length, int32_t firstFrameFlag, std::string_view ip);

    // Main runner.
    void setDelegate(H264DecoderDelegate* delegate) { delegate_ = delegate; }
    H264DecoderDelegate* delegate() const { return delegate_; }
    void startDetectFirstFrame();
    void stopDetectFirstFrame();
    bool isDetectingFirstFrame() const { return watchdog_.isActive(); }
    // Ends the decoding session (waits for a decode in progress). Nothing when none is ready.
    void destroy();
    // The sender ended the stream: the delegate hears exitPreview on the main runner. Any thread.
    void exitPreviewForAbnormalBySelf();

    // For tests and the benchmark.
    bool hasSession() const;
    uint64_t decodedPictures() const { return decoded_.load(); }
    // Pictures that a newer one replaced before the main runner showed them.
    uint64_t replacedPictures() const { return replacedPictures_.load(); }

private:
    void decoderBuffer(H264DecoderBuffer& buffer, const uint8_t* packet, size_t length, int naluType) override;
    void initializeDecoder();
    void releaseSession();
    void decodePacket(const uint8_t* packet, size_t length, int naluType);
    void dispatchPicture(DecodedPicture picture);
    void detectFirstFrameFunc();

    Options options_;
    Timing timing_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // tasks on the runner check it

    mutable std::mutex decodeLock_; // a decode, a session change and destroy never overlap
    H264DecoderBuffer decoderBuffer_;
    std::vector<uint8_t> spsData_, ppsData_;
    // The last pair of parameter sets no session could be made of, and why: the pair stays
    // waiting and is tried again at each unit, which then fails the same way without the decoder
    // being opened again.
    std::vector<uint8_t> failedSps_, failedPps_;
    int failedStatus_ = 0;
    bool isReceiveSPS_ = false, isReceivePPS_ = false;
    AVCodecContext* session_ = nullptr;
    bool deocderSessionInitialize_ = false;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<uint8_t> padded_; // packet bytes with libavcodec's zero padding
    int64_t discardCount_ = 0;
    std::atomic<uint64_t> decoded_{0};
    int64_t refusedPictures_ = 0;

    std::mutex pendingLock_;
    DecodedPicture pending_; // the picture waiting for the main runner, if any
    std::atomic<uint64_t> replacedPictures_{0};

    std::atomic<bool> isReceiveFirstFrame_{false};
    H264DecoderDelegate* delegate_ = nullptr; // main runner only
    Timer watchdog_;
    int64_t detectFirstFrameCount_ = 0;
};

} // namespace quorix
