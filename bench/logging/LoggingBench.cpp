// What information lines cost the thread that writes them, with the rolling log file as the sink:
// the formatting is the caller's, the disk is the log's own thread's. The goal: 10,000 lines in
// under 50 ms on the caller's thread. The drain (all lines on disk) is reported beside it.
#include "base/Log.h"
#include "base/LogFile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void BM_TenThousandInformationLines(benchmark::State& state)
{
    QTemporaryDir dir;
    auto sink = std::make_shared<quorix::RollingLogFileSink>(quorix::QXLogFileManager(dir.path()));
    quorix::log::addSink(sink);
    double drainMs = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i)
            QX_LOGI("receiver {} answered the heartbeat {} after {} ms", "192.168.5.7", i, 12);
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        quorix::log::flush();
        drainMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    quorix::log::removeSink(sink);
    state.counters["drain_ms_after"] = benchmark::Counter(drainMs / double(state.iterations()));
}
BENCHMARK(BM_TenThousandInformationLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
