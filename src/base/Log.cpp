#include "base/Log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace quorix::log {
namespace {

std::atomic<int> g_mask{15};

spdlog::logger& logger()
{
    static spdlog::logger* instance = [] {
        auto* l = new spdlog::logger("quorix");
        l->set_level(spdlog::level::trace);
        l->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%L%$ %v");
        l->flush_on(spdlog::level::trace);
        if (const char* e = std::getenv("QUORIX_LOG_STDERR"); e && *e && *e != '0')
            l->sinks().push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        return l;
    }();
    return *instance;
}

spdlog::level::level_enum toSpd(Level level)
{
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warning: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Verbose: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

const char* baseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

// Lines other than errors are handed to one writer thread, so a caller (the main thread above all)
// never waits for the disk; errors are written at once, after every line queued before them.
class AsyncWriter {
public:
    static constexpr std::size_t kMaxQueued = 65536; // a caller waits for room beyond this

    AsyncWriter() : pid_(::getpid()), thread_([this] { run(); }) {}
    ~AsyncWriter()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // False when this process is a fork without the writer thread: the caller writes itself.
    bool push(spdlog::level::level_enum level, std::string text)
    {
        if (::getpid() != pid_)
            return false;
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < kMaxQueued || stopping_; });
        if (stopping_)
            return false;
        queue_.push_back({level, spdlog::log_clock::now(), std::move(text)});
        lock.unlock();
        wake_.notify_one();
        return true;
    }

    // Waits until every line queued so far is written.
    void drain()
    {
        if (::getpid() != pid_)
            return;
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [this] { return (queue_.empty() && !writing_) || stopping_; });
    }

private:
    struct Line {
        spdlog::level::level_enum level;
        spdlog::log_clock::time_point time;
        std::string text;
    };

    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable room_;
    std::condition_variable drained_;
    std::deque<Line> queue_;
    bool writing_ = false;
    bool stopping_ = false;
    const pid_t pid_;
    std::thread thread_;
};

std::mutex g_sinksMutex;

void AsyncWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty() && stopping_)
            return;
        std::deque<Line> batch;
        batch.swap(queue_);
        writing_ = true;
        lock.unlock();
        room_.notify_all();
        {
            std::lock_guard sinks(g_sinksMutex);
            for (const Line& line : batch)
                logger().log(line.time, spdlog::source_loc{}, line.level, line.text);
        }
        lock.lock();
        writing_ = false;
        if (queue_.empty())
            drained_.notify_all();
    }
}

AsyncWriter& asyncWriter()
{
    // Never destroyed, so a line logged while the process ends still finds it; what is queued is
    // written out when the process exits normally.
    static AsyncWriter* writer = [] {
        auto* w = new AsyncWriter;
        std::atexit([] { asyncWriter().drain(); });
        return w;
    }();
    return *writer;
}

} // namespace

int levelMask() { return g_mask.load(std::memory_order_relaxed); }
void setLevelMask(int mask) { g_mask.store(mask, std::memory_order_relaxed); }

void write(Level level, const char* file, const char* function, int line, std::string_view message)
{
    std::string text = fmt::format("[{}:{} {}] {}", baseName(file), line, function, message);
    if (level != Level::Error && asyncWriter().push(toSpd(level), std::move(text)))
        return;
    // Errors (and lines of a forked child) are written before the call returns, after every line
    // queued before them.
    asyncWriter().drain();
    std::lock_guard lock(g_sinksMutex);
    logger().log(toSpd(level), text);
}

void addSink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    asyncWriter().drain();
    std::lock_guard lock(g_sinksMutex);
    sink->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%L%$ %v");
    logger().sinks().push_back(std::move(sink));
}

void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    asyncWriter().drain();
    std::lock_guard lock(g_sinksMutex);
    auto& sinks = logger().sinks();
    std::erase(sinks, sink);
}

void flush()
{
    asyncWriter().drain();
    std::lock_guard lock(g_sinksMutex);
    logger().flush();
}

void console(std::string_view message)
{
    std::fprintf(stderr, "Quorix: %.*s\n", int(message.size()), message.data());
}

} // namespace quorix::log
