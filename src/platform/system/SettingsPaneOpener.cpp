/*
 * Keeps one process-wide list of the addresses asked for, in call order with repeats kept; a
 * single mutex guards it, and readers get their own copy.
 */
#include "system/SettingsPaneOpener.h"

#include "Log.h"

#include <mutex>

namespace quorix::platform {
namespace {
std::mutex g_mutex;
QStringList g_opened;
} // namespace

bool SettingsPaneOpener::open(const QString& address)
{
    QX_LOGI("open settings pane {}", address);
    std::lock_guard lock(g_mutex);
    g_opened.append(address);
    return true;
}

QStringList SettingsPaneOpener::openedPanes()
{
    std::lock_guard lock(g_mutex);
    return g_opened;
}

QString SettingsPaneOpener::lastOpenedPane()
{
    std::lock_guard lock(g_mutex);
    // last() needs a non-empty list, hence the null string here.
    return g_opened.isEmpty() ? QString() : g_opened.last();
}

void SettingsPaneOpener::clearForTesting()
{
    std::lock_guard lock(g_mutex);
    g_opened.clear();
}

} // namespace quorix::platform
