#include "platform/api/RevealFolder.h"

#include "base/Log.h"

#include <QProcess>

namespace quorix::platform {

void revealFolder(const QString& folder)
{
    // The folder goes as one argument to the program; no shell sees it.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {folder}))
        QX_LOGI("no file manager to show {}", folder);
}

} // namespace quorix::platform
