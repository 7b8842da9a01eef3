// Benchmarks of the receiver-screen decoder on a 1080p60 stream of the simulator's moving pattern.
//
// BM_DecoderFrontEnd: every unit through H264Decoder (Annex-B split, one decoder thread, pictures
// handed to the delegate through the runner). Counters: frames per second, and the time from a
// unit's arrival to its picture reaching the delegate (p50, p99, in ms).
// BM_LibavcodecAlone: the same units straight into libavcodec with one thread. Its fps counter is
// the reference: the front end's goal is at least 60 fps and within 1.1x of it.
#include "media/H264Decoder.h"
#include "platform/testing/FakeTiming.h"
#include "SimPatternEncoder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
    QByteArray configuration;
    std::vector<QByteArray> frames;
};

const Stream& stream()
{
    static const Stream s = [] {
        Stream out;
        quorix::sim::SimPatternEncoder encoder({.width = 1920, .height = 1080, .fps = 60, .keyint = 60, .moving = true});
        out.configuration = encoder.configuration();
        while (out.frames.size() < 240) {
            QByteArray f = encoder.nextFrame();
            if (!f.isEmpty())
                out.frames.push_back(f);
        }
        return out;
    }();
    return s;
}

struct Sink : quorix::H264DecoderDelegate {
    void h264Decoder(const quorix::DecodedPicture&) override
    {
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - arrived).count());
    }
    Clock::time_point arrived;
    std::vector<double> latencies;
};

void BM_DecoderFrontEnd(benchmark::State& state)
{
    const Stream& s = stream();
    quorix::test::FakeTiming timing;
    Sink sink;
    int64_t frames = 0;
    for (auto _ : state) {
        quorix::H264Decoder decoder({}, timing.timing());
        decoder.setDelegate(&sink);
        decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(s.configuration.constData()),
                                int32_t(s.configuration.size()), 0, "10.0.0.1");
        for (const QByteArray& f : s.frames) {
            sink.arrived = Clock::now();
            decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(f.constData()), int32_t(f.size()), 1, "10.0.0.1");
            timing.runUntilIdle(); // the hand-off to the window's thread
        }
        frames += int64_t(s.frames.size());
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    std::vector<double> l = sink.latencies;
    std::sort(l.begin(), l.end());
    if (!l.empty()) {
        state.counters["p50_ms"] = l[l.size() / 2];
        state.counters["p99_ms"] = l[std::min(l.size() - 1, l.size() * 99 / 100)];
    }
}
BENCHMARK(BM_DecoderFrontEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibavcodecAlone(benchmark::State& state)
{
    const Stream& s = stream();
    int64_t frames = 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(context, codec, nullptr);
        auto decode = [&](const QByteArray& unit) {
            std::vector<uint8_t> padded(size_t(unit.size()) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            std::copy(unit.begin(), unit.end(), padded.begin());
            packet->data = padded.data();
            packet->size = int(unit.size());
            avcodec_send_packet(context, packet);
            while (avcodec_receive_frame(context, frame) == 0)
                av_frame_unref(frame);
        };
        decode(s.configuration);
        for (const QByteArray& f : s.frames)
            decode(f);
        avcodec_free_context(&context);
        frames += int64_t(s.frames.size());
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
