#pragma once
// File share to the receiver, the session's side: the file server from set-up to the session's end,
// and the open panel whose choice becomes the shared file. While the panel is up a shield over the
// main window swallows its clicks. The chosen file is announced on the command socket ("Openfile") by its
// volume path and MIME type; the receiver then fetches it from the file server.
#include "session/SessionParts.h"

#include <QPointer>

#include <memory>

#include <QFileDialog>

namespace quorix {

namespace fileshare {
class FileShareService;
}

class FileSharePanel : public SessionFileServer {
public:
    explicit FileSharePanel(std::shared_ptr<fileshare::FileShareService> service);
    ~FileSharePanel() override;

    void initHttpServer() override;
    void shareFileItemsPack() override;
    bool isFilePanelVisible() const override;
    void closeFilePanel() override;
    void sessionEnded() override;

    // The open panel while it is up (objectName "shareFilePanel").
    QFileDialog* shareFilePanel() const { return panel_; }
    // Announces a chosen file: it becomes the shared file and "Openfile" names it.
    static void shareChosenFile(const QString& localPath);

private:
    std::shared_ptr<fileshare::FileShareService> service_;
    int term_ = 0; // the file server's term of this session, 0 while it has none
    QPointer<QFileDialog> panel_;
};

} // namespace quorix
