// Virtual displays as private X servers: each display is an Xvfb child of this process, started
// at the first mode's size once settings are applied. The server chooses a free display number
// itself and writes it down a pipe once it accepts connections; the display is reported as added
// then. Its id is that X display number, so the screen capture opens it like any other display.
// Ending the child removes the display.
#include "platform/api/VirtualDisplayPlatform.h"

#include "platform/api/ScreenSource.h"

#include "base/Log.h"

#include <QStandardPaths>

#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace quorix::platform {

namespace {

constexpr auto kAppearLimit = std::chrono::seconds(15);

// Reads the display number the server writes (digits, then a line feed) from `fd`, until `until`
// or until cancelled; 0 when none came.
std::uint32_t readDisplayNumber(int fd, const std::atomic<bool>& cancelled, std::chrono::steady_clock::time_point until)
{
    QByteArray text;
    while (!cancelled.load() && std::chrono::steady_clock::now() < until) {
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR)
            return 0;
        if (ready <= 0)
            continue;
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            return 0; // the server ended before it was up
        text.append(buffer, n);
        if (text.contains('\n') || text.size() > 10)
            break;
    }
    bool ok = false;
    const uint number = text.trimmed().toUInt(&ok);
    return ok && number > 0 ? number : 0;
}

class XvfbPlatform;

class XvfbDisplay : public VirtualDisplay {
public:
    XvfbDisplay(std::shared_ptr<XvfbPlatform> platform, QString xvfb, VirtualDisplayDescriptor descriptor)
        : platform_(std::move(platform)), xvfb_(std::move(xvfb)), descriptor_(std::move(descriptor))
    {
    }
    ~XvfbDisplay() override;
    bool applySettings(const VirtualDisplaySettings& settings) override;

private:
    std::shared_ptr<XvfbPlatform> platform_;
    QString xvfb_;
    VirtualDisplayDescriptor descriptor_;
    pid_t child_ = -1;
    // The server's display number, once it has written it (read by the destructor).
    std::shared_ptr<std::atomic<std::uint32_t>> number_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::thread watcher_;
};

class XvfbPlatform : public VirtualDisplayPlatform, public std::enable_shared_from_this<XvfbPlatform> {
public:
    int registerReconfigurationCallback(ReconfigurationCallback callback) override
    {
        std::lock_guard lock(mutex_);
        callbacks_[++nextToken_] = std::move(callback);
        return nextToken_;
    }

    void unregisterReconfigurationCallback(int token) override
    {
        std::lock_guard lock(mutex_);
        callbacks_.erase(token);
    }

    std::unique_ptr<VirtualDisplay> createDisplay(const VirtualDisplayDescriptor& descriptor, QString* error) override
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            if (error)
                *error = QStringLiteral("Xvfb is not installed");
            return nullptr;
        }
        return std::make_unique<XvfbDisplay>(shared_from_this(), xvfb, descriptor);
    }

    QSizeF currentModeSize(std::uint32_t displayId) override
    {
        const QSize size = x11ScreenSourceProvider()->displaySize(displayId);
        return size.isEmpty() ? QSizeF() : QSizeF(size);
    }

    void report(const DisplayChange& change)
    {
        std::map<int, ReconfigurationCallback> callbacks;
        {
            std::lock_guard lock(mutex_);
            callbacks = callbacks_;
        }
        for (auto& [token, callback] : callbacks)
            callback(change);
    }

private:
    std::mutex mutex_;
    std::map<int, ReconfigurationCallback> callbacks_;
    int nextToken_ = 0;
};

bool XvfbDisplay::applySettings(const VirtualDisplaySettings& settings)
{
    if (settings.modes.empty() || child_ > 0)
        return false;
    const VirtualDisplayMode& mode = settings.modes.front();
    if (mode.width <= 0 || mode.height <= 0 || mode.width > descriptor_.maxPixels.width()
        || mode.height > descriptor_.maxPixels.height())
        return false;
    int numberPipe[2];
    if (::pipe2(numberPipe, O_CLOEXEC) != 0) {
        QX_LOGE("cannot make the virtual display's pipe: {}", strerror(errno));
        return false;
    }
    constexpr int kChildNumberFd = 3; // where the server writes its display number
    const QByteArray program = xvfb_.toLocal8Bit();
    const QByteArray screen = QStringLiteral("%1x%2x24").arg(mode.width).arg(mode.height).toLatin1();
    const QByteArray numberFd = QByteArray::number(kChildNumberFd);
    const char* argv[] = {program.constData(), "-displayfd", numberFd.constData(), "-screen", "0", screen.constData(),
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, numberPipe[1], kChildNumberFd); // the copy stays open across exec
    const int rc = posix_spawn(&child_, program.constData(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(numberPipe[1]);
    if (rc != 0) {
        QX_LOGE("cannot start {}: {}", xvfb_, strerror(rc));
        ::close(numberPipe[0]);
        child_ = -1;
        return false;
    }
    QX_LOGI("virtual display \"{}\" starting ({}x{})", descriptor_.name, mode.width, mode.height);
    // Reports the display once its server accepts connections (or gives up when it never does).
    watcher_ = std::thread([platform = platform_, cancelled = cancelled_, number = number_, fd = numberPipe[0],
                            name = descriptor_.name, vendor = descriptor_.vendorID, product = descriptor_.productID] {
        const std::uint32_t n = readDisplayNumber(fd, *cancelled, std::chrono::steady_clock::now() + kAppearLimit);
        ::close(fd);
        if (n == 0 || cancelled->load())
            return;
        number->store(n);
        QX_LOGI("virtual display \"{}\" starting as X display :{}", name, n);
        platform->report({n, DisplayAdd, vendor, product});
    });
    return true;
}

XvfbDisplay::~XvfbDisplay()
{
    cancelled_->store(true);
    if (watcher_.joinable())
        watcher_.join();
    if (child_ > 0) {
        kill(child_, SIGTERM);
        waitpid(child_, nullptr, 0);
        if (const std::uint32_t number = number_->load())
            platform_->report({number, DisplayRemove, descriptor_.vendorID, descriptor_.productID});
    }
}

} // namespace

std::shared_ptr<VirtualDisplayPlatform> xvfbVirtualDisplayPlatform()
{
    static const auto platform = std::make_shared<XvfbPlatform>();
    return platform;
}

} // namespace quorix::platform
