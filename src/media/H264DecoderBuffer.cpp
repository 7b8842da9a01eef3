#include "media/H264DecoderBuffer.h"

#include "base/Log.h"

namespace quorix {

namespace {

constexpr uint8_t kStartCode4[4] = {0, 0, 0, 1};
constexpr uint8_t kStartCode3[3] = {0, 0, 1};

// The length of the start code at `p` (3 or 4), or 0; only a start code whose bytes all lie inside
// the data counts.
int startCodeAt(const uint8_t* d, size_t len, size_t p)
{
    if (p + 3 > len || d[p] != 0 || d[p + 1] != 0)
        return 0;
    if (d[p + 2] == 1)
        return 3;
    if (p + 4 <= len && d[p + 2] == 0 && d[p + 3] == 1)
        return 4;
    return 0;
}

bool beginsWith(const uint8_t* d, size_t len, const uint8_t* code, size_t codeLength)
{
    if (len < codeLength)
        return false;
    for (size_t i = 0; i < codeLength; ++i)
        if (d[i] != code[i])
            return false;
    return true;
}

void appendLengthPrefixed(std::vector<uint8_t>& out, const uint8_t* unit, size_t length)
{
    const auto n = uint32_t(length);
    out.push_back(uint8_t(n >> 24));
    out.push_back(uint8_t(n >> 16));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
    out.insert(out.end(), unit, unit + length);
}

} // namespace

void H264DecoderBuffer::pushNotFirstFrameData(const uint8_t* data, size_t length)
{
    if (!data)
        return;
    size_t pos = 0;
    for (;;) {
        // 1. The next start code at or after the position.
        size_t p = pos;
        int sc = 0;
        for (; p + 3 <= length; ++p)
            if ((sc = startCodeAt(data, length, p)) != 0)
                break;
        if (sc == 0)
            break;
        // 2. The unit runs to the next 00 00 00|01 that has at least one more byte after it, or to
        //    the end of the data.
        const size_t begin = p + size_t(sc);
        size_t end = length;
        for (size_t q = begin; q + 4 <= length; ++q)
            if (data[q] == 0 && data[q + 1] == 0 && data[q + 2] <= 1) {
                end = q;
                break;
            }
        // 3. An empty unit ends the call.
        if (end == begin)
            break;
        // 4. More units of the same data follow when a start code begins right at its end.
        Nalu nalu;
        nalu.unit = data + begin;
        nalu.length = end - begin;
        nalu.startCodeLength = sc;
        nalu.nextStartCodeLength = (end + size_t(sc) < length && startCodeAt(data, length, end) != 0) ? 3 : 4;
        group(nalu);
        pos = end;
    }
    flushPicture();
}

void H264DecoderBuffer::flushPicture()
{
    // Slices never wait for the next unit: when a unit's data ended with one delivered on its own
    // (an SEI after the slices), or with a slice behind a 3-byte start code, its picture goes now, so
    // two pictures are never glued into one packet.
    if (picture_.empty())
        return;
    deliver(picture_.data(), picture_.size(), pictureType_);
    picture_.clear();
}

void H264DecoderBuffer::pushFirstFrameData(const uint8_t* data, size_t length)
{
    spsIndex_ = ppsIndex_ = 0;
    if (!data)
        return;
    auto search = [&](const uint8_t* code, size_t codeLength) {
        if (length < 5)
            return;
        bool first = true;
        for (size_t i = 0; i + 5 <= length; ++i) {
            if (!beginsWith(data + i, length - i, code, codeLength))
                continue;
            if (first) {
                spsIndex_ = int(i);
                first = false;
            } else {
                ppsIndex_ = int(i);
                return;
            }
        }
    };
    search(kStartCode4, 4);
    if (spsIndex_ == 0 && ppsIndex_ == 0)
        search(kStartCode3, 3);
    QX_CONSOLE("sps index = {}, pps index = {}", spsIndex_, ppsIndex_);

    const auto cut = size_t(ppsIndex_);
    takeConfigurationPart(data, cut);
    takeConfigurationPart(data + cut, length - cut);
    flushPicture();
}

void H264DecoderBuffer::takeConfigurationPart(const uint8_t* part, size_t length)
{
    int sc = 0;
    if (beginsWith(part, length, kStartCode4, 4))
        sc = 4;
    else if (beginsWith(part, length, kStartCode3, 3))
        sc = 3;
    if (sc == 0 || length <= size_t(sc))
        return; // empty, no start code, or nothing after it
    Nalu nalu;
    nalu.unit = part + sc;
    nalu.length = length - size_t(sc);
    nalu.startCodeLength = sc;
    nalu.nextStartCodeLength = sc;
    group(nalu);
}

void H264DecoderBuffer::group(const Nalu& nalu)
{
    const int type = nalu.unit[0] & 0x1f;
    if (type == kSei || type == kSps || type == kPps) {
        single_.clear();
        appendLengthPrefixed(single_, nalu.unit, nalu.length);
        deliver(single_.data(), single_.size(), type);
        return;
    }
    appendLengthPrefixed(picture_, nalu.unit, nalu.length);
    pictureType_ = type;
    if (nalu.nextStartCodeLength == 4) {
        deliver(picture_.data(), picture_.size(), type);
        picture_.clear();
    }
}

void H264DecoderBuffer::deliver(const uint8_t* packet, size_t length, int type)
{
    if (delegate_)
        delegate_->decoderBuffer(*this, packet, length, type);
}

} // namespace quorix
