/*
 * Turns 16-bit stereo PCM into raw AAC access units on one serial queue and hands them to a
 * delegate on a second. encode() posts a job that opens the encoder when none is open, feeds it
 * the samples in passes and posts each completed unit onward. The jobs share State through a
 * shared_ptr and never touch the AACEncoder itself. finish() goes through the same queue, so
 * buffers posted before it are still encoded and later ones are dropped.
 */
#include "dormant/cast/audio/AACEncoder.h"

#include "base/Dispatch.h"
#include "base/FdkAac.h"
#include "base/Log.h"

#include <mutex>
#include <vector>

namespace quorix {

namespace {
constexpr int kAacLowComplexity = 2;
constexpr int kSamplingFrequencyIndex44100 = 4;
} // namespace

// What the encoder queue works on.
struct AACEncoder::State {
    std::shared_ptr<const FdkAac> fdk;
    HANDLE_AACENCODER audioConverter = nullptr;
    bool finished = false;
    std::vector<unsigned char> aacBuffer = std::vector<unsigned char>(kAacBufferSize, 0);
    // Guards only the delegate, set on the caller's thread and read on the callback queue. The
    // encoder fields need no lock because the queue runs its jobs one at a time.
    std::mutex delegateMutex;
    std::weak_ptr<AACEncoderDelegate> delegate;

    ~State() { release(); }
    void release()
    {
        if (audioConverter)
            fdk->aacEncClose(&audioConverter);
        audioConverter = nullptr;
    }
    bool setupEncoderFromSampleBuffer(const PcmSampleBuffer& buffer);
};

bool AACEncoder::State::setupEncoderFromSampleBuffer(const PcmSampleBuffer& buffer)
{
    // A buffer refused here leaves `finished` false, so the next one gets another try; a missing
    // library ends encoding for good.
    if (buffer.channels != kChannelConfiguration || buffer.sampleRate <= 0) {
        QX_LOGE("AudioConverterNewSpecific failed ({} channels at {} Hz)", buffer.channels, buffer.sampleRate);
        return false;
    }
    if (!fdk) {
        QString why;
        fdk = FdkAac::load(&why);
        if (!fdk) {
            // Nothing will encode without the library: said once, and the encoder takes no more.
            QX_LOGW("AAC encoder: {} is not installed ({}); the sound is not encoded", FdkAac::kLibraryName, why.toStdString());
            finished = true;
            return false;
        }
    }
    if (fdk->aacEncOpen(&audioConverter, 0, UINT(buffer.channels)) != AACENC_OK) {
        audioConverter = nullptr;
        QX_LOGE("AudioConverterNewSpecific failed");
        return false;
    }
    // The chain stops at the first failure. The last call, with no buffers, makes the library
    // apply the parameters, so it has to follow them.
    const bool ok = fdk->aacEncoder_SetParam(audioConverter, AACENC_AOT, kAacLowComplexity) == AACENC_OK
        && fdk->aacEncoder_SetParam(audioConverter, AACENC_SAMPLERATE, UINT(buffer.sampleRate)) == AACENC_OK
        && fdk->aacEncoder_SetParam(audioConverter, AACENC_CHANNELMODE, MODE_2) == AACENC_OK
        && fdk->aacEncoder_SetParam(audioConverter, AACENC_CHANNELORDER, 1) == AACENC_OK
        && fdk->aacEncoder_SetParam(audioConverter, AACENC_TRANSMUX, TT_MP4_RAW) == AACENC_OK
        && fdk->aacEncEncode(audioConverter, nullptr, nullptr, nullptr, nullptr) == AACENC_OK;
    if (!ok) {
        QX_LOGE("AudioConverterNewSpecific failed");
        release();
    }
    return ok;
}

AACEncoder::AACEncoder()
    : state_(std::make_shared<State>()), encoderQueue_(std::make_shared<SerialQueue>(QStringLiteral("AAC Encoder Queue"))),
      callbackQueue_(std::make_shared<SerialQueue>(QStringLiteral("AAC Encoder Callback Queue")))
{
}

AACEncoder::~AACEncoder()
{
    finish();
    // The queues finish what is due and join here.
    encoderQueue_.reset();
    // Goes last, because jobs still draining on the encoder queue post their results here.
    callbackQueue_.reset();
}

void AACEncoder::setDelegate(std::weak_ptr<AACEncoderDelegate> delegate)
{
    std::lock_guard lock(state_->delegateMutex);
    state_->delegate = std::move(delegate);
}

void AACEncoder::encode(PcmSampleBuffer buffer)
{
    encoderQueue_->async([state = state_, callbacks = callbackQueue_, buffer = std::move(buffer)] {
        if (state->finished)
            return;
        if (!state->audioConverter && !state->setupEncoderFromSampleBuffer(buffer))
            return;
        const auto deliver = [&](QByteArray data, std::optional<int> error) {
            // Each unit completed while this buffer goes in carries this buffer's time, even if it
            // began with samples left from an earlier one.
            callbacks->async([state, data = std::move(data), error, ts = buffer.presentationTime] {
                // The delegate is looked up at delivery and called outside the lock, so it may
                // call setDelegate() itself.
                std::shared_ptr<AACEncoderDelegate> delegate;
                {
                    std::lock_guard lock(state->delegateMutex);
                    delegate = state->delegate.lock();
                }
                if (delegate)
                    delegate->gotAACEncodedData(data, ts, error);
            });
        };
        // Every sample of the buffer goes in; each access unit the encoder completes comes out.
        const int sampleBytes = 2;
        // Counts the samples of both channels together, as the library does: 4,096 bytes give
        // 2,048, which is 1,024 a channel.
        INT remaining = INT(buffer.data.size() / sampleBytes);
        const char* input = buffer.data.constData();
        while (remaining > 0) {
            void* inPtr = const_cast<char*>(input);
            INT inId = IN_AUDIO_DATA, inSize = remaining * sampleBytes, inElSize = sampleBytes;
            AACENC_BufDesc in {};
            in.numBufs = 1;
            in.bufs = &inPtr;
            in.bufferIdentifiers = &inId;
            in.bufSizes = &inSize;
            in.bufElSizes = &inElSize;
            void* outPtr = state->aacBuffer.data();
            INT outId = OUT_BITSTREAM_DATA, outSize = INT(state->aacBuffer.size()), outElSize = 1;
            AACENC_BufDesc out {};
            out.numBufs = 1;
            out.bufs = &outPtr;
            out.bufferIdentifiers = &outId;
            out.bufSizes = &outSize;
            out.bufElSizes = &outElSize;
            AACENC_InArgs inArgs {};
            inArgs.numInSamples = remaining;
            AACENC_OutArgs outArgs {};
            const AACENC_ERROR status = state->fdk->aacEncEncode(state->audioConverter, &in, &out, &inArgs, &outArgs);
            QX_LOGV("PCM Buffer Size: {}  status:{} ", remaining * sampleBytes, int(status));
            // The rest of this buffer is given up, but the encoder stays open for the next one.
            if (status != AACENC_OK) {
                deliver({}, int(status));
                return;
            }
            if (outArgs.numOutBytes > 0) {
                QX_LOGV("aac getdata size {}", outArgs.numOutBytes);
                // Copied, because the next pass writes over aacBuffer while this unit waits on the
                // callback queue.
                deliver(QByteArray(reinterpret_cast<const char*>(state->aacBuffer.data()), outArgs.numOutBytes), std::nullopt);
            }
            // Without this exit, a pass that makes no progress would repeat forever.
            if (outArgs.numInSamples <= 0 && outArgs.numOutBytes <= 0)
                break; // the encoder takes nothing more now
            remaining -= outArgs.numInSamples;
            input += qsizetype(outArgs.numInSamples) * sampleBytes;
        }
    });
}

void AACEncoder::finish()
{
    if (!encoderQueue_)
        return;
    encoderQueue_->async([state = state_] {
        state->finished = true;
        state->release();
    });
}

QByteArray AACEncoder::adtsDataForPacketLength(std::size_t packetLength)
{
    const std::size_t fullLength = packetLength + 7; // the frame length counts the header
    QByteArray header(7, '\0');
    auto* p = reinterpret_cast<unsigned char*>(header.data());
    p[0] = 0xFF;
    p[1] = 0xF9; // sync word, MPEG-2 identifier, layer 0, no CRC
    // The object type is stored less one, giving 0x40 | 0x10 | 0 = 0x50. The rate field is fixed,
    // so the header fits only units encoded at 44,100 Hz.
    p[2] = static_cast<unsigned char>(((kAacLowComplexity - 1) << 6) | (kSamplingFrequencyIndex44100 << 2)
                                      | (kChannelConfiguration >> 2));
    // The 13-bit length is split 2, 8 and 3 bits over p[3] to p[5]. A 200-byte unit makes 207:
    // 0x80, 0x19 and 0xFF. A full length above 8,191 does not fit.
    p[3] = static_cast<unsigned char>(((kChannelConfiguration & 3) << 6) | ((fullLength >> 11) & 0x03));
    p[4] = static_cast<unsigned char>((fullLength >> 3) & 0xFF);
    p[5] = static_cast<unsigned char>(((fullLength & 0x07) << 5) | 0x1F);
    p[6] = 0xFC;
    return header;
}

} // namespace quorix
