/*
 * Assembles the audio, installer and decoder parts for the camera bridge, choosing the virtual
 * camera route by platform version: a camera device from 12.3 on, a plug-in with a Mach server
 * below that.
 */
#include "camera/ActivationStandIn.h"
#include "camera/BYOMAudioManager.h"
#include "camera/BYOMCameraDecoder.h"
#include "camera/BYOMManager.h"
#include "camera/Installers.h"
#include "platform/api/PlatformInfo.h"
#include "platform/api/ShellCommands.h"

namespace quorix::camera {

BYOMManager::Parts makeCameraBridgeParts(Timing timing, PcmConverterFactory makeConverter)
{
    BYOMManager::Parts parts;
    parts.audio = std::make_unique<BYOMAudioManager>(std::move(makeConverter));
    if (platform::PlatformInfo::atLeast(12, 3)) {
        // One device object is shared by the activation service and the decoder's model, so both
        // work on the same virtual camera.
        std::shared_ptr<platform::VirtualCameraDevice> device = platform::makeVirtualCameraDevice();
        parts.installer = std::make_unique<DizaZozAdInstaller>(std::make_shared<DeviceActivationService>(device, timing));
        parts.decoder = std::make_unique<BYOMCameraDecoder>(std::make_unique<QXCamExModel>(device), nullptr, timing);
    } else {
        auto runner = std::make_shared<platform::AdminCommandRunner>();
        // The lambda holds its own reference to the runner, which therefore lives as long as the
        // installer keeps the function.
        parts.installer = std::make_unique<VariVidPluginInstaller>(
            QXDALMachServer::defaultFolder(), [runner](const QStringList& argv) { return runner->runScriptWithAdmin(argv); });
        parts.decoder = std::make_unique<BYOMCameraDecoder>(nullptr, std::make_unique<QXDALMachServer>(), timing);
    }
    return parts;
}

} // namespace quorix::camera
