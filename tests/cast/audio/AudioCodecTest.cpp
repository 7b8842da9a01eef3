// The AAC-ELD encoder and the PCM converter on their own.
#include "base/FdkAac.h"
#include "cast/audio/FdkAACEncoder.h"
#include "cast/audio/QXAudioResampleHandle.h"

#include "AudioTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace quorix;

namespace {

// Collects what the encoder hands its delegate, one entry per encoded frame, so tests can count
// frames and decode them.
struct FrameLog : FdkAACEncoderDelegate {
    std::vector<QByteArray> frames;
    void gotAACEncodedData(const QByteArray& data) override { frames.push_back(data); }
};

// A 1 kHz tone at 44.1 kHz, the same in both channels, four bytes a frame. The phase counts
// frames, so a call that starts where the last one ended continues the wave without a jump.
QByteArray int16StereoSine(int frames, long phase)
{
    QByteArray out(frames * 4, Qt::Uninitialized);
    auto* s = reinterpret_cast<int16_t*>(out.data());
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = int16_t(12000 * std::sin(2 * M_PI * 1000.0 * double(phase + i) / 44100.0));
    return out;
}

} // namespace

TEST(FdkAACEncoderTest, OpensWithTheCastConfiguration)
{
    FdkAACEncoder encoder;
    ASSERT_TRUE(encoder.isOpen());
    // 480 stereo 16-bit frames make the 1920-byte chunk that the tests below count in.
    EXPECT_EQ(encoder.frameLength(), 480);
    EXPECT_EQ(encoder.audioSpecificConfig().toHex(' '), QByteArray("f8 e8 50 00"));
}

TEST(FdkAACEncoderTest, CutsWholeChunksAndKeepsTheRest)
{
    struct Case {
        std::vector<int> feeds;
        size_t frames;
        int pending;
    };
    // Each 1920 bytes gathered give one frame and the remainder waits: three feeds of 880 make
    // 2640, so one frame and 720 pending; 5000 makes two frames and 1160 pending.
    const Case cases[] = {
        {{1919}, 0, 1919},
        {{1919, 1}, 1, 0},
        {{3840}, 2, 0},
        {{880, 880, 880}, 1, 720},
        {{5000}, 2, 1160},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<FrameLog>();
        FdkAACEncoder encoder(log);
        long phase = 0;
        for (int bytes : c.feeds) {
            // Pads to the exact byte count when a feed ends inside a frame: 1919 is 479 whole
            // frames (1916 bytes) and 3 zero bytes.
            encoder.encode(int16StereoSine(bytes / 4, phase).left(bytes) + QByteArray(bytes % 4, '\0'));
            phase += bytes / 4;
        }
        EXPECT_EQ(log->frames.size(), c.frames) << "first feed " << c.feeds.front();
        EXPECT_EQ(encoder.pendingBytes(), c.pending) << "first feed " << c.feeds.front();
        for (const auto& f : log->frames)
            EXPECT_TRUE(f.size() > 0 && f.size() <= 2036);
    }
}

TEST(FdkAACEncoderTest, ClosedEncoderHoldsNothing)
{
    auto log = std::make_shared<FrameLog>();
    FdkAACEncoder encoder(log);
    // Less than a chunk, so it is still pending when finish comes, which drops it and does not
    // encode it.
    encoder.encode(QByteArray(1000, '\0'));
    encoder.finish();
    EXPECT_FALSE(encoder.isOpen());
    for (int i = 0; i < 100; ++i)
        encoder.encode(QByteArray(1920, '\0'));
    EXPECT_EQ(encoder.pendingBytes(), 0);
    EXPECT_TRUE(log->frames.empty());
}

// The library is opened at run time: where it is missing (or is not fdk-aac) the encoder stays
// closed with the loader's reason and takes PCM without harm.
TEST(FdkAACEncoderTest, WithoutTheLibraryTheEncoderStaysClosedAndSaysWhy)
{
    struct Case {
        const char* library;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/libfdk-aac.so.2", "/nonexistent/libfdk-aac.so.2"},
        {"libz.so.1", "has no aacEncOpen"}, // a library, but not this one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        ::setenv(FdkAac::kOverrideVariable, c.library, 1);
        // The override variable set above picks the library for both the direct load and the
        // encoder below, so both must give the same reason.
        QString why;
        EXPECT_EQ(FdkAac::load(&why), nullptr);
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
        auto log = std::make_shared<FrameLog>();
        FdkAACEncoder encoder(log);
        EXPECT_FALSE(encoder.isOpen());
        EXPECT_TRUE(encoder.libraryMissing().contains(QLatin1String(c.reason))) << encoder.libraryMissing().toStdString();
        // Four whole chunks, which an open encoder would turn into four frames.
        encoder.encode(int16StereoSine(480 * 4, 0));
        EXPECT_TRUE(log->frames.empty());
        EXPECT_EQ(encoder.pendingBytes(), 0);
        ::unsetenv(FdkAac::kOverrideVariable);
    }
    // With the override gone a new encoder opens, so an earlier failed load does not stick for the
    // process.
    FdkAACEncoder encoder;
    EXPECT_TRUE(encoder.isOpen());
    EXPECT_TRUE(encoder.libraryMissing().isEmpty());
}

TEST(FdkAACEncoderTest, FramesDecodeToTheTone)
{
    auto log = std::make_shared<FrameLog>();
    FdkAACEncoder encoder(log);
    encoder.encode(int16StereoSine(480 * 20, 0));
    ASSERT_EQ(log->frames.size(), 20u);
    test::AacEldDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    std::vector<double> tail;
    for (size_t i = 0; i < log->frames.size(); ++i) {
        const auto pcm = decoder.decode(log->frames[i]);
        // 480 frames of two channels.
        ASSERT_EQ(pcm.size(), 960u) << "frame " << i;
        // The first two frames are left out, as the codec's delay means the tone has not settled
        // there.
        if (i >= 2) {
            const auto left = test::leftChannel(pcm);
            tail.insert(tail.end(), left.begin(), left.end());
        }
    }
    EXPECT_GT(test::toneShare(tail, 1000.0), 0.9);
}

TEST(QXAudioResampleHandleTest, FloatStereoToInt16AtTheSameRate)
{
    QXAudioResampleHandle handle;
    // Each side is given as rate, channels, bits and sample kind; the kind is 2 beside 32-bit
    // float and 1 beside 16-bit integers.
    handle.initWithInputSampleRate(44100, 2, 32, 2, 44100, 2, 16, 1);
    ASSERT_TRUE(handle.hasConverter());
    EXPECT_EQ(handle.inputFormat().bytesPerFrame, 8u);
    EXPECT_EQ(handle.outputFormat().bytesPerPacket, 4u);
    EXPECT_EQ(handle.outputFormat().formatFlags, LinearPcmFormat::kSignedInteger | LinearPcmFormat::kPacked);

    // 220 stereo float frames of 8 bytes, which become 220 frames of 4 bytes, 880 in all.
    QByteArray in(1760, Qt::Uninitialized);
    auto* f = reinterpret_cast<float*>(in.data());
    for (int i = 0; i < 440; ++i)
        f[i] = (i % 2) ? -0.5f : 0.25f;
    const auto out = handle.resamplePCMData3(in);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 880);
    const auto* s = reinterpret_cast<const int16_t*>(out->constData());
    // Full scale is 32768, so 0.25 becomes 8192 and -0.5 becomes -16384.
    EXPECT_EQ(s[0], 8192);
    EXPECT_EQ(s[1], -16384);
    EXPECT_EQ(s[438], 8192);
    EXPECT_EQ(s[439], -16384);

    // A torn last frame is left out; a datagram below one frame gives nothing.
    EXPECT_EQ(handle.resamplePCMData3(in + QByteArray(5, '\0'))->size(), 880);
    // Too little input gives an empty result that is still present, unlike an unusable format,
    // which gives no result.
    EXPECT_EQ(handle.resamplePCMData3(QByteArray(7, '\0'))->size(), 0);
}

TEST(QXAudioResampleHandleTest, MonoToStereoCopiesTheChannelAtFullLevel)
{
    QXAudioResampleHandle handle;
    handle.initWithInputSampleRate(44100, 1, 16, 1, 44100, 2, 32, 2);
    QByteArray in(200, Qt::Uninitialized);
    auto* s = reinterpret_cast<int16_t*>(in.data());
    for (int i = 0; i < 100; ++i)
        s[i] = int16_t(i * 300 - 15000);
    const auto out = handle.resamplePCMData1(in);
    ASSERT_TRUE(out);
    // 100 mono samples become 100 frames of two 4-byte floats.
    ASSERT_EQ(out->size(), 800);
    const auto* f = reinterpret_cast<const float*>(out->constData());
    for (int i = 0; i < 100; ++i) {
        EXPECT_FLOAT_EQ(f[2 * i], s[i] / 32768.0f);
        EXPECT_FLOAT_EQ(f[2 * i + 1], s[i] / 32768.0f);
    }
}

// Each input buffer reaches the converter once: consecutive buffers of a ramp come out as one ramp
// of twice the frames, without a buffer's start showing up again.
TEST(QXAudioResampleHandleTest, RateChangeHandsEachInputOnce)
{
    QXAudioResampleHandle handle;
    handle.initWithInputSampleRate(22050, 1, 16, 1, 44100, 2, 32, 2);
    ASSERT_TRUE(handle.hasConverter());
    std::vector<float> left;
    const int buffers = 20, frames = 441;
    for (int b = 0; b < buffers; ++b) {
        QByteArray in(frames * 2, Qt::Uninitialized);
        auto* s = reinterpret_cast<int16_t*>(in.data());
        for (int i = 0; i < frames; ++i)
            s[i] = int16_t((b * frames + i) * 3 - 13000);
        const auto out = handle.resamplePCMData2(in);
        ASSERT_TRUE(out);
        // A 2-byte input frame becomes two 8-byte output frames, hence the factor 8; 64 frames
        // more are allowed for what the converter held back.
        EXPECT_LE(out->size(), in.size() * 8 + 64 * 8);
        const auto* f = reinterpret_cast<const float*>(out->constData());
        for (qsizetype i = 0; i + 1 < out->size() / 4; i += 2) {
            EXPECT_FLOAT_EQ(f[i], f[i + 1]);
            left.push_back(f[i]);
        }
    }
    // About twice the input frames (less the converter's short tail) ...
    EXPECT_GT(left.size(), size_t(2 * buffers * frames - 64));
    EXPECT_LE(left.size(), size_t(2 * buffers * frames));
    // ... rising all the way once the filter has settled.
    int fallingSteps = 0;
    // One output step is about 0.00005, so the tolerance covers only filter ripple, while a
    // replayed buffer would drop by about 0.04.
    for (size_t i = 64; i + 1 < left.size(); ++i)
        fallingSteps += left[i + 1] < left[i] - 1e-4f;
    EXPECT_EQ(fallingSteps, 0);
}

TEST(QXAudioResampleHandleTest, UnusableFormatsGiveNothing)
{
    QXAudioResampleHandle handle;
    // Nothing has been set up yet, so there is no converter to use.
    EXPECT_FALSE(handle.resamplePCMData3(QByteArray(16, '\0')));
    handle.initWithInputSampleRate(44100, 2, 24, 3, 44100, 2, 16, 1);
    EXPECT_FALSE(handle.hasConverter());
    EXPECT_FALSE(handle.resamplePCMData3(QByteArray(16, '\0')));
    EXPECT_FALSE(handle.resamplePCMData2(QByteArray(16, '\0')));
    // A zero sample rate is refused as well, on a handle whose previous setup already failed.
    handle.initWithInputSampleRate(0, 2, 16, 1, 44100, 2, 16, 1);
    EXPECT_FALSE(handle.hasConverter());
}
