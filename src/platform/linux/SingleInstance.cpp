#include "platform/linux/SingleInstance.h"

#include "base/AppPaths.h"

#include <QLockFile>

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

bool SingleInstanceLock::tryLock()
{
    return lock_->isLocked() || lock_->tryLock(0);
}

bool SingleInstanceLock::isLocked() const
{
    return lock_->isLocked();
}

bool SingleInstanceLock::heldByAnotherProcess() const
{
    return !lock_->isLocked() && lock_->error() == QLockFile::LockFailedError;
}

qint64 SingleInstanceLock::holderProcessId() const
{
    qint64 pid = 0;
    return lock_->getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

} // namespace quorix::platform
