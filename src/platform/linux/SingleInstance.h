#pragma once
// One running client per user: a lock file next to the settings. The lock holds the process id,
// so a lock left by a crashed client is taken over.
//
// The client that holds the lock also listens on a local socket of the user's own (in
// $XDG_RUNTIME_DIR, or beside the lock where that is unset; mode 0600, and a peer of another user is
// turned away), on which a later start asks it to show its window, handing over the launcher's
// activation token. One request is one line: "show" or "show <token>"; the answer is "ok".
#include <QString>

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;

namespace quorix::platform {

class SingleInstanceLock {
public:
    // The lock for this user's client: paths::configDir()/Quorix.lock.
    SingleInstanceLock();
    explicit SingleInstanceLock(QString lockPath);
    ~SingleInstanceLock();

    // True when this process now holds the lock (or already did); false when another live
    // process holds it.
    bool tryLock();
    bool isLocked() const;
    // After a failed tryLock: true when another live process holds the lock, false when the lock
    // could not be made at all (an unwritable folder), which says nothing about other instances.
    bool heldByAnotherProcess() const;
    // The process id written in the lock by its holder (0 when unknown).
    qint64 holderProcessId() const;
    const QString& path() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

class InstanceChannel {
public:
    // The longest request line taken, and the most requests served at once.
    static constexpr int kMaxRequest = 1024;
    static constexpr int kMaxPeers = 4;
    // How long a peer has to send its line, and a later start waits for the answer.
    static constexpr int kPeerTimeoutMs = 2000;

    // The socket that belongs to the lock at `lockPath`.
    static QString socketPathFor(const QString& lockPath);
    // One request line without its line end: the activation token ("" when none), or nothing when
    // the line is not a request to show.
    static std::optional<QByteArray> parseRequest(const QByteArray& line);
    // Taken by a later start: asks the client listening at `socketPath` to show its window. True
    // once it answered; false with the reason otherwise.
    static bool askToShow(const QString& socketPath, const QString& activationToken, QString* error = nullptr);

    InstanceChannel();
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Listens at `socketPath` (a file left there by an earlier run is replaced: the caller holds
    // the lock). `onShow` runs on the calling thread's event loop with the token, possibly empty.
    bool listen(const QString& socketPath, std::function<void(const QString& token)> onShow, QString* error = nullptr);

private:
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QString&)> onShow_;
    int peers_ = 0;
};

} // namespace quorix::platform
