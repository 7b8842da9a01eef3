#pragma once
// The output player of the receiver's sound as linear PCM: an output queue on the sound server
// with three buffers of 20,480 bytes at volume 1.0. In this client the receiver's sound is not
// played: a player is made when the receiver opens a sound stream and stopped again at its first
// packet, so the queue is never started. A player whose queue could not be made is still a player,
// without a queue.
//
// Made and stopped on the receiver library's audio threads; stop may come from another thread than
// the making one, so the queue sits behind a lock.
#include "platform/api/PcmOutput.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace quorix {

class QXCAudioStreamPlayer {
public:
    static constexpr uint32_t kFormatLinearPcm = 0x6c70636d; // 'lpcm'
    static constexpr uint32_t kFlagsSignedPacked = 12;
    static constexpr int kBufferCount = 3;
    static constexpr uint32_t kBufferBytes = 20480;

    struct AudioDescription {
        double sampleRate = 0;
        uint32_t formatID = 0;
        uint32_t formatFlags = 0;
        uint32_t bytesPerPacket = 0;
        uint32_t framesPerPacket = 0;
        uint32_t bytesPerFrame = 0;
        uint32_t channelsPerFrame = 0;
        uint32_t bitsPerChannel = 0;
    };

    QXCAudioStreamPlayer(int64_t sampleRate, uint32_t formatID, uint32_t formatFlags, int64_t channelsPerFrame,
                         int64_t bitsPerChannel, int64_t framesPerPacket);
    ~QXCAudioStreamPlayer();
    QXCAudioStreamPlayer(const QXCAudioStreamPlayer&) = delete;
    QXCAudioStreamPlayer& operator=(const QXCAudioStreamPlayer&) = delete;

    // Stops the queue at once and lets it go; nothing without one.
    void stop();
    bool hasQueue() const;
    bool isPlaying() const { return false; } // never started in this client
    const AudioDescription& audioDescription() const { return description_; }

private:
    AudioDescription description_;
    mutable std::mutex lock_;
    std::unique_ptr<platform::PcmOutput> audioQueue_;
};

} // namespace quorix
