#pragma once
// AAC-ELD decoding over fdk-aac: raw transport, one layer, configured for 44,100 Hz stereo with
// 480-sample frames. One packet gives one frame of 1,920 bytes of interleaved 16-bit PCM.
// fdk-aac is opened at run time (base/FdkAac.h): where it is not installed no decoder opens, which
// is logged once for each stream, and the stream plays no sound.
#include <cstdint>
#include <memory>

struct AAC_DECODER_INSTANCE;

namespace quorix {
struct FdkAac;
}

namespace quorix::airplay {

struct aac_eld_decoder_s {
    std::shared_ptr<const FdkAac> fdk;
    AAC_DECODER_INSTANCE* handle = nullptr;
};

// None when the decoder cannot be opened or configured.
aac_eld_decoder_s* aac_eld_decoder_open();
// Decodes one packet into `output`, which holds `output_capacity` samples (16-bit); *outlen gets
// the PCM byte count (0 on failure). Returns the input bytes consumed.
int aac_eld_decoder_decode(aac_eld_decoder_s* decoder, std::int16_t* output, int output_capacity, int* outlen,
                           const unsigned char* input, int inputlen);
void aac_eld_decoder_close(aac_eld_decoder_s* decoder);

} // namespace quorix::airplay
