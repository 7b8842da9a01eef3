/*
 * Wraps one fdk-aac decoder per stream behind open, decode and close. Open loads the library,
 * creates a decoder and configures it, and gives null if a step fails; decode then feeds one
 * packet and collects one frame of PCM. The returned object keeps the loaded library next to the
 * handle, because each later call goes through it.
 */
#include "receiver/aac_eld.h"

#include "base/FdkAac.h"
#include "base/Log.h"

#include <cstdio>

namespace quorix::airplay {

aac_eld_decoder_s* aac_eld_decoder_open()
{
    QString why;
    const auto fdk = FdkAac::load(&why);
    if (!fdk) {
        QX_LOGW("AAC-ELD decoder: {} is not installed ({}); this stream plays no sound", FdkAac::kLibraryName,
                why.toStdString());
        return nullptr;
    }
    // Raw transport has no headers describing the format, so the decoder must be given its
    // configuration before the first packet.
    HANDLE_AACDECODER handle = fdk->aacDecoder_Open(TT_MP4_RAW, 1);
    if (handle == nullptr) {
        std::printf("aacDecoder open faild!\n");
        return nullptr;
    }
    UCHAR config[] = { 0xF8, 0xE8, 0x50, 0x00 };
    UCHAR* configs[] = { config };
    UINT configLengths[] = { sizeof config };
    // From here on a failure must close the handle, as no object owns it yet.
    if (fdk->aacDecoder_ConfigRaw(handle, configs, configLengths) != AAC_DEC_OK) {
        std::printf("Unable to set configRaw\n");
        fdk->aacDecoder_Close(handle);
        return nullptr;
    }
    CStreamInfo* info = fdk->aacDecoder_GetStreamInfo(handle);
    if (info == nullptr) {
        std::printf("aacDecoder_GetStreamInfo failed!\n");
        fdk->aacDecoder_Close(handle);
        return nullptr;
    }
    std::printf("stream info: channel = %d\tsample_rate = %d\tframe_size = %d\taot = %d\tbitrate = %d\n",
                info->channelConfig, info->aacSampleRate, info->aacSamplesPerFrame, int(info->aot), info->bitRate);
    std::fflush(stdout);
    return new aac_eld_decoder_s { fdk, handle };
}

int aac_eld_decoder_decode(aac_eld_decoder_s* decoder, std::int16_t* output, int output_capacity, int* outlen,
                           const unsigned char* input, int inputlen)
{
    *outlen = 0;
    if (decoder == nullptr || input == nullptr || inputlen <= 0)
        return 0;
    UCHAR* in = const_cast<UCHAR*>(input);
    UINT size = UINT(inputlen);
    // valid goes in as the bytes on offer and comes back as the bytes not taken, so inputlen -
    // valid is what was consumed: 300 offered with 0 left gives 300.
    UINT valid = UINT(inputlen);
    AAC_DECODER_ERROR err = decoder->fdk->aacDecoder_Fill(decoder->handle, &in, &size, &valid);
    if (err != AAC_DEC_OK) {
        std::printf("Fill failed: %x\n", unsigned(err));
        return 0;
    }
    // The decoder is told the real capacity of the output buffer, in samples.
    err = decoder->fdk->aacDecoder_DecodeFrame(decoder->handle, output, output_capacity, 0);
    if (err != AAC_DEC_OK) {
        if (err == AAC_DEC_NOT_ENOUGH_BITS)
            std::printf("not enough\n");
        std::printf("aacDecoder_DecodeFrame : 0x%x\n", unsigned(err));
        // The packet's bytes are already inside the decoder, so they count as consumed although
        // *outlen stays 0.
        return int(UINT(inputlen) - valid);
    }
    const CStreamInfo* info = decoder->fdk->aacDecoder_GetStreamInfo(decoder->handle);
    if (info != nullptr && info->frameSize > 0 && info->numChannels > 0) {
        // frameSize counts samples per channel: 480 * 2 channels is 960 samples, or 1,920 bytes.
        // The cap keeps *outlen within the caller's buffer.
        const int samples = info->frameSize * info->numChannels;
        *outlen = (samples <= output_capacity ? samples : output_capacity) * int(sizeof(std::int16_t));
    }
    return int(UINT(inputlen) - valid);
}

void aac_eld_decoder_close(aac_eld_decoder_s* decoder)
{
    if (decoder == nullptr)
        return;
    // Close comes before delete, which drops this object's hold on the library that the call
    // needs.
    decoder->fdk->aacDecoder_Close(decoder->handle);
    delete decoder;
}

} // namespace quorix::airplay
