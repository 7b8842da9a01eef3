#pragma once
// Showing a folder in the user's file manager (xdg-open). A missing file manager is ignored.
#include <QString>

namespace quorix::platform {
void revealFolder(const QString& folder);
}
