#pragma once
// The client's process-wide state: the main window and status item, the shared queues, the
// session flags, the one decoder of the receiver's screen and the host facts. A class of static
// operations only; every value lives for the whole run and starts at the value noted beside it.
//
// Values are written on the main thread. Those that other threads read (flags and numbers) are
// atomics; texts and object values sit behind a small lock so that a reader on another thread
// always sees a whole value.
//
// This library has no widgets: the main window and the search view are held as QObject pointers
// (the UI casts them back), and what touches widgets (the status-item icon, the mouse overlay)
// goes through hooks that the UI library registers with setUiHooks().
#include "model/HostFacts.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class SerialQueue;
class H264Decoder; // the receiver-screen decoder (defined by the preview library)

// What the UI library does for QuorixGlobal. Unset hooks do nothing.
struct QuorixGlobalUiHooks {
    // Shows the active status-bar icon (true) or the normal one (false). Always called on the main thread.
    std::function<void(bool active)> setStatusItemActive;
    // Covers the main window's content with a view that swallows clicks (true) or removes it (false).
    std::function<void(bool ignore)> setIgnoreWindowMouseEvent;
};

class QuorixGlobal {
public:
    QuorixGlobal() = delete;

    // ---- UI hooks and host-fact source ------------------------------------------------------
    static void setUiHooks(QuorixGlobalUiHooks hooks);
    static void setHostFactsSource(std::shared_ptr<HostFactsSource> source);
    static std::shared_ptr<HostFactsSource> hostFactsSource();

    // ---- windows -------------------------------------------------------------------------------
    // The single main window (none at start); a null argument is ignored.
    static void setOnlyWindow(QObject* window);
    static QObject* getOnlyWindow();
    // The search page's view (none at start).
    static void setSearchView(QObject* view);
    static QObject* getSearchView();
    // The status item, made by the menus (none at start). Held for the UI; core never touches it.
    static void setStatusItem(QObject* item);
    static QObject* getStatusItem();

    // ---- shared queues -------------------------------------------------------------------------
    // The shared queues. Made once; while an application object exists, what is still queued on them
    // when it goes is finished first, so that no task runs after the Qt objects it may touch are gone.
    static void createHistoryQueue(); // "com.QuorixPub.HistoryQueue"
    static SerialQueue* getHistoryQueue();
    static void createPingQueue();    // "com.QuorixPub.PingQueue"
    static SerialQueue* getPingQueue();
    static void createCaptureQueue(); // "com.QuorixPub.CaptureQueue"
    static SerialQueue* getCaptureQueue();

    // ---- texts -----------------------------------------------------------------------------------
    static void setLanguage(const QString& language); // none at start
    static QString getLanguage();
    static void setSharedFilePath(const QString& path); // none at start
    static QString getSharedFilePath();
    static void setMacCpuChipBrand(const QString& brand); // "Apple", "Intel" or "unknow"; none at start
    static QString getMacCpuChipBrand();
    // The connect views clear it; nothing reads it.
    static void setConnectPin(const QString& pin);
    static QString getConnectPin();

    // ---- the receiver-screen decoder -------------------------------------------------------------
    static void setH264Decoder(std::shared_ptr<H264Decoder> decoder);
    static std::shared_ptr<H264Decoder> getH264Decoder();

    // ---- numbers (start 0) -------------------------------------------------------------------------
    static void setIsHostPreview(int64_t type); // preview type while it shows, 0 when none
    static int64_t getIsHostPreview();
    static void setCastSourceType(int64_t type); // 0 main screen, 1 extended virtual display
    static int64_t getCastSourceType();
    static void setByomState(int64_t state); // 1 on, 0 off, -1 disabled
    static int64_t getByomState();
    static void setServerType(int64_t type); // the receiver's "versionFeature"; -1 when none
    static int64_t getServerType();
    static void setTolvikAtvVersion(int64_t version);
    static int64_t getTolvikAtvVersion();
    static void setDefaultAudioId(uint32_t id); // the output device saved when the cast started
    static uint32_t getDefaultAudioId();
    static void setVirtualDisplayID(uint32_t id);
    static int64_t getVirtualDisplayID();

    // ---- flags (start NO unless noted) -----------------------------------------------------------
    static void setIsSupportMasterCon(bool on);
    static bool getIsSupportMasterCon();
    static void setIsAnnotation(bool on); // written by the annotation command
    static bool getIsAnnotation();
    // Stores the flag, then shows the matching status-bar icon on the main queue. Any thread.
    static void setIsCasting(bool on);
    static bool getIsCasting();
    static void setIsFirstSearchDevice(bool on);
    static bool getIsFirstSearchDevice();
    static void setIsConnectByIp(bool on);
    static bool getIsConnectByIp();
    static void setIsConnectByPin(bool on);
    static bool getIsConnectByPin();
    static bool getIsWindowReceiver(); // nothing writes it
    static void setIsRecasting(bool on);
    static bool getIsRecasting();
    static void setIsPauseCast(bool on);
    static bool getIsPauseCast();
    static void setIsPPTSlideShow(bool on);
    static bool getIsPPTSlideShow();
    static void setIsCreatedVirtualDisplay(bool on);
    static bool getIsCreatedVirtualDisplay();
    static void setIsPlayHostPreviewAudio(bool on);
    static bool getIsPlayHostPreviewAudio();
    static void setIsCamExInstalled(bool on);
    static bool getIsCamExInstalled();
    // Written by the application menu (start YES); the settings themselves are what counts.
    static void setIsKeepAspectRatio(bool on);
    static bool getIsKeepAspectRatio();
    static void setIsCastAutoAccept(bool on);
    static bool getIsCastAutoAccept();

    // ---- operations ---------------------------------------------------------------------------------
    // Bit 20 of a receiver's feature bits: moderator support.
    static bool isSupportMasterCon(int64_t features);

    static bool isConnectWIFI();
    static QString getCurrentSSID();
    static std::optional<QString> getMineIPAddress();
    static QString getMineMacAddress();
    // The machine model, or "Just an Apple Computer" when it cannot be read.
    static QString machineModel();
    // The caches folder of the client; written to the console as "cachePath:<path>".
    static QString appCachePath();

    // Reads the text as the C library's "%x" does (leading blanks and "0x" allowed) into an
    // unsigned 32-bit number and returns it sign-extended: "ffffffff" gives -1; no text, or text
    // without a leading hexadecimal number, gives 0.
    static int64_t numberWithHexString(const std::optional<QString>& text);
    // Parses JSON text into a QVariantMap or QVariantList; an invalid QVariant for no text, ""
    // or a parse error.
    static QVariant dictionaryWithJsonString(const std::optional<QString>& text);

    // The shareable file types and MIME table (see ShareFileTypes.h).
    static QStringList getSupportedShareFileTypes();
    static QHash<QString, QString> getAllMimeType();

    // Log archives (see LogArchive.h).
    static void deleteZipFilesInLogDirectory(const QString& folder, bool isDeleteServerLog);
    static bool zipFolderAtPath(const QString& folder, const QString& destination);

    // Covers (true) or uncovers (false) the main window with the click-swallowing overlay.
    static void setIgnoreWindowMouseEvent(bool ignore);

    // Puts every value back to its start value and drops the queues (tests only).
    // Finishes what is queued on the shared queues when the current application object goes.
    static void finishQueuedTasksAtExit();
    static void resetForTesting();
};

// The keep-aspect-ratio preference: the integer setting "kKeepScreenRatioKey". 0 keeps the ratio
// (the menus show a check mark); any other value does not. An absent key reads as 0.
class settings {
public:
    settings() = delete;
    static constexpr const char* kKeepScreenRatioKey = "kKeepScreenRatioKey";

    // Stores 1 when the stored value is 0 or absent (first installation).
    static void initKeepAspectValue();
    static int64_t getKeepAspectValue();
    static void setKeepAspectValue(int64_t value);
};

} // namespace quorix
