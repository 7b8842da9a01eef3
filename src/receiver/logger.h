#pragma once
// The receiver library's logger: a level and a sink. Messages at or below the level go to the
// callback when one is set, else to standard error with the local time in front.
//
//   logger_log(logger, LOGGER_INFO, "Raop Accepted {} client on socket {}", "IPv4", fd);
//
// Formatting is fmt's, so numbers never depend on the locale.
#include <spdlog/fmt/fmt.h>

#include <mutex>
#include <string_view>

namespace quorix::airplay {

enum : int {
    LOGGER_ERR = 3,     // failures
    LOGGER_WARNING = 4, // warnings and dropped requests
    LOGGER_INFO = 6,    // progress
    LOGGER_DEBUG = 7,   // protocol detail
};

// Longest text handed to the sink, in bytes (a longer one is cut).
inline constexpr std::size_t kLoggerMaxText = 4094;

using logger_callback_t = void (*)(void* context, int level, const char* text);

struct logger_s {
    std::mutex level_lock;
    std::mutex callback_lock;
    int level = LOGGER_WARNING;
    void* callback_context = nullptr;
    logger_callback_t callback = nullptr;
};

logger_s* logger_init();
void logger_destroy(logger_s* logger);
void logger_set_level(logger_s* logger, int level);
void logger_set_callback(logger_s* logger, logger_callback_t callback, void* context);
bool logger_enabled(logger_s* logger, int level);
// Hands one finished text to the sink (cut to kLoggerMaxText bytes).
void logger_log_text(logger_s* logger, int level, std::string_view text);

template <typename... Args>
void logger_log(logger_s* logger, int level, fmt::format_string<Args...> format, Args&&... args)
{
    if (!logger_enabled(logger, level))
        return;
    logger_log_text(logger, level, fmt::format(format, std::forward<Args>(args)...));
}

// The servers' own diagnostics: through `logger` when there is one, else on standard output.
void airplay_print(logger_s* logger, int level, std::string_view text);

} // namespace quorix::airplay
