/*
 * Lets one process hold a lock file and lets later ones reach it. The holder listens on a local
 * socket whose path is derived from the lock's; another process calls askToShow with the same
 * socket path, sends one line and waits for "ok". The holder checks the peer's user, parses the
 * line, answers and then calls onShow_. The lock must be taken before listen, which removes
 * whatever socket stands at the path. Serving peers needs a running event loop.
 */
#include "platform/linux/SingleInstance.h"

#include "base/AppPaths.h"
#include "base/Log.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace quorix::platform {

SingleInstanceLock::SingleInstanceLock()
    : SingleInstanceLock(paths::ensure(paths::configDir()) + QStringLiteral("/Quorix.lock"))
{
}

SingleInstanceLock::SingleInstanceLock(QString lockPath)
    : path_(std::move(lockPath))
    , lock_(std::make_unique<QLockFile>(path_))
{
    lock_->setStaleLockTime(0); // stale only when its process is gone
}

SingleInstanceLock::~SingleInstanceLock() = default;

// A lock already held counts as success without asking QLockFile again, which does not allow
// locking twice; the 0 means no waiting.
bool SingleInstanceLock::tryLock()
{
    return lock_->isLocked() || lock_->tryLock(0);
}

bool SingleInstanceLock::isLocked() const
{
    return lock_->isLocked();
}

// The error is that of the last attempt, so this can be true only after tryLock has failed.
bool SingleInstanceLock::heldByAnotherProcess() const
{
    return !lock_->isLocked() && lock_->error() == QLockFile::LockFailedError;
}

qint64 SingleInstanceLock::holderProcessId() const
{
    qint64 pid = 0;
    return lock_->getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

// ---- the channel ----------------------------------------------------------------------------------

namespace {

// A token as launchers make them: printable ASCII without blanks.
bool isToken(const QByteArray& token)
{
    // Bytes above 127 fail either way: as signed char they are negative and so below the blank, as
    // unsigned they are above '~'. An empty token passes.
    for (char c : token)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

bool samePeerUser(const QLocalSocket& socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

// A plain "show" gives an empty token, which is not the nullopt of a refused line. "show abc"
// gives "abc"; "show " with nothing after it is refused.
std::optional<QByteArray> InstanceChannel::parseRequest(const QByteArray& line)
{
    if (line == "show")
        return QByteArray();
    if (line.size() > 5 && line.size() < kMaxRequest && line.startsWith("show ") && isToken(line.mid(5)))
        return line.mid(5);
    return std::nullopt;
}

QString InstanceChannel::socketPathFor(const QString& lockPath)
{
    const QString runtime = paths::runtimeDir();
    if (runtime.isEmpty())
        return lockPath + QStringLiteral(".socket");
    // Named after the lock, so that clients with settings of their own (another XDG_CONFIG_HOME)
    // keep apart.
    const QByteArray digest = QCryptographicHash::hash(lockPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return paths::ensurePrivate(runtime) + QStringLiteral("/instance-") + QString::fromLatin1(digest)
        + QStringLiteral(".socket");
}

bool InstanceChannel::askToShow(const QString& socketPath, const QString& activationToken, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray token = activationToken.toLatin1();
    // The longest token, kMaxRequest - 8 bytes, makes a line of kMaxRequest - 3 with "show "
    // before it, which parseRequest still accepts as below kMaxRequest.
    if (!activationToken.isEmpty() && (!isToken(token) || token.size() > kMaxRequest - 8))
        return fail(QStringLiteral("the activation token is not one a launcher makes"));
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kPeerTimeoutMs))
        return fail(socket.errorString());
    socket.write(token.isEmpty() ? QByteArray("show\n") : "show " + token + '\n');
    if (!socket.waitForBytesWritten(kPeerTimeoutMs))
        return fail(socket.errorString());
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(kPeerTimeoutMs))
        answer += socket.read(16);
    if (answer != "ok\n")
        return fail(answer.isEmpty() ? QStringLiteral("no answer") : QStringLiteral("an unexpected answer"));
    return true;
}

InstanceChannel::InstanceChannel() = default;
InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listen(const QString& socketPath, std::function<void(const QString&)> onShow, QString* error)
{
    onShow_ = std::move(onShow);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath); // an earlier run's, since the lock is ours
    if (!server_->listen(socketPath)) {
        if (error)
            *error = server_->errorString();
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (peers_ >= kMaxPeers || !samePeerUser(*socket)) {
                QX_LOGW("instance channel: {} turned away", peers_ >= kMaxPeers ? "a peer beyond the limit" : "a peer of another user");
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++peers_;
            // The count falls when the socket object is destroyed, not at the disconnect. Peers
            // turned away above never get here, so they do not lower it.
            QObject::connect(socket, &QObject::destroyed, server_.get(), [this] { --peers_; });
            // This is the peer's time in all, even if it keeps sending; with the socket as
            // context, the timer lapses when the socket is deleted first.
            QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequest) {
                        QX_LOGW("instance channel: a request longer than {} bytes dropped", kMaxRequest);
                        socket->abort();
                    }
                    return;
                }
                // The extra byte is for the newline. A longer line is cut here and so lacks its
                // newline, which tells it from a whole one.
                const QByteArray raw = socket->readLine(kMaxRequest + 1);
                if (!raw.endsWith('\n')) {
                    QX_LOGW("instance channel: a request longer than {} bytes dropped", kMaxRequest);
                    socket->abort();
                    return;
                }
                const std::optional<QByteArray> token = parseRequest(raw.chopped(1));
                if (!token) {
                    QX_LOGW("instance channel: a request other than show dropped");
                    socket->abort();
                    return;
                }
                // Pending bytes are still sent before the socket closes. The answer precedes the
                // callback, so "ok" means the request was accepted, not that onShow_ has run.
                socket->write("ok\n");
                socket->disconnectFromServer();
                if (onShow_)
                    onShow_(QString::fromLatin1(*token));
            });
        }
    });
    return true;
}

} // namespace quorix::platform
