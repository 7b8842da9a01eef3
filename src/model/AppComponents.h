#pragma once
// The parts of the client that start-up and quit drive but that other libraries provide: the
// device list with its search page, the client-name window, the Mac's own receiver (the
// AirPlay-style library with the receiver-screen decoder), the camera bridge, and the switch of
// the system's output device that a cast makes.
//
// A library offers its part by filling its slot here; the application does so for every library
// it links, in one place (src/app/ComponentWiring.cpp), before start-up runs. Until a slot
// is filled, the step that needs it writes that the part is absent and start-up goes on: nothing
// pretends to have been done.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace quorix {

class CameraBridge;

// ShowDeviceViewController with its SearchDeviceViewController.
class DeviceViews {
public:
    virtual ~DeviceViews() = default;
    // The device list's view; loading it (putting it in the window) starts discovery.
    virtual QWidget* deviceListView() = 0;
    // The search page's view; it takes the window right after the device list and is the window's
    // first responder.
    virtual QWidget* searchView() = 0;
    // The Wi-Fi name changed (the device list is the Wi-Fi monitor's delegate).
    virtual void ssidDidChange(const QString& interfaceName) = 0;
};

// The glue between the application and the Mac's own receiver library.
class ReceiverService {
public:
    virtual ~ReceiverService() = default;
    // Forgets the remembered format of the receiver's sound (0, 0, 0: 44,100 Hz, 16 bits, 2 channels).
    virtual void clearRememberedAudioFormat() = 0;
    // Makes the receiver-screen decoder (handed to QuorixGlobal), starts the service and checks
    // its ports once a second later. Returns false, having logged why, when the service did not start.
    virtual bool startAirPlayRaopServicePack() = 0;
    // The camera bridge that takes the room camera and microphone (made after the service starts;
    // until then they reach no one).
    virtual void setCameraBridge(CameraBridge* /*bridge*/) {}
};

// The camera-bridge manager: made once, lives for the process. What the receiver sends of the room
// reaches it from the receiver library's threads, only from the current receiver's address.
class CameraBridge {
public:
    virtual ~CameraBridge() = default;
    // One unit of the room camera's stream: a codec-configuration block (`frameFlag` false) or an
    // Annex-B frame. Mirror-stream thread; the bytes are only borrowed.
    virtual void decodeCameraFrame(const uint8_t* /*data*/, int /*length*/, bool /*frameFlag*/, const QString& /*ip*/) {}
    // The room microphone starts: the resampler starts afresh. Audio thread.
    virtual void resetResampleValue() {}
    // One chunk of the room microphone's PCM. Audio thread.
    virtual void sendAudioData(const QByteArray& /*pcm*/) {}
};

struct AppComponents {
    std::function<std::unique_ptr<DeviceViews>()> makeDeviceViews;
    // The shared client-name window, shown centred over the main window. At first launch it floats,
    // its confirm button carries the identifier "firstNoDeviceName" and its edit box has the focus;
    // from the menu it holds the stored name.
    std::function<void(QWidget* mainWindow)> showClientNameWindowAtFirstLaunch;
    std::function<void(QWidget* mainWindow)> showClientNameWindowFromMenu;
    std::function<std::unique_ptr<ReceiverService>()> makeReceiverService;
    // The process's camera-bridge manager (made on first call, the same object afterwards).
    std::function<CameraBridge*()> cameraBridgeInstance;
    // Makes the device with this id the system's default output. True only when it now is.
    std::function<bool(uint32_t deviceId)> setOutputDeviceId;
    // The shared permission window, floating, with this title, text and open-button identifier.
    std::function<void(const QString& title, const QString& text, const QString& identifier)> showPermissionWindow;
};

// The process's slots (filled before start-up, read on the main thread).
AppComponents& appComponents();

} // namespace quorix
