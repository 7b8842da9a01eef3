/*
 * Keeps an in-memory record of the settings panes asked for and a flag that stands for the
 * settings application; no program is started or stopped here. The static calls read the same
 * globals that open writes, so g_mutex guards them all.
 */
#include "platform/api/SettingsPaneOpener.h"

#include "base/Log.h"

#include <mutex>
#include <utility>

namespace quorix::platform {
namespace {
std::mutex g_mutex;
QStringList g_opened;
bool g_running = false;
} // namespace

bool SettingsPaneOpener::open(const QString& address)
{
    QX_LOGI("open settings pane {}", address);
    std::lock_guard lock(g_mutex);
    g_opened.append(address);
    g_running = true;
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
    return g_opened.isEmpty() ? QString() : g_opened.last();
}

bool SettingsPaneOpener::isSettingsApplicationRunning()
{
    std::lock_guard lock(g_mutex);
    return g_running;
}

// Returns whether the flag was set before the call. The list of panes stays, so lastOpenedPane
// still answers afterwards.
bool SettingsPaneOpener::quitSettingsApplication()
{
    std::lock_guard lock(g_mutex);
    QX_LOGI("quit settings application (was {})", g_running ? "running" : "not running");
    return std::exchange(g_running, false);
}

void SettingsPaneOpener::clearForTesting()
{
    std::lock_guard lock(g_mutex);
    g_opened.clear();
    g_running = false;
}

} // namespace quorix::platform
