#include "base/Log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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

std::mutex g_sinksMutex;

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

} // namespace

int levelMask() { return g_mask.load(std::memory_order_relaxed); }
void setLevelMask(int mask) { g_mask.store(mask, std::memory_order_relaxed); }

void write(Level level, const char* file, const char* function, int line, std::string_view message)
{
    const std::string text = fmt::format("[{}:{} {}] {}", baseName(file), line, function, message);
    std::lock_guard lock(g_sinksMutex);
    logger().log(toSpd(level), text);
}

void addSink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    std::lock_guard lock(g_sinksMutex);
    sink->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%L%$ %v");
    logger().sinks().push_back(std::move(sink));
}

void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    std::lock_guard lock(g_sinksMutex);
    auto& sinks = logger().sinks();
    std::erase(sinks, sink);
}

void flush()
{
    std::lock_guard lock(g_sinksMutex);
    logger().flush();
}

void console(std::string_view message)
{
    std::fprintf(stderr, "Quorix: %.*s\n", int(message.size()), message.data());
}

} // namespace quorix::log
