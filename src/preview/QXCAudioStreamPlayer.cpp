/*
 * Derives the byte sizes of a sound format and opens a PCM output queue if the format passes the
 * checks. The constructor settles whether there is a queue; after that audioQueue_ can only be
 * taken away, by stop() or the destructor.
 */
#include "preview/QXCAudioStreamPlayer.h"

#include "base/Log.h"

namespace quorix {

QXCAudioStreamPlayer::QXCAudioStreamPlayer(int64_t sampleRate, uint32_t formatID, uint32_t formatFlags,
                                           int64_t channelsPerFrame, int64_t bitsPerChannel, int64_t framesPerPacket)
{
    description_.sampleRate = double(sampleRate);
    description_.formatID = formatID;
    description_.formatFlags = formatFlags;
    description_.channelsPerFrame = uint32_t(channelsPerFrame);
    description_.bitsPerChannel = uint32_t(bitsPerChannel);
    description_.framesPerPacket = uint32_t(framesPerPacket);
    // 16 bits and 2 channels give 2 * 2 = 4 bytes a frame; 1024 frames a packet would then give
    // 4096 bytes.
    description_.bytesPerFrame = uint32_t(bitsPerChannel / 8) * uint32_t(channelsPerFrame);
    description_.bytesPerPacket = description_.bytesPerFrame * uint32_t(framesPerPacket);

    int status = 0;
    platform::PcmFormat format;
    // The bounds also keep the narrowing casts below exact: 8 channels and 16 bits fit a uint8_t.
    const bool plain = formatID == kFormatLinearPcm && sampleRate > 0 && sampleRate <= 192000 && channelsPerFrame > 0
        && channelsPerFrame <= 8 && bitsPerChannel == 16;
    if (plain) {
        format.rate = uint32_t(sampleRate);
        format.channels = uint8_t(channelsPerFrame);
        format.bitsPerChannel = uint8_t(bitsPerChannel);
        // One call asks for the space of all the buffers, 3 * 20480 = 61440 bytes.
        audioQueue_ = platform::PcmOutput::open(format, "receiver sound", kBufferBytes * kBufferCount, &status);
    } else {
        status = -1;
    }
    if (!audioQueue_) {
        QX_CONSOLE("start failed!=={}", status);
        return;
    }
    for (int i = 0; i < kBufferCount; ++i)
        QX_CONSOLE("AudioQueueAllocateBuffer i = {},result = {}", i, 0);
    audioQueue_->setVolume(1.0f);
}

QXCAudioStreamPlayer::~QXCAudioStreamPlayer()
{
    stop();
    QX_CONSOLE("dataPlayer dealloc...");
}

void QXCAudioStreamPlayer::stop()
{
    // Taken out under the lock but stopped outside it, so hasQueue() need not wait for the stop; a
    // second stop finds null.
    std::unique_ptr<platform::PcmOutput> queue;
    {
        std::lock_guard lock(lock_);
        queue = std::move(audioQueue_);
    }
    if (queue)
        queue->stopNow();
}

bool QXCAudioStreamPlayer::hasQueue() const
{
    std::lock_guard lock(lock_);
    return audioQueue_ != nullptr;
}

} // namespace quorix
