#pragma once
// Keeping the computer awake while the client runs: a logind inhibitor lock ("idle:sleep",
// mode "block") held for as long as the activity object lives. Where there is no logind (no
// system bus, or no login1 service) no activity is held and nothing else changes.
#include <QString>

#include <memory>

class QDBusConnection;

namespace quorix::platform {

class KeepAwakeActivity {
public:
    ~KeepAwakeActivity();
    KeepAwakeActivity(const KeepAwakeActivity&) = delete;
    KeepAwakeActivity& operator=(const KeepAwakeActivity&) = delete;

    // Begins the activity with the given reason on the system bus (or `bus`); null when logind
    // is not there or refuses.
    static std::unique_ptr<KeepAwakeActivity> begin(const QString& reason);
    static std::unique_ptr<KeepAwakeActivity> begin(const QString& reason, QDBusConnection bus);

    // Takes over an inhibitor's descriptor, closed when the activity ends (tests hand in their own).
    static std::unique_ptr<KeepAwakeActivity> adopt(int fd)
    {
        return std::unique_ptr<KeepAwakeActivity>(new KeepAwakeActivity(fd));
    }

    int fileDescriptor() const { return fd_; }

private:
    explicit KeepAwakeActivity(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace quorix::platform
