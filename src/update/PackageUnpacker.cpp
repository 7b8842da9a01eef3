/*
 * Unpacks an archive into the folder that holds it, on a detached thread, and reports back through
 * callbacks posted to a task runner. unpackWithCompletion builds the reporter and starts the
 * thread; unpackWithReporter then posts progress, followed by one success or one failure.
 */
#include "update/PackageUnpacker.h"

#include "update/ArchiveExtractor.h"

#include <QFileInfo>

#include <thread>

namespace quorix::update {

QXUnpackReporter::QXUnpackReporter(Completion completion, Progress progress, TaskRunner& runner)
    : completion_(std::move(completion))
    , progress_(std::move(progress))
    , runner_(&runner)
{
}

UpdateError QXUnpackReporter::unpackError(const std::optional<UpdateError>& cause)
{
    UpdateError error = UpdateError::quorix(kUnpackFailed, QStringLiteral("Something went wrong while unpacking the update; please retry later."));
    if (cause)
        error.cause = std::make_shared<UpdateError>(*cause);
    return error;
}

void QXUnpackReporter::reportSuccess()
{
    // The task carries its own copy of the callback, since the reporter may be gone by the time
    // the runner gets to it.
    runner_->post([completion = completion_] {
        if (completion)
            completion(std::nullopt);
    });
}

void QXUnpackReporter::reportFailureWithCause(const std::optional<UpdateError>& cause)
{
    runner_->post([completion = completion_, error = unpackError(cause)] {
        if (completion)
            completion(error);
    });
}

void QXUnpackReporter::reportProgress(double value)
{
    if (!progress_)
        return;
    runner_->post([progress = progress_, value] { progress(value); });
}

QXArchiveUnpacker::QXArchiveUnpacker(QString archivePath, Timing timing)
    : archivePath_(std::move(archivePath))
    , timing_(timing)
{
}

bool QXArchiveUnpacker::acceptsPackageAtPath(const QString& path)
{
    return path.endsWith(QLatin1String(".tar.gz")) || path.endsWith(QLatin1String(".tgz"));
}

QString QXArchiveUnpacker::description() const
{
    return QStringLiteral("QXArchiveUnpacker <%1>").arg(archivePath_);
}

void QXArchiveUnpacker::unpackWithCompletion(QXUnpackReporter::Completion completion, QXUnpackReporter::Progress progress)
{
    auto reporter = std::make_shared<QXUnpackReporter>(std::move(completion), std::move(progress), timing_.runner());
    // The thread holds the unpacker and the reporter, so both live until it ends even if the
    // caller lets go. shared_from_this needs this object to be owned by a shared_ptr already, as
    // unpackerForPackageAtPath makes it.
    std::thread([self = shared_from_this(), reporter] { self->unpackWithReporter(*reporter); }).detach();
}

void QXArchiveUnpacker::unpackWithReporter(QXUnpackReporter& reporter) const
{
    reporter.reportProgress(0.125);
    const QString folder = QFileInfo(archivePath_).absolutePath();
    const QString why = ArchiveExtractor().extractFile(archivePath_, folder, [&reporter](double fraction) {
        // Extraction fills the upper half of the scale: a fraction of 0 reports 0.5, 0.5 reports
        // 0.75 and 1 reports 1.0.
        reporter.reportProgress(0.5 + fraction / 2.0);
    });
    if (!why.isEmpty()) {
        // The extractor's reason travels as the cause; unpackError puts the general message around
        // it.
        reporter.reportFailureWithCause(UpdateError::quorix(kUnpackFailed, why));
        return;
    }
    reporter.reportSuccess();
}

std::shared_ptr<QXPackageUnpacking> QXPackageUnpacker::unpackerForPackageAtPath(const QString& path, const QString&,
                                                                               const QString&, Timing timing)
{
    if (!QXArchiveUnpacker::acceptsPackageAtPath(path))
        return nullptr;
    return std::make_shared<QXArchiveUnpacker>(path, timing);
}

} // namespace quorix::update
