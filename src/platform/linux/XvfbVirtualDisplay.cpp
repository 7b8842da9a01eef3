// Virtual displays as private X servers: each display is an Xvfb child of this process, started
// at the first mode's size once settings are applied. The server chooses a free display number
// itself and writes it down a pipe once it accepts connections; the display is reported as added
// then. Its id is that X display number, so the screen capture opens it like any other display.
// Ending the child removes the display.
//
// The server ends with this process: it gets SIGTERM when the thread that started it ends, and that
// thread (the "X server starter") lives as long as the process. Each running server is written in
// the cast record, so that the next start ends one a crash left behind.
#include "platform/api/VirtualDisplayPlatform.h"

#include "platform/api/CastRecord.h"
#include "platform/api/ScreenSource.h"

#include "base/Dispatch.h"
#include "base/Log.h"

#include <QStandardPaths>

#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <map>
#include <vector>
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

// Starts `argv[0]` with `numberFd` as its descriptor 3 and stdout and stderr on /dev/null, on a
// thread that lasts as long as the process (the child's parent-death signal follows the thread
// that forked it). The child's pid, or -1 with errno's value in `error`.
pid_t startServer(const std::vector<QByteArray>& argv, int numberFd, int* error)
{
    static SerialQueue* starter = new SerialQueue(QStringLiteral("com.quorix.QuorixPub.xServerStarter")); // never ends
    pid_t child = -1;
    starter->sync([&] {
        std::vector<char*> args;
        for (const QByteArray& a : argv)
            args.push_back(const_cast<char*>(a.constData()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        child = ::fork();
        if (child == 0) {
            // Only async-signal-safe calls from here to exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::dup2(numberFd, 3); // dup2 clears close-on-exec on the copy
            ::execve(args[0], args.data(), environ);
            ::_exit(127);
        }
        *error = child < 0 ? errno : 0;
    });
    return child;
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
    const std::vector<QByteArray> argv{program, "-displayfd", numberFd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    int rc = 0;
    child_ = startServer(argv, numberPipe[1], &rc);
    ::close(numberPipe[1]);
    if (child_ < 0) {
        QX_LOGE("cannot start {}: {}", xvfb_, strerror(rc));
        ::close(numberPipe[0]);
        child_ = -1;
        return false;
    }
    QX_LOGI("virtual display \"{}\" starting ({}x{})", descriptor_.name, mode.width, mode.height);
    // Reports the display once its server accepts connections (or gives up when it never does).
    watcher_ = std::thread([platform = platform_, cancelled = cancelled_, number = number_, fd = numberPipe[0],
                            name = descriptor_.name, vendor = descriptor_.vendorID, product = descriptor_.productID,
                            child = child_] {
        const std::uint32_t n = readDisplayNumber(fd, *cancelled, std::chrono::steady_clock::now() + kAppearLimit);
        ::close(fd);
        if (n == 0 || cancelled->load())
            return;
        if (const auto server = CastRecord::describe(child, n))
            CastRecord().noteXServer(*server);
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
        CastRecord().forgetXServer(child_);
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
