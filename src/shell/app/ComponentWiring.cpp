#include "ComponentWiring.h"

#include "AppComponents.h"
#include "DeviceViewsComponent.h"
#include "FlatButton.h"
#include "PermissionWindows.h"
#include "PopupWindow.h"
#include "SessionCast.h"
#include "SessionParts.h"
#include "ViewIdentifier.h"
#include "audio/AudioOutputSwitch.h"

#include <QLabel>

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
    appComponents().showPermissionWindow = [](const QString& title, const QString& text, const QString& identifier) {
        GetPermissionWindowController* window = GetPermissionWindowController::sharedGetPermissionWindow();
        window->getPermission_title()->setText(title);
        window->getPermission_text()->setText(text);
        setViewIdentifier(window->getPermission_openButton(), identifier);
        setFloatingLevel(window);
        window->show();
        window->raise();
    };
    SessionParts::setFactory([](ConnectSucceedViewController&) {
        SessionParts parts;
        parts.cast = std::make_shared<SessionCast>();
        return parts;
    });
}

} // namespace quorix
