#pragma once
// Which request the file server answers with the shared file, decided once a request's header is
// complete and before its method is looked at.
//
// Paths live under the document root "/Volumes": an announced path "/<volume>/<path>" names the
// file "/Volumes/<volume>/<path>" once decoded (see VolumeTable). The shared path is decoded once;
// a request may carry it as it was announced or percent-encoded once more, with or without a query,
// so its target's path is tried decoded once and decoded twice. Nothing passes while no file is
// shared, nothing outside the root ever passes, and only the shared file is ever named: the check
// compares whole standardised paths.
#include <QByteArray>
#include <QString>

#include <optional>

namespace quorix::fileshare {

inline constexpr const char* kDocumentRoot = "/Volumes";

// The path under the document root that a request target names after `decodings` percent-decodings
// (1 or 2), standardised; none for a target that is not a path ("/..." or an absolute http URL), an
// invalid escape, or a path that leaves the root.
std::optional<QString> mapRequestTarget(const QByteArray& target, int decodings);
// The path under the document root that the announced shared path names (decoded once); none for
// an empty or unusable one.
std::optional<QString> mapSharedPath(const QString& sharedPath);
// The request asks for the shared file.
bool requestAsksForSharedFile(const QByteArray& target, const QString& sharedPath);

} // namespace quorix::fileshare
