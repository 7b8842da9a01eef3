#pragma once
// Signals and measures for the sound tests: a float32 stereo sine, an AAC-ELD decoder (fdk-aac, raw
// access units with the cast's AudioSpecificConfig) and the share of a signal's energy at a frequency.
#include <QByteArray>

#include <fdk-aac/aacdecoder_lib.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace quorix::test {

// `frames` stereo float32 frames of a sine, continuing from `phaseFrame`.
inline QByteArray floatStereoSine(int frames, long phaseFrame, double hz = 1000.0, double amplitude = 0.5,
                                  double rate = 44100.0)
{
    QByteArray out(frames * 8, Qt::Uninitialized);
    auto* f = reinterpret_cast<float*>(out.data());
    for (int i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2.0 * M_PI * hz * double(phaseFrame + i) / rate));
        f[2 * i] = v;
        f[2 * i + 1] = v;
    }
    return out;
}

// Energy of `x` at `hz` (Goertzel) as a share of its whole energy: near 1 for a pure tone.
inline double toneShare(const std::vector<double>& x, double hz, double rate = 44100.0)
{
    if (x.empty())
        return 0;
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (double v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += v * v;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? 2.0 * power / double(x.size()) / energy : 0;
}

inline double dbfs(const std::vector<double>& x)
{
    double energy = 0;
    for (double v : x)
        energy += v * v;
    const double rms = x.empty() ? 0 : std::sqrt(energy / double(x.size()));
    return rms > 0 ? 20.0 * std::log10(rms) : -200.0;
}

class AacEldDecoder {
public:
    AacEldDecoder()
    {
        handle_ = aacDecoder_Open(TT_MP4_RAW, 1);
        UCHAR config[] = {0xF8, 0xE8, 0x50, 0x00};
        UCHAR* conf[] = {config};
        UINT size = sizeof config;
        ok_ = handle_ && aacDecoder_ConfigRaw(handle_, conf, &size) == AAC_DEC_OK;
    }
    ~AacEldDecoder()
    {
        if (handle_)
            aacDecoder_Close(handle_);
    }
    bool ok() const { return ok_; }

    // Interleaved 16-bit samples of one access unit; empty on a decoding error.
    std::vector<int16_t> decode(const QByteArray& unit)
    {
        std::vector<int16_t> pcm(8192);
        UCHAR* in = reinterpret_cast<UCHAR*>(const_cast<char*>(unit.constData()));
        UINT size = UINT(unit.size());
        UINT valid = size;
        if (aacDecoder_Fill(handle_, &in, &size, &valid) != AAC_DEC_OK)
            return {};
        if (aacDecoder_DecodeFrame(handle_, pcm.data(), INT(pcm.size()), 0) != AAC_DEC_OK)
            return {};
        const CStreamInfo* info = aacDecoder_GetStreamInfo(handle_);
        pcm.resize(size_t(info->frameSize * info->numChannels));
        channels_ = info->numChannels;
        return pcm;
    }
    int channels() const { return channels_; }

private:
    HANDLE_AACDECODER handle_ = nullptr;
    bool ok_ = false;
    int channels_ = 0;
};

// One channel of interleaved stereo 16-bit PCM, scaled to -1..1.
inline std::vector<double> leftChannel(const std::vector<int16_t>& pcm)
{
    std::vector<double> out;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        out.push_back(pcm[i] / 32768.0);
    return out;
}

} // namespace quorix::test
