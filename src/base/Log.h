#pragma once
// The client's leveled logging. Every line carries the source file, function and line of its
// call. One process-wide level mask decides what is formatted at all.
//
//   QX_LOGI("system memsize: {:.1f} GB", gib);
//   QX_LOGE("zemo, socket error {}", code);
//
// Formatting is fmt's (locale-independent: numbers always use '.'). QString and QByteArray
// arguments format as UTF-8 text.
#include <QByteArray>
#include <QString>

#include <spdlog/fmt/fmt.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <string_view>

template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const QString& s, Ctx& ctx) const
    {
        const QByteArray u = s.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(u.constData(), size_t(u.size())), ctx);
    }
};

template <>
struct fmt::formatter<QByteArray> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const QByteArray& b, Ctx& ctx) const
    {
        return fmt::formatter<std::string_view>::format(std::string_view(b.constData(), size_t(b.size())), ctx);
    }
};

namespace quorix::log {

enum class Level : int { Error = 1, Warning = 2, Info = 4, Debug = 8, Verbose = 16 };

// The process-wide mask; 15 (error, warning, information, debug) unless changed.
int levelMask();
void setLevelMask(int mask);
inline bool enabled(Level level) { return (levelMask() & int(level)) != 0; }

void write(Level level, const char* file, const char* function, int line, std::string_view message);

// Adds a sink that receives every line (the file logger is one; tests add their own).
void addSink(std::shared_ptr<spdlog::sinks::sink> sink);
void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void flush();

// Text for the console (stderr), not the log files: the "written to the console" messages.
void console(std::string_view message);

} // namespace quorix::log

#define QX_LOG_AT(level, ...)                                                                       \
    do {                                                                                           \
        if (::quorix::log::enabled(level))                                                         \
            ::quorix::log::write(level, __FILE__, __func__, __LINE__, ::fmt::format(__VA_ARGS__)); \
    } while (0)

#define QX_LOGE(...) QX_LOG_AT(::quorix::log::Level::Error, __VA_ARGS__)
#define QX_LOGW(...) QX_LOG_AT(::quorix::log::Level::Warning, __VA_ARGS__)
#define QX_LOGI(...) QX_LOG_AT(::quorix::log::Level::Info, __VA_ARGS__)
#define QX_LOGD(...) QX_LOG_AT(::quorix::log::Level::Debug, __VA_ARGS__)
#define QX_LOGV(...) QX_LOG_AT(::quorix::log::Level::Verbose, __VA_ARGS__)
#define QX_CONSOLE(...) ::quorix::log::console(::fmt::format(__VA_ARGS__))
