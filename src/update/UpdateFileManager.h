#pragma once
// The update's two file operations: a copy that carries a whole tree (links as links, rights kept),
// and the release of a tree from the download quarantine (the "user.xdg.origin.url" extended
// attribute, where the file system keeps extended attributes). Where the plain operation is refused
// for lack of rights, the administrator road is taken, and it always ends with error 4001: this
// manager never runs anything with raised rights.
#include "update/UpdateError.h"

#include <QString>

#include <memory>
#include <optional>

namespace quorix::update {

inline constexpr const char* kQuarantineAttribute = "user.xdg.origin.url";
inline constexpr int kMaxPathBytes = 1024;

class QXUpdateFileManager {
public:
    static std::unique_ptr<QXUpdateFileManager> defaultManager();
    explicit QXUpdateFileManager(QString adminHelperPath);

    bool copyItemAtURL(const QString& source, const QString& destination, std::optional<UpdateError>* error = nullptr) const;
    bool removeQuarantineFromTreeAtURL(const QString& root, std::optional<UpdateError>* error = nullptr) const;

    // Marks a downloaded file with the address it came from; false where the file system keeps no
    // extended attributes (nothing else is done then).
    static bool markQuarantine(const QString& path, const QString& originUrl);
    static bool hasQuarantine(const QString& path);

    // Where the administrator road would find its attribute tool.
    void setAttributeToolPath(const QString& path) { attributeTool_ = path; }

private:
    bool itemExists(const QString& path) const;
    std::optional<UpdateError> authorizationGate() const;
    std::optional<UpdateError> copyTree(const QByteArray& source, const QByteArray& destination) const;
    bool quarantineAdministratorFallback(const QString& root, std::optional<UpdateError>* error) const;

    QString adminHelperPath_;
    QString attributeTool_ = QStringLiteral("/usr/bin/setfattr");
};

} // namespace quorix::update
