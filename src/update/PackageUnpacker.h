#pragma once
// The unpacker of an update package: the release archive (".tar.gz" or ".tgz") is unpacked into
// the package's folder on a worker thread, and the result and progress reach the caller on its
// task runner (the main thread), in order.
#include "base/TaskRunner.h"
#include "update/UpdateError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorix::update {

class QXUnpackReporter {
public:
    using Completion = std::function<void(const std::optional<UpdateError>&)>;
    using Progress = std::function<void(double)>;

    QXUnpackReporter(Completion completion, Progress progress, TaskRunner& runner);

    void reportSuccess();
    // The error 3000 wrapping `cause`, when there is one.
    void reportFailureWithCause(const std::optional<UpdateError>& cause);
    void reportProgress(double value);

    static UpdateError unpackError(const std::optional<UpdateError>& cause);

private:
    Completion completion_;
    Progress progress_;
    TaskRunner* runner_;
};

class QXPackageUnpacking {
public:
    virtual ~QXPackageUnpacking() = default;
    virtual void unpackWithCompletion(QXUnpackReporter::Completion completion, QXUnpackReporter::Progress progress) = 0;
    virtual QString description() const = 0;
};

class QXArchiveUnpacker final : public QXPackageUnpacking, public std::enable_shared_from_this<QXArchiveUnpacker> {
public:
    QXArchiveUnpacker(QString archivePath, Timing timing);

    // True for names ending in ".tar.gz" or ".tgz" (case-sensitive).
    static bool acceptsPackageAtPath(const QString& path);
    static bool requiresVerifiedPackage() { return true; }

    // Returns at once; a worker thread unpacks into the archive's folder.
    void unpackWithCompletion(QXUnpackReporter::Completion completion, QXUnpackReporter::Progress progress) override;
    QString description() const override;

    const QString& archivePath() const { return archivePath_; }

    // The work itself, on the calling thread.
    void unpackWithReporter(QXUnpackReporter& reporter) const;

private:
    QString archivePath_;
    Timing timing_;
};

struct QXPackageUnpacker {
    // A new unpacker for the package, or null when no unpacker accepts its name. The host path and
    // the password are not used.
    static std::shared_ptr<QXPackageUnpacking> unpackerForPackageAtPath(const QString& path, const QString& hostBundlePath,
                                                                       const QString& password, Timing timing);
};

} // namespace quorix::update
