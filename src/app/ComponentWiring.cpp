#include "app/ComponentWiring.h"

#include "app/ReceiverGlue.h"
#include "app/SessionCamera.h"
#include "app/SessionCast.h"
#include "camera/BYOMManager.h"
#include "app/SessionPreview.h"
#include "base/Log.h"
#include "cast/audio/AudioOutputSwitch.h"
#include "fileshare/FileShareService.h"
#include "model/AppComponents.h"
#include "model/QuorixGlobal.h"
#include "session/SessionParts.h"
#include "platform/api/CastRecord.h"
#include "platform/api/VirtualDisplayPlatform.h"
#include "ui/discovery/DeviceViewsComponent.h"
#include "ui/fileshare/FileSharePanel.h"
#include "ui/fileshare/ReceivedFileDownload.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/PermissionWindows.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/session/ConnectSucceedViewController.h"
#include "ui/update/UpdateWindows.h"

#include <QLabel>

namespace quorix {

// Each library that provides a part of start-up or quit fills its slot here, for example
//
//     appComponents().makeDeviceViews = [] { return std::make_unique<DiscoveryDeviceViews>(); };
//     appComponents().setOutputDeviceId = [](uint32_t id) { return set_output_device_id(id); };
//
// A slot left empty makes its start-up step write that the part is absent.
void putBackAfterEarlierCast()
{
    platform::CastRecord record;
    platform::CastRecord::Undo undo;
    undo.restoreSoundOutput = [](const QString& output) {
        const QByteArray name = output.toUtf8();
        set_output_device_by_name(name.constData());
        const uint32_t id = get_audio_device_id_by_name(name.constData());
        return id != 0 && get_output_device_id() == id;
    };
    undo.removeMonitor = [](const QString& monitor) {
        const QByteArray change = monitor.toUtf8();
        if (!platform::isDesktopChangeRecord(change)) {
            QX_LOGW("a monitor record this client cannot read is dropped");
            return true; // nothing of it can be put back
        }
        return platform::restoreDesktopChange(change);
    };
    record.putBack(undo);
}

void registerAppComponents()
{
    // Screen navigation: a connected receiver takes the device list to a new session view.
    registerDeviceViewComponents(appComponents(), [] { return new ConnectSucceedViewController; });
    // The update check and its dialog behind the shell's update prompts and the About window.
    registerUpdateWindows();
    appComponents().makeReceiverService = [] { return std::make_unique<ReceiverGlue>(); };
    // The camera bridge, made at the end of launch (it installs the virtual camera component then).
    camera::BYOMManager::setInstancePartsFactory([] { return camera::makeCameraBridgeParts(Timing::main(), makeMicrophoneConverter); });
    appComponents().cameraBridgeInstance = []() -> CameraBridge* { return &camera::BYOMManager::getInstance(); };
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
    SessionPreview::installWarningPresenter();
    // One file server for the process: each session's set-up starts it and shares through it,
    // and the session's end stops it, so that nothing listens between sessions.
    auto fileShare = std::make_shared<fileshare::FileShareService>();
    SessionParts::setFactory([fileShare](ConnectedSession&) {
        SessionParts parts;
        parts.cast = std::make_shared<SessionCast>();
        parts.fileServer = std::make_shared<FileSharePanel>(fileShare);
        parts.camera = std::make_shared<SessionCamera>();
        fileshare::QXSessionDownloader::Environment downloads;
        downloads.hostFacts = QuorixGlobal::hostFactsSource();
        parts.fileReceiver = std::make_shared<ReceivedFileDownload>(std::move(downloads));
        parts.preview = std::make_shared<SessionPreview>();
        return parts;
    });
}

} // namespace quorix
