#pragma once
// The file URL of a local file and the MIME text that its announcement names.
#include <QString>

namespace quorix::fileshare {

// "file://" and the percent-encoded absolute path.
QString fileURLString(const QString& localPath);
// The MIME text announced for a file: looked up by the file URL's text from its last "." (so case
// counts, and a dot in a folder name with none in the file name gives "*/*").
QString mimeTypeForFileURL(const QString& fileUrl);

} // namespace quorix::fileshare
