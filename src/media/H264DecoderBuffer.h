#pragma once
// Turns the H.264 data of one received media unit, Annex-B form (NAL units behind 00 00 01 or
// 00 00 00 01), into the length-prefixed form a decoder takes (each NAL unit behind its 4-byte
// big-endian length), and groups the slices of one picture into one packet.
//
// A user hands every unit to one of two entry points, by its first-frame flag: a codec
// configuration block (start code, SPS, start code, PPS) or a frame. SPS, PPS and SEI units are
// delivered alone, at once; the slices of a frame are delivered together, as one packet with the
// type of its last slice, once the frame's data ends; no slice is kept for the next unit.
// Everything is delivered synchronously on the caller's thread, in the order of the units in the data.
//
// One thread drives a buffer at a time; it has no lock. It holds no more than one call's data
// between calls.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorix {

class H264DecoderBuffer;

class H264DecoderBufferDelegate {
public:
    virtual ~H264DecoderBufferDelegate() = default;
    // One packet: one or more NAL units, each behind its 4-byte big-endian length; `naluType` is
    // that of the unit delivered or, for a picture, of its last unit. Valid only during the call.
    virtual void decoderBuffer(H264DecoderBuffer& buffer, const uint8_t* packet, size_t length, int naluType) = 0;
};

class H264DecoderBuffer {
public:
    enum NaluType : int { kSei = 6, kSps = 7, kPps = 8 };

    void setDelegate(H264DecoderBufferDelegate* delegate) { delegate_ = delegate; }
    H264DecoderBufferDelegate* delegate() const { return delegate_; }

    // A codec-configuration block: cut at its second start code into the SPS and the PPS part.
    void pushFirstFrameData(const uint8_t* data, size_t length);
    // The Annex-B data of one frame.
    void pushNotFirstFrameData(const uint8_t* data, size_t length);

    // Offsets of the first and second start code in the last configuration block (0 when none).
    int spsIndex() const { return spsIndex_; }
    int ppsIndex() const { return ppsIndex_; }
    // Bytes of slices waiting for the rest of their picture.
    size_t pendingPictureBytes() const { return picture_.size(); }

private:
    struct Nalu {
        const uint8_t* unit = nullptr; // the unit's bytes, after its start code
        size_t length = 0;
        int startCodeLength = 0;     // 3 or 4
        int nextStartCodeLength = 0; // 3 more units of the same data follow; 4 this one ends it
    };
    void group(const Nalu& nalu);
    void flushPicture();
    void deliver(const uint8_t* packet, size_t length, int type);
    void takeConfigurationPart(const uint8_t* part, size_t length);

    H264DecoderBufferDelegate* delegate_ = nullptr;
    int spsIndex_ = 0;
    int ppsIndex_ = 0;
    std::vector<uint8_t> picture_; // length-prefixed slices of the picture in progress
    int pictureType_ = 0;          // type of the last slice appended
    std::vector<uint8_t> single_;  // scratch for a unit delivered alone
};

} // namespace quorix
