#include "camera/BYOMManager.h"

namespace quorix::camera {

BYOMManager::Parts makeCameraBridgeParts()
{
    BYOMManager::Parts parts;
    parts.installer = std::make_unique<VariVidDrvInstaller>();
    return parts;
}

} // namespace quorix::camera
