/*
 * Hands camera pictures to other processes of the same user over a unix socket. run() binds the
 * socket and starts the service thread, whose serve() loop accepts peers, reads their messages and
 * removes the dead ones. Sending happens on the caller's thread: sendPixelBuffer() copies the
 * picture once into shared memory and passes its descriptor to every peer that has sent the
 * connect message. The two threads meet in peers_ and in the peers' flags, guarded by peersLock_;
 * no send or poll is made while it is held.
 */
#include "camera/QXDALMachServer.h"

#include "base/Log.h"
#include "camera/DalMessages.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace quorix::camera {
namespace {

constexpr char kServiceName[] = "com.cast.virtualCam.server";

void logLevel(int level, const std::string& text)
{
    QX_LOGI("cast-virtualCam-data-transmit(level): {} {}", level, text);
}

// A sealed shared-memory copy of the picture's rows; -1 when it cannot be made.
int makeSharedPicture(const platform::CameraPicture& picture)
{
    // The product is made in qsizetype, not int. A 1920x1080 picture with a stride of 7680 needs
    // 7680 * 1080 = 8294400 bytes; a buffer shorter than that is refused, as the copy below would
    // read past its end.
    const qsizetype bytes = qsizetype(picture.stride) * picture.height;
    if (bytes <= 0 || picture.bgra.size() < bytes)
        return -1;
    const int fd = ::memfd_create("quorix-camera-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    if (::ftruncate(fd, bytes) != 0) {
        ::close(fd);
        return -1;
    }
    void* map = ::mmap(nullptr, bytes, PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    // The mapping must go before the seals: the kernel refuses F_SEAL_WRITE while a writable
    // shared mapping exists. F_SEAL_SEAL then fixes the set, so a client can neither resize nor
    // rewrite the picture.
    std::memcpy(map, picture.bgra.constData(), bytes);
    ::munmap(map, bytes);
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

// Sends all bytes (and the descriptor with the first of them) within `limitMs`.
bool sendWithin(int socket, const QByteArray& bytes, int fd, int limitMs)
{
    qsizetype sent = 0;
    bool fdSent = fd < 0;
    while (sent < bytes.size()) {
        pollfd p{socket, POLLOUT, 0};
        if (::poll(&p, 1, limitMs) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            return false;
        msghdr msg{};
        // Resumes at the first unsent byte: if 20 of a frame's 36 bytes went out, the next round
        // sends 16 from offset 20 and, with fdSent set, no second copy of the descriptor.
        iovec iov{const_cast<char*>(bytes.constData() + sent), size_t(bytes.size() - sent)};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (!fdSent) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
        }
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        fdSent = true;
        sent += n;
    }
    return true;
}

} // namespace

// One accepted connection, closed when its last shared_ptr goes. A sender holding a copy thus
// keeps the descriptor number from being closed and reused under it. client and dead are touched
// under peersLock_; reader belongs to the service thread.
struct QXDALMachServer::Peer {
    int fd = -1;
    bool client = false; // sent the connect message
    bool dead = false;
    dal::MessageReader reader;
    ~Peer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString QXDALMachServer::defaultFolder()
{
    QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        runtime = QDir::tempPath() + QStringLiteral("/quorix-") + QString::number(::getuid());
    return runtime + QStringLiteral("/quorix-virtual-camera");
}

QXDALMachServer::QXDALMachServer(QString folder) : folder_(std::move(folder))
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

QXDALMachServer::~QXDALMachServer()
{
    // The flag goes up before the byte is written, so the woken thread sees it and leaves serve().
    // The join has to come before the descriptors are closed, since that thread still polls them.
    ending_ = true;
    if (wake_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    }
    if (thread_.joinable())
        thread_.join();
    logLevel(400, "tearing down MachServer");
    const int fd = listenFd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
    {
        std::lock_guard lock(peersLock_);
        peers_.clear();
    }
    for (int f : wake_)
        if (f >= 0)
            ::close(f);
}

QString QXDALMachServer::socketPath() const { return folder_ + QLatin1Char('/') + QLatin1String(kServiceName); }

void QXDALMachServer::run()
{
    if (listenFd_.load() >= 0) {
        logLevel(400, "mach server already running!");
        return;
    }
    QDir().mkpath(folder_);
    ::chmod(QFile::encodeName(folder_).constData(), 0700);
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing zero, which the zeroed structure supplies: with
    // Linux's 108-byte sun_path, 107 bytes still fit.
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        logLevel(100, "Unable to open mach server port.");
        return;
    }
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        logLevel(100, "Unable to open mach server port.");
        return;
    }
    ::unlink(path.constData()); // a socket file left by an earlier run of this user
    // 0777 & ~0177 = 0600, so the socket file never exists with a wider mode. The mask belongs to
    // the whole process and is put back right after bind().
    const mode_t old = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        logLevel(100, "Unable to open mach server port.");
        return;
    }
    // Stored before the thread starts, because serve() polls it from its first round.
    listenFd_ = fd;
    thread_ = std::thread([this] { serve(); });
    logLevel(400, "mach server running!");
}

void QXDALMachServer::serve()
{
    while (!ending_.load()) {
        // Polling works on a copy, so the lock is free while it waits. A peer accepted in this
        // round is not in the copy and gets its first poll in the next.
        std::vector<std::shared_ptr<Peer>> peers;
        {
            std::lock_guard lock(peersLock_);
            peers = peers_;
        }
        std::vector<pollfd> fds;
        fds.push_back({listenFd_.load(), POLLIN, 0});
        // If the pipe could not be made this is -1, which poll() skips; the one-second limit below
        // then bounds how long an ending goes unnoticed.
        fds.push_back({wake_[0], POLLIN, 0});
        for (const auto& p : peers)
            fds.push_back({p->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        if (ending_.load())
            break;
        if (fds[0].revents & POLLIN)
            acceptPeer();
        // Peer i sits at fds[i + 2], after the listener and the pipe. Any event leads to a read,
        // because a hang-up or error shows itself there as a result of 0 or less.
        for (size_t i = 0; i < peers.size(); ++i)
            if (fds[i + 2].revents)
                readPeer(peers[i]);
        std::lock_guard lock(peersLock_);
        std::erase_if(peers_, [](const std::shared_ptr<Peer>& p) { return p->dead; });
    }
}

void QXDALMachServer::acceptPeer()
{
    const int fd = ::accept4(listenFd_.load(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::getuid()) {
        logLevel(100, "refused a peer of another user (uid " + std::to_string(cred.uid) + ")");
        ::close(fd);
        return;
    }
    std::lock_guard lock(peersLock_);
    if (int(peers_.size()) >= kMaxConnections) {
        logLevel(100, "too many peers, one refused");
        ::close(fd);
        return;
    }
    auto peer = std::make_shared<Peer>();
    peer->fd = fd;
    peers_.push_back(std::move(peer));
}

void QXDALMachServer::readPeer(const std::shared_ptr<Peer>& peer)
{
    char buffer[256];
    const ssize_t n = ::recv(peer->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        std::lock_guard lock(peersLock_);
        peer->dead = true;
        return;
    }
    bool ok = peer->reader.append(QByteArrayView(buffer, n));
    while (ok) {
        const auto message = peer->reader.next();
        if (!message)
            break;
        if (message->id == dal::kConnect) {
            std::lock_guard lock(peersLock_);
            peer->client = true;
            logLevel(400, "mach server received connect message from port " + std::to_string(peer->fd) + "!");
        } else {
            logLevel(100, "Unexpected mach message ID " + std::to_string(message->id));
        }
    }
    // ok holds only what append() said, so the reader is asked again after the loop has taken
    // messages out.
    if (!ok || peer->reader.isBroken()) {
        logLevel(100, "a peer sent a broken message, dropping it");
        std::lock_guard lock(peersLock_);
        peer->dead = true;
    }
}

size_t QXDALMachServer::clientCount() const
{
    std::lock_guard lock(peersLock_);
    return std::count_if(peers_.begin(), peers_.end(), [](const auto& p) { return p->client && !p->dead; });
}

void QXDALMachServer::sendMessageToClients(const QByteArray& message, int fd)
{
    // Collected under the lock and sent without it, so a slow client does not hold up the service
    // thread.
    std::vector<std::shared_ptr<Peer>> clients;
    {
        std::lock_guard lock(peersLock_);
        for (const auto& p : peers_)
            if (p->client && !p->dead)
                clients.push_back(p);
    }
    for (const auto& client : clients) {
        if (!sendWithin(client->fd, message, fd, kSendLimitMs)) {
            logLevel(400, "failed to send message to " + std::to_string(client->fd) + ", removing it from the clients!");
            // Part of the message may already be out, and anything sent after it would be read as
            // its tail, so the client is given up. It is only marked here, as serve() does the
            // erasing.
            std::lock_guard lock(peersLock_);
            client->dead = true;
            client->client = false;
        }
    }
}

void QXDALMachServer::sendPixelBuffer(const platform::CameraPicture& picture, uint64_t timestamp, uint32_t fpsNumerator,
                                      uint32_t fpsDenominator)
{
    if (clientCount() == 0)
        return; // no shared-memory work for nobody
    const int fd = makeSharedPicture(picture);
    if (fd < 0) {
        logLevel(100, "unable to access IOSurface associated with CVPixelBuffer");
        return;
    }
    dal::FrameInfo info{uint32_t(picture.width), uint32_t(picture.height), uint32_t(picture.stride), timestamp,
                        fpsNumerator, fpsDenominator};
    sendMessageToClients(dal::encodeFrame(info), fd);
    ::close(fd); // the clients hold their own descriptors
}

// Tells the clients to stop but keeps the service and its connections, so a later
// sendPixelBuffer() reaches the same clients.
void QXDALMachServer::stop()
{
    logLevel(400, "sending stop message to " + std::to_string(clientCount()) + " clients");
    sendMessageToClients(dal::encode(dal::kStop), -1);
}

} // namespace quorix::camera
