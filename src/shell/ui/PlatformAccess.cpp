#include "PlatformAccess.h"

#include "Log.h"

#include <QByteArray>
#include <QStringList>

namespace quorix::ui {

int macosVersion()
{
    const QByteArray text = qgetenv("QUORIX_EMULATED_MACOS");
    const QStringList parts = QString::fromLatin1(text).split(QLatin1Char('.'));
    bool ok = false;
    const int major = parts.value(0).toInt(&ok);
    if (!ok || major <= 0)
        return 1300;
    const int minor = parts.value(1).toInt();
    return major * 100 + std::clamp(minor, 0, 99);
}

void openSettingsPane(const QString& address)
{
    QX_LOGI("open settings pane: {}", address);
}

} // namespace quorix::ui
