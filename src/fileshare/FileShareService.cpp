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

void FileShareService::initHttpServer()
{
    if (!server_->isListening()) {
        QString error;
        if (!server_->start(port_, host_, &error)) {
            QX_LOGE("Httpserver start error..... ({})", error.toStdString());
            return;
        }
        QX_LOGI("file server listening on port {}", server_->port());
    }
    if (!publication_)
        publication_ = net::DnsSdRegistration::publish(QStringLiteral("_http._tcp."), QStringLiteral("local."), QString(),
                                                      server_->port());
}

void FileShareService::closeTransfers() { server_->closeConnections(); }

} // namespace quorix::fileshare
