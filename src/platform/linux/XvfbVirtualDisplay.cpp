// Virtual displays as private X servers: each display is an Xvfb child of this process, started
// at the first mode's size once settings are applied. The server chooses a free display number
// itself and writes it down a pipe once it accepts connections; the display is reported as added
// then. Its id is that X display number, so the screen capture opens it like any other display.
// Ending the child removes the display.
//
// The server ends with this process: it gets SIGTERM when the thread that started it ends, and that
// thread (the "X server starter") lives as long as the process. Each running server is written in
// the cast record, so that the next start ends one a crash left behind.
//
// Only the user gets in: each server reads a cookie from an authority file of its own in the runtime
// folder (0600), and this process's own connections to the display hand that cookie over
// (x11Connect). The file goes with the server; one a crash left behind goes with the record.
#include "platform/api/VirtualDisplayPlatform.h"

#include "platform/api/CastRecord.h"
#include "platform/api/ScreenSource.h"
#include "platform/linux/X11Authority.h"

#include "base/Dispatch.h"
#include "base/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include <optional>
#include <vector>
#include <mutex>
#include <thread>

extern char** environ;

namespace quorix::platform {

namespace {

constexpr auto kAppearLimit = std::chrono::seconds(15);

// Reads the display number the server writes (digits, then a line feed) from `fd`, until `until`
// or until cancelled; none when none came.
std::optional<std::uint32_t> readDisplayNumber(int fd, const std::atomic<bool>& cancelled,
                                               std::chrono::steady_clock::time_point until)
{
    QByteArray text;
    while (!cancelled.load() && std::chrono::steady_clock::now() < until) {
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            return std::nullopt; // the server ended before it was up
        text.append(buffer, n);
        if (text.contains('\n') || text.size() > 10)
            break;
    }
    bool ok = false;
    const uint number = text.trimmed().toUInt(&ok);
    return ok ? std::optional<std::uint32_t>(number) : std::nullopt;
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
            if (numberFd == 3)
                ::fcntl(3, F_SETFD, 0); // already in place: only close-on-exec to clear
            else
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
    // Starts a server with `argv`; its pid with the read end of the pipe it writes its display number
    // to in `numberFd`, or -1 (logged).
    pid_t launch(const std::vector<QByteArray>& argv, int* numberFd);
    // Waits for the server's display number; starts it again when it took :0 (see below).
    void watch(std::vector<QByteArray> argv, int numberFd);
    void dropAuthority(); // removes the authority file and its line in the record
    std::shared_ptr<XvfbPlatform> platform_;
    QString xvfb_;
    VirtualDisplayDescriptor descriptor_;
    std::atomic<pid_t> child_ {-1}; // set by the watcher while it runs, read once it has ended
    // The server's display number, once it has written it (read by the destructor).
    std::shared_ptr<std::atomic<std::uint32_t>> number_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<X11AuthorityFile> authority_;
    std::thread watcher_;
};

// Where the servers' authority files go: the cast record's folder, else the temporary folder.
QString authorityFolder()
{
    const QString record = CastRecord::defaultPath();
    return record.isEmpty() ? QDir::tempPath() : QFileInfo(record).absolutePath();
}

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
    QString authorityError;
    authority_ = X11AuthorityFile::create(authorityFolder(), &authorityError);
    if (!authority_) {
        QX_LOGE("virtual display not started: {}", authorityError);
        return false;
    }
    CastRecord().noteAuthorityFile(authority_->path());
    const QByteArray screen = QStringLiteral("%1x%2x24").arg(mode.width).arg(mode.height).toLatin1();
    std::vector<QByteArray> argv{xvfb_.toLocal8Bit(), "-displayfd", "3", "-auth", QFile::encodeName(authority_->path()),
                                 "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    int numberFd = -1;
    child_ = launch(argv, &numberFd);
    if (child_ < 0) {
        dropAuthority();
        return false;
    }
    QX_LOGI("virtual display \"{}\" starting ({}x{})", descriptor_.name, mode.width, mode.height);
    // Reports the display once its server accepts connections (or gives up when it never does).
    watcher_ = std::thread([this, argv = std::move(argv), numberFd] { watch(argv, numberFd); });
    return true;
}

pid_t XvfbDisplay::launch(const std::vector<QByteArray>& argv, int* numberFd)
{
    int numberPipe[2];
    if (::pipe2(numberPipe, O_CLOEXEC) != 0) {
        QX_LOGE("cannot make the virtual display's pipe: {}", strerror(errno));
        return -1;
    }
    int rc = 0;
    const pid_t child = startServer(argv, numberPipe[1], &rc); // the server writes to its descriptor 3
    ::close(numberPipe[1]);
    if (child < 0) {
        QX_LOGE("cannot start {}: {}", xvfb_, strerror(rc));
        ::close(numberPipe[0]);
        return -1;
    }
    *numberFd = numberPipe[0];
    return child;
}

void XvfbDisplay::watch(std::vector<QByteArray> argv, int numberFd)
{
    const auto until = std::chrono::steady_clock::now() + kAppearLimit;
    std::optional<std::uint32_t> n = readDisplayNumber(numberFd, *cancelled_, until);
    ::close(numberFd);
    if (n == 0u && !cancelled_->load()) {
        // Display 0 stands for "none" wherever displays are named by number, and a server takes the
        // first free number: while this one holds :0 another one starts (and takes another number),
        // then this one ends.
        const pid_t first = child_;
        int secondFd = -1;
        const pid_t second = launch(argv, &secondFd);
        n = std::nullopt;
        if (second > 0) {
            n = readDisplayNumber(secondFd, *cancelled_, until);
            ::close(secondFd);
        }
        ::kill(first, SIGTERM);
        ::waitpid(first, nullptr, 0);
        child_ = second;
        QX_LOGI("virtual display \"{}\": its first server took X display :0; started another", descriptor_.name);
    }
    if (!n || *n == 0 || cancelled_->load())
        return;
    if (const auto server = CastRecord::describe(child_, *n))
        CastRecord().noteXServer(*server);
    x11RememberCookie(*n, authority_->cookie());
    number_->store(*n);
    QX_LOGI("virtual display \"{}\" starting as X display :{}", descriptor_.name, *n);
    platform_->report({*n, DisplayAdd, descriptor_.vendorID, descriptor_.productID});
}

XvfbDisplay::~XvfbDisplay()
{
    cancelled_->store(true);
    if (watcher_.joinable())
        watcher_.join();
    if (const pid_t child = child_; child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        CastRecord().forgetXServer(child);
        if (const std::uint32_t number = number_->load()) {
            x11ForgetCookie(number);
            platform_->report({number, DisplayRemove, descriptor_.vendorID, descriptor_.productID});
        }
    }
    dropAuthority();
}

void XvfbDisplay::dropAuthority()
{
    if (!authority_)
        return;
    const QString path = authority_->path();
    authority_.reset(); // removes the file
    CastRecord().forgetAuthorityFile(path);
}

} // namespace

std::shared_ptr<VirtualDisplayPlatform> xvfbVirtualDisplayPlatform()
{
    static const auto platform = std::make_shared<XvfbPlatform>();
    return platform;
}

} // namespace quorix::platform
