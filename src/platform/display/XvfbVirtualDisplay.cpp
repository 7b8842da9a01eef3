// Virtual displays as private X servers: each display is an Xvfb child of this process, started
// at the first mode's size once settings are applied and reported as added when its socket
// accepts connections. Its id is its X display number, so the screen capture opens it like any
// other display. Ending the child removes the display.
#include "display/VirtualDisplayPlatform.h"

#include "capture/ScreenSource.h"

#include "Log.h"

#include <QFile>
#include <QStandardPaths>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

// posix_spawn is handed this list further down, so the Xvfb child starts with the environment of
// this process.
extern char** environ;

namespace quorix::platform {

namespace {

// Display numbers tried for the private servers.
constexpr std::uint32_t kFirstDisplayNumber = 70;
// Both ends are tried, which gives 130 numbers (199 - 70 + 1). Display 0 lies outside the range,
// so 0 can stand for "no number".
constexpr std::uint32_t kLastDisplayNumber = 199;
constexpr auto kAppearLimit = std::chrono::seconds(15);

// Connects instead of looking for the socket file, because the file can be there before its server
// listens, or after the server has died.
bool socketAccepts(std::uint32_t number)
{
    const QByteArray path = QStringLiteral("/tmp/.X11-unix/X%1").arg(number).toLatin1();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The copy leaves out the last byte, which the initialiser set to zero, so the path is
    // terminated whatever its length.
    std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// Either trace is enough to count as in use, so a number whose lock file was left by a dead server
// is passed over too.
bool numberInUse(std::uint32_t number)
{
    return QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
        || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number));
}

class XvfbPlatform;

// One display and its child process. applySettings() starts the child and a watcher thread, and
// the destructor ends both. The settings can start a server once: while child_ is set, a second
// call is refused.
class XvfbDisplay : public VirtualDisplay {
public:
    XvfbDisplay(std::shared_ptr<XvfbPlatform> platform, QString xvfb, VirtualDisplayDescriptor descriptor)
        : platform_(std::move(platform)), xvfb_(std::move(xvfb)), descriptor_(std::move(descriptor))
    {
    }
    ~XvfbDisplay() override;
    bool applySettings(const VirtualDisplaySettings& settings) override;

private:
    // Shared, because the destructor still reports to the platform and hands the number back to
    // it.
    std::shared_ptr<XvfbPlatform> platform_;
    QString xvfb_;
    VirtualDisplayDescriptor descriptor_;
    // Above 0 only after a successful spawn, which is how applySettings() and the destructor tell
    // whether there is a server.
    pid_t child_ = -1;
    std::uint32_t number_ = 0;
    // The watcher holds its own reference to this flag and copies of the other values, so it never
    // reaches into the display object.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::thread watcher_;
};

// The mutex guards the callbacks and the claimed numbers, since reports come from watcher threads.
// createDisplay() uses shared_from_this(), so the platform has to be owned by a shared_ptr.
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
            // Copied so that the callbacks run without the mutex; a callback that registers or
            // unregisters another would otherwise deadlock.
            callbacks = callbacks_;
        }
        for (auto& [token, callback] : callbacks)
            callback(change);
    }

    // Claims a free display number; 0 when none is left.
    std::uint32_t claimNumber()
    {
        // Held over both the search and the claim. The claim covers the time before the new server
        // has made its own files: with 70 just claimed, the next caller gets 71 even if nothing of
        // server 70 is on disk yet.
        std::lock_guard lock(mutex_);
        for (std::uint32_t n = kFirstDisplayNumber; n <= kLastDisplayNumber; ++n) {
            if (!claimed_.count(n) && !numberInUse(n)) {
                claimed_.insert({n, true});
                return n;
            }
        }
        return 0;
    }
    void releaseNumber(std::uint32_t n)
    {
        std::lock_guard lock(mutex_);
        claimed_.erase(n);
    }

private:
    std::mutex mutex_;
    std::map<int, ReconfigurationCallback> callbacks_;
    std::map<std::uint32_t, bool> claimed_;
    int nextToken_ = 0;
};

bool XvfbDisplay::applySettings(const VirtualDisplaySettings& settings)
{
    if (settings.modes.empty() || child_ > 0)
        return false;
    const VirtualDisplayMode& mode = settings.modes.front();
    // Each side is checked on its own: with maxPixels of 1920x1080, a mode of 1080x1920 is refused
    // for its height.
    if (mode.width <= 0 || mode.height <= 0 || mode.width > descriptor_.maxPixels.width()
        || mode.height > descriptor_.maxPixels.height())
        return false;
    number_ = platform_->claimNumber();
    if (number_ == 0)
        return false;
    // argv only points into these three byte arrays, so they have to live until posix_spawn has
    // returned.
    const QByteArray program = xvfb_.toLocal8Bit();
    const QByteArray display = QStringLiteral(":%1").arg(number_).toLatin1();
    const QByteArray screen = QStringLiteral("%1x%2x24").arg(mode.width).arg(mode.height).toLatin1();
    // The screen argument reads "1920x1080x24" for a 1920 by 1080 mode at 24 bits of depth. With
    // -noreset the server does not reset when its last client leaves, as the probe in
    // socketAccepts() does right after connecting.
    const char* argv[] = {program.constData(), display.constData(), "-screen", "0", screen.constData(),
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&child_, program.constData(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message uses rc and not errno. The claim
    // is undone here, so that a later call can try again.
    if (rc != 0) {
        QX_LOGE("cannot start {}: {}", xvfb_, strerror(rc));
        child_ = -1;
        platform_->releaseNumber(number_);
        number_ = 0;
        return false;
    }
    QX_LOGI("virtual display \"{}\" starting as X display :{} ({}x{})", descriptor_.name, number_, mode.width, mode.height);
    // Reports the display once its server accepts connections (or gives up when it never does).
    watcher_ = std::thread([platform = platform_, cancelled = cancelled_, number = number_, pid = child_,
                            vendor = descriptor_.vendorID, product = descriptor_.productID] {
        const auto until = std::chrono::steady_clock::now() + kAppearLimit;
        while (!cancelled->load() && std::chrono::steady_clock::now() < until) {
            // Without this check, a server that fails at once would be polled for the full 15
            // seconds.
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return; // the server ended before it was up
            if (socketAccepts(number)) {
                // The callbacks run on this watcher thread, not on the one that called
                // applySettings().
                platform->report({number, DisplayAdd, vendor, product});
                return;
            }
            // The pause also bounds how long the destructor waits for a watcher that is between
            // two probes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // True says only that the server was started; the display can be used from the DisplayAdd
    // report on.
    return true;
}

XvfbDisplay::~XvfbDisplay()
{
    // The watcher is stopped and joined before the child is ended, so no add report can follow the
    // remove report.
    cancelled_->store(true);
    if (watcher_.joinable())
        watcher_.join();
    if (child_ > 0) {
        kill(child_, SIGTERM);
        // Waits for the server to exit, so that the number is given back only after the server has
        // gone.
        waitpid(child_, nullptr, 0);
        platform_->report({number_, DisplayRemove, descriptor_.vendorID, descriptor_.productID});
        platform_->releaseNumber(number_);
    }
}

} // namespace

std::shared_ptr<VirtualDisplayPlatform> xvfbVirtualDisplayPlatform()
{
    // One platform for the whole process, so that all displays draw from the same set of claimed
    // numbers.
    static const auto platform = std::make_shared<XvfbPlatform>();
    return platform;
}

} // namespace quorix::platform
