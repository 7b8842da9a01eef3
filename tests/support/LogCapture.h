#pragma once
// The log lines written while a capture lives, for tests that check what the client logged.
#include "base/Log.h"

#include <spdlog/sinks/base_sink.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace quorix::test {

class CapturedLog : public spdlog::sinks::base_sink<std::mutex> {
public:
    QStringList lines() const
    {
        log::flush(); // lines other than errors are written by the log's own thread
        std::lock_guard lock(linesMutex_);
        return lines_;
    }
    bool contains(const QString& text) const
    {
        for (const QString& l : lines())
            if (l.contains(text))
                return true;
        return false;
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& l : lines())
            n += l.contains(text) ? 1 : 0;
        return n;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        std::lock_guard lock(linesMutex_);
        lines_ << QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size()));
    }
    void flush_() override {}

private:
    mutable std::mutex linesMutex_;
    QStringList lines_;
};

// Captures the log lines written while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<CapturedLog>()) { log::addSink(sink_); }
    ~LogCapture() { log::removeSink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const CapturedLog& operator*() const { return *sink_; }
    const CapturedLog* operator->() const { return sink_.get(); }

private:
    std::shared_ptr<CapturedLog> sink_;
};

} // namespace quorix::test
