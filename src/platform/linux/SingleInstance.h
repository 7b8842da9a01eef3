#pragma once
// One running client per user: a lock file next to the settings. The lock holds the process id,
// so a lock left by a crashed client is taken over.
#include <QString>

#include <memory>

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

} // namespace quorix::platform
