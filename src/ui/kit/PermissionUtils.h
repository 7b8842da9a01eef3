#pragma once
// Questions about the privacy permissions the client needs, and the openers of the matching
// settings panes. What the system answers comes from a PermissionQueries backend (the platform
// layer's in the client, a fake in tests).
#include <QString>
#include <QVector>

#include <memory>

namespace quorix {

struct OnScreenWindow {
    qint64 ownerPid = 0;
    bool ownerRunning = true;
    QString executableName; // file name of the owning application's executable
    QString windowName;     // empty when the window has no name
};

class PermissionQueries {
public:
    virtual ~PermissionQueries() = default;
    // Input-monitoring access for listening to input events: 0 granted, 1 denied, 2 unknown.
    virtual int hidListenEventAccess() = 0;
    virtual QVector<OnScreenWindow> onScreenWindows() = 0;
};

class PermissionUtils {
public:
    PermissionUtils() = delete;

    static bool isHidPermissionGranted();
    static bool canRecordScreen();
    static bool isScreenRecordingGranted();
    static void openInputMonitoring();
    static void openScreenRecording();
    static void openSecurityGeneral();
    static void openKeyBoardSetting();

    // The backend of the checks; null restores the platform's.
    static void setQueries(std::shared_ptr<PermissionQueries> queries);
};

} // namespace quorix
