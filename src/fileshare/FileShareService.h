#pragma once
// The file server of the sessions, one for the process. A session's set-up starts it and publishes
// it on the local network as "_http._tcp." in "local." under the computer's name; the session's end
// stops it and withdraws the publication, so that between sessions nothing listens on its port.
#include "fileshare/FileServer.h"

#include <QString>

#include <memory>

namespace quorix::net {
class DnsSdRegistration;
}

namespace quorix::fileshare {

class FileShareService {
public:
    // A service whose server answers with `access` on `host` ("" every IPv4 address) and `port`.
    explicit FileShareService(FileServer::Access access = FileServer::sessionAccess(), quint16 port = FileServer::kPort,
                              QString host = QString());
    ~FileShareService();

    // A session begins: starts the server and its publication unless they run; a server that cannot
    // start is logged and the session goes on without one. Returns the session's term, which its
    // end hands back.
    int initHttpServer();
    // The session of `term` ended: transfers under way stop, the server stops listening and its
    // publication is withdrawn. A term that a later session's set-up has replaced changes nothing.
    void sessionEnded(int term);

    FileServer& server() { return *server_; }
    bool isPublished() const { return bool(publication_); }

private:
    std::unique_ptr<FileServer> server_;
    std::unique_ptr<net::DnsSdRegistration> publication_;
    quint16 port_;
    QString host_;
    int term_ = 0; // the last session's; 0 before the first
};

} // namespace quorix::fileshare
