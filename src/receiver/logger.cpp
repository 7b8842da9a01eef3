/*
 * Filters messages by level and hands the ones that pass to a single sink, the callback or
 * standard error. The level and the sink have separate locks, so a level check does not wait while
 * a slow callback runs, and lines from several threads reach the sink one at a time.
 */
#include "receiver/logger.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace quorix::airplay {

logger_s* logger_init()
{
    return new logger_s;
}

void logger_destroy(logger_s* logger)
{
    delete logger;
}

void logger_set_level(logger_s* logger, int level)
{
    std::lock_guard lock(logger->level_lock);
    logger->level = level;
}

void logger_set_callback(logger_s* logger, logger_callback_t callback, void* context)
{
    std::lock_guard lock(logger->callback_lock);
    logger->callback = callback;
    logger->callback_context = context;
}

bool logger_enabled(logger_s* logger, int level)
{
    // A null logger counts as disabled, so logging through one formats nothing.
    if (logger == nullptr)
        return false;
    std::lock_guard lock(logger->level_lock);
    return level <= logger->level;
}

void logger_log_text(logger_s* logger, int level, std::string_view text)
{
    if (!logger_enabled(logger, level))
        return;
    // A string_view need not end in NUL, but the callback takes a C string, hence the copy.
    std::string line(text.substr(0, kLoggerMaxText));
    std::lock_guard lock(logger->callback_lock);
    // The callback runs with callback_lock held, so it must not log an enabled message through the
    // same logger or replace the callback: the mutex is not recursive.
    if (logger->callback != nullptr) {
        logger->callback(logger->callback_context, level, line.c_str());
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    std::fprintf(stderr, "%04d-%02d-%02d %02d:%02d:%02d %s\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, line.c_str());
}

void airplay_print(logger_s* logger, int level, std::string_view text)
{
    if (logger != nullptr) {
        logger_log_text(logger, level, text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace quorix::airplay
