/*
 * Runs one HTTP server and its local publication for numbered sessions. Each set-up takes a new
 * term, starts what is not yet running and hands the term back; the end of a session stops both
 * only when its term is still the latest, so a late end cannot stop the server under the session
 * that followed.
 */
#include "fileshare/FileShareService.h"

#include "base/Log.h"
#include "platform/api/DnsSdPublisher.h"

namespace quorix::fileshare {

FileShareService::FileShareService(FileServer::Access access, quint16 port, QString host)
    : server_(std::make_unique<FileServer>(std::move(access)))
    , port_(port)
    , host_(std::move(host))
{
}

FileShareService::~FileShareService() = default;

int FileShareService::initHttpServer()
{
    ++term_;
    if (!server_->isListening()) {
        QString error;
        if (!server_->start(port_, host_, &error)) {
            QX_LOGE("Httpserver start error..... ({})", error.toStdString());
            return term_;
        }
        QX_LOGI("file server listening on port {}", server_->port());
    }
    // Published after the start, as the announcement carries the port the server reports.
    if (!publication_)
        publication_ = net::DnsSdRegistration::publish(QStringLiteral("_http._tcp."), QStringLiteral("local."), QString(),
                                                      server_->port());
    return term_;
}

void FileShareService::sessionEnded(int term)
{
    if (term == 0 || term != term_)
        return;
    publication_.reset();
    if (server_->isListening())
        QX_LOGI("file server stops listening: the session ended");
    server_->stop();
}

} // namespace quorix::fileshare
