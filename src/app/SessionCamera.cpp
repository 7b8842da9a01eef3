#include "app/SessionCamera.h"

#include "camera/BYOMManager.h"

namespace quorix {

void SessionCamera::startBYOM(const QString& host) { camera::BYOMManager::getInstance().startBYOM(host); }

void SessionCamera::closeBYOM()
{
    auto& manager = camera::BYOMManager::getInstance();
    manager.closeBYOM(true, true);
    manager.quitBYOM();
}

void SessionCamera::stopBYOMPack()
{
    auto& manager = camera::BYOMManager::getInstance();
    manager.teardownCam();
    manager.stopBYOM();
}

} // namespace quorix
