#include "ComponentWiring.h"

#include "AppComponents.h"
#include "DeviceViewsComponent.h"
#include "audio/AudioOutputSwitch.h"

namespace quorix {

// Each library that provides a part of start-up or quit fills its slot here, for example
//
//     appComponents().makeDeviceViews = [] { return std::make_unique<DiscoveryDeviceViews>(); };
//     appComponents().setOutputDeviceId = [](uint32_t id) { return set_output_device_id(id); };
//
// A slot left empty makes its start-up step write that the part is absent.
void registerAppComponents()
{
    registerDeviceViewComponents(appComponents());
    appComponents().setOutputDeviceId = [](uint32_t id) { return restore_output_device_id(id); };
}

} // namespace quorix
