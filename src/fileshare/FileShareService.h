#pragma once
// The file server of the sessions, one for the process: started by the first session's set-up,
// published on the local network as "_http._tcp." in "local." under the computer's name, and kept
// listening between sessions, when it refuses every request because nothing is shared.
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

    // Starts the server and its publication unless they run; a server that cannot start is logged
    // and the session goes on without one (the next set-up tries again).
    void initHttpServer();
    // The session ended: transfers under way stop.
    void closeTransfers();

    FileServer& server() { return *server_; }
    bool isPublished() const { return bool(publication_); }

private:
    std::unique_ptr<FileServer> server_;
    std::unique_ptr<net::DnsSdRegistration> publication_;
    quint16 port_;
    QString host_;
};

} // namespace quorix::fileshare
