/*
 * Cuts incoming PCM into fixed chunks and passes each to fdk-aac, handing any resulting frame
 * straight to the delegate. The constructor does the whole setup, and an open handle is the sign
 * that it worked: encode() does nothing without one. Bytes short of a chunk are carried in a fixed
 * buffer from one call to the next, so callers may pass pieces of any size.
 */
#include "cast/audio/FdkAACEncoder.h"

#include "base/FdkAac.h"
#include "base/Log.h"

#include <cstring>

namespace quorix {

FdkAACEncoder::FdkAACEncoder(std::weak_ptr<FdkAACEncoderDelegate> delegate)
    : delegate_(std::move(delegate))
{
    // Setup can fail after the handle was opened; finish() then closes the half-configured
    // encoder, so isOpen() is true only after a complete setup.
    if (!initEncoder())
        finish();
}

FdkAACEncoder::~FdkAACEncoder() { finish(); }

bool FdkAACEncoder::initEncoder()
{
    fdk_ = FdkAac::load(&libraryMissing_);
    if (!fdk_) {
        // Said once, by whoever started the cast; the encoder just stays closed.
        if (libraryMissing_.isEmpty())
            libraryMissing_ = QStringLiteral("cannot be opened");
        return false;
    }
    libraryMissing_.clear();
    if (fdk_->aacEncOpen(&handle_, 0, kChannels) != AACENC_OK) {
        handle_ = nullptr;
        QX_LOGE("aac EncOpen failed \n");
        return false;
    }
    struct Setting {
        AACENC_PARAM param;
        UINT value;
        const char* failure;
    };
    static constexpr Setting kSettings[] = {
        {AACENC_AOT, kProfile, "aacEncoder_SetParam AACENC_AOT failed \n"},
        {AACENC_GRANULE_LENGTH, kFrameLength, "aacEncoder_SetParam AACENC_GRANULE_LENGTH failed \n"},
        {AACENC_SAMPLERATE, kSampleRate, "aacEncoder_SetParam AACENC_SAMPLERATE failed \n"},
        {AACENC_CHANNELMODE, MODE_2, "aacEncoder_SetParam AACENC_CHANNELMODE failed \n"},
        {AACENC_CHANNELORDER, 1, "aacEncoder_SetParam AACENC_CHANNELORDER failed \n"},
        {AACENC_BITRATE, kBitrate, "aacEncoder_SetParam AACENC_BITRATE failed \n"},
        {AACENC_TRANSMUX, TT_MP4_RAW, "aacEncoder_SetParam AACENC_TRANSMUX failed \n"},
    };
    // The first refused setting ends the setup, so no sound is encoded with only part of the table
    // applied.
    for (const auto& s : kSettings) {
        if (fdk_->aacEncoder_SetParam(handle_, s.param, s.value) != AACENC_OK) {
            QX_LOGE("{}", s.failure);
            return false;
        }
    }
    // A call with null arguments makes fdk-aac apply the parameters set above; the info read next
    // depends on it.
    if (fdk_->aacEncEncode(handle_, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
        QX_LOGE("aacEncEncode aacEncEncode failed \n");
        return false;
    }
    AACENC_InfoStruct info {};
    if (fdk_->aacEncInfo(handle_, &info) != AACENC_OK) {
        QX_LOGE("aacEncInfo  failed \n");
        return false;
    }
    infoFrameLength_ = int(info.frameLength);
    config_ = QByteArray(reinterpret_cast<const char*>(info.confBuf), int(info.confSize));
    QX_LOGI("fdkaac encoder init successfully");
    return true;
}

void FdkAACEncoder::encode(const QByteArray& pcm) { encode(pcm.constData(), int(pcm.size())); }

void FdkAACEncoder::encode(const char* pcm, int length)
{
    if (!handle_ || !pcm || length <= 0)
        return;
    // Completes the carried chunk first, to keep the bytes in order. With 1,000 pending and 2,000
    // arriving, 920 fill the chunk, and the other 1,080 are too few for another and become the new
    // pending bytes.
    if (pendingLength_ > 0) {
        const int take = std::min(length, kChunkBytes - pendingLength_);
        std::memcpy(pending_ + pendingLength_, pcm, size_t(take));
        pendingLength_ += take;
        pcm += take;
        length -= take;
        if (pendingLength_ < kChunkBytes)
            return;
        // Cleared before the call because the delegate runs inside encodeChunk and should find the
        // carry already used up.
        pendingLength_ = 0;
        encodeChunk(pending_);
    }
    // The handle is tested again on each round, since the delegate may call finish() from within
    // encodeChunk.
    while (length >= kChunkBytes && handle_) {
        encodeChunk(pcm);
        pcm += kChunkBytes;
        length -= kChunkBytes;
    }
    if (length > 0 && handle_) {
        std::memcpy(pending_, pcm, size_t(length));
        pendingLength_ = length;
    }
}

void FdkAACEncoder::encodeChunk(const char* chunk)
{
    // The library's descriptor takes non-const pointers, hence the cast; the chunk serves as input
    // only.
    void* inPtr = const_cast<char*>(chunk);
    INT inId = IN_AUDIO_DATA;
    INT inSize = kChunkBytes;
    INT inElSize = 2;
    AACENC_BufDesc in {};
    in.numBufs = 1;
    in.bufs = &inPtr;
    in.bufferIdentifiers = &inId;
    in.bufSizes = &inSize;
    in.bufElSizes = &inElSize;

    void* outPtr = output_;
    INT outId = OUT_BITSTREAM_DATA;
    INT outSize = kOutputBytes;
    INT outElSize = 1;
    AACENC_BufDesc out {};
    out.numBufs = 1;
    out.bufs = &outPtr;
    out.bufferIdentifiers = &outId;
    out.bufSizes = &outSize;
    out.bufElSizes = &outElSize;

    AACENC_InArgs inArgs {};
    // Samples are counted over both channels: 2 x 480 = 960, which at 2 bytes each is exactly one
    // 1,920-byte chunk.
    inArgs.numInSamples = kChannels * infoFrameLength_;
    AACENC_OutArgs outArgs {};
    if (fdk_->aacEncEncode(handle_, &in, &out, &inArgs, &outArgs) != AACENC_OK) {
        // The chunk is dropped: trying it again with the next call would only fail again and keep
        // the sound piling up behind it.
        QX_LOGE("aacEncEncode error \n");
        return;
    }
    // Success without output is normal for an encoder that is still filling its delay, so this is
    // not logged as an error.
    if (outArgs.numOutBytes <= 0) {
        QX_LOGD("not get frame ,return");
        return;
    }
    // The QByteArray copies the bytes, so a delegate may keep the frame although output_ is
    // overwritten by the next chunk.
    if (auto d = delegate_.lock())
        d->gotAACEncodedData(QByteArray(reinterpret_cast<const char*>(output_), outArgs.numOutBytes));
}

// Repeated calls do nothing further, which lets the destructor follow an explicit finish(). The
// library is released last because closing the handle goes through it. Pending bytes are
// discarded.
void FdkAACEncoder::finish()
{
    if (handle_)
        fdk_->aacEncClose(&handle_);
    handle_ = nullptr;
    infoFrameLength_ = 0;
    pendingLength_ = 0;
    fdk_.reset();
}

} // namespace quorix
