/*
 * Holds the process-wide state of the client behind static functions that can be called from
 * different threads. Simple values are separate atomics in Flags, while texts, object pointers,
 * queues and hooks sit in Objects under one mutex and are copied out before use. The network
 * questions fetch the current HostFactsSource and pass its data to the pure functions in
 * hostfacts. Queues must be created before their getters give anything but null, and creating one
 * also arranges for its tasks to finish when the application object goes. The settings functions
 * at the end use the persistent user defaults instead of this state.
 */
#include "model/QuorixGlobal.h"

#include "base/AppPaths.h"
#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/LogArchive.h"
#include "base/ResetRegistry.h"
#include "base/ShareFileTypes.h"
#include "base/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quorix {
namespace {

// Values read from other threads are single atomics; relaxed order is all they need.
struct Flags {
    // Each slot stands alone. Two flags read one after the other may belong to different moments,
    // so no rule may depend on a pair of them matching.
    std::atomic<int64_t> hostPreview{0};
    std::atomic<int64_t> castSourceType{0};
    std::atomic<int64_t> byomState{0};
    std::atomic<int64_t> serverType{0};
    std::atomic<int64_t> tolvikAtvVersion{0};
    std::atomic<uint32_t> defaultAudioId{0};
    std::atomic<uint32_t> virtualDisplayId{0};
    std::atomic<bool> supportMasterCon{false};
    std::atomic<bool> annotation{false};
    std::atomic<bool> casting{false};
    std::atomic<bool> firstSearchDevice{false};
    std::atomic<bool> connectByIp{false};
    std::atomic<bool> connectByPin{false};
    std::atomic<bool> windowReceiver{false};
    std::atomic<bool> recasting{false};
    std::atomic<bool> pauseCast{false};
    std::atomic<bool> pptSlideShow{false};
    std::atomic<bool> createdVirtualDisplay{false};
    std::atomic<bool> playHostPreviewAudio{false};
    std::atomic<bool> camExInstalled{false};
    // This flag and the next start as true, unlike the others, and resetForTesting has to restore
    // exactly that.
    std::atomic<bool> keepAspectRatio{true};
    std::atomic<bool> castAutoAccept{true};
};

// Texts, objects and hooks: written rarely, read as a whole under the lock.
struct Objects {
    std::mutex mutex;
    // A QPointer turns null when its object is destroyed, and it does not own the object.
    QPointer<QObject> onlyWindow;
    QPointer<QObject> searchView;
    QPointer<QObject> statusItem;
    // The queues are owned here, while the getters hand out bare pointers that must not be
    // deleted.
    std::unique_ptr<SerialQueue> historyQueue;
    std::unique_ptr<SerialQueue> pingQueue;
    std::unique_ptr<SerialQueue> captureQueue;
    QString language;
    QString sharedFilePath;
    QString cpuChipBrand;
    QString connectPin;
    std::shared_ptr<H264Decoder> decoder;
    std::shared_ptr<HostFactsSource> hostFacts;
    QuorixGlobalUiHooks hooks;
};

// The state registers its reset (for tests) when it is first used.
void registerReset()
{
    // The static runs add once, although flags() and objects() come through here on every use. The
    // comma expression only gives it a value to hold.
    static const bool registered = (ResetRegistry::add("QuorixGlobal", [] { QuorixGlobal::resetForTesting(); }), true);
    (void)registered;
}

Flags& flags()
{
    static Flags f;
    registerReset();
    return f;
}

Objects& objects()
{
    static Objects o;
    registerReset();
    return o;
}

template <typename T, typename V>
void put(std::atomic<T>& slot, V value)
{
    // The slot and value types are separate, so that a plain 0 can be stored in a 64-bit or an
    // unsigned slot alike.
    slot.store(T(value), std::memory_order_relaxed);
}

template <typename T>
T get(const std::atomic<T>& slot)
{
    return slot.load(std::memory_order_relaxed);
}

template <typename T>
T locked(T Objects::*member)
{
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    // Returns a copy made under the lock. A shared_ptr taken this way keeps its object alive even
    // if another thread replaces the member right after.
    return o.*member;
}

template <typename T>
void lockedSet(T Objects::*member, T value)
{
    // T is deduced from both arguments and must agree, which is why the callers wrap a raw QObject
    // pointer in a QPointer first. The old value is released while the lock is held, so its
    // destructor must not call back into functions that take this lock, as std::mutex is not
    // recursive.
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    o.*member = std::move(value);
}

SerialQueue* makeQueueOnce(std::unique_ptr<SerialQueue> Objects::*member, const char* label)
{
    SerialQueue* made = nullptr;
    {
        Objects& o = objects();
        std::lock_guard lock(o.mutex);
        // Test and creation share one lock, so two threads creating the same queue get the same
        // object. The label counts only for the first call.
        if (!(o.*member))
            o.*member = std::make_unique<SerialQueue>(QString::fromLatin1(label));
        made = (o.*member).get();
    }
    // Called after the lock is released, so this mutex and the one inside are never held together.
    // It runs even when the queue existed already, which lets a queue made before the application
    // object be registered by a later create call.
    QuorixGlobal::finishQueuedTasksAtExit();
    return made;
}

SerialQueue* queue(std::unique_ptr<SerialQueue> Objects::*member)
{
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    // The pointer stays valid after the lock is released, because only resetForTesting takes a
    // queue out again.
    return (o.*member).get();
}

std::vector<NetInterface> currentInterfaces()
{
    const auto source = QuorixGlobal::hostFactsSource();
    // With no source set the list is empty, so the address is nullopt, the network name is empty
    // and isConnectWIFI is false.
    return source ? source->interfaces() : std::vector<NetInterface>{};
}

std::optional<QString> currentSsid()
{
    const auto source = QuorixGlobal::hostFactsSource();
    return source ? source->wifiSsid() : std::nullopt;
}

} // namespace

void QuorixGlobal::setUiHooks(QuorixGlobalUiHooks hooks) { lockedSet(&Objects::hooks, std::move(hooks)); }
void QuorixGlobal::setHostFactsSource(std::shared_ptr<HostFactsSource> source) { lockedSet(&Objects::hostFacts, std::move(source)); }
std::shared_ptr<HostFactsSource> QuorixGlobal::hostFactsSource() { return locked(&Objects::hostFacts); }

void QuorixGlobal::setOnlyWindow(QObject* window)
{
    // A null window is ignored and the earlier one stays, whereas the search view and the status
    // item can be cleared with null.
    if (window)
        lockedSet(&Objects::onlyWindow, QPointer<QObject>(window));
}
QObject* QuorixGlobal::getOnlyWindow() { return locked(&Objects::onlyWindow).data(); }
void QuorixGlobal::setSearchView(QObject* view) { lockedSet(&Objects::searchView, QPointer<QObject>(view)); }
QObject* QuorixGlobal::getSearchView() { return locked(&Objects::searchView).data(); }
void QuorixGlobal::setStatusItem(QObject* item) { lockedSet(&Objects::statusItem, QPointer<QObject>(item)); }
QObject* QuorixGlobal::getStatusItem() { return locked(&Objects::statusItem).data(); }

void QuorixGlobal::createHistoryQueue() { makeQueueOnce(&Objects::historyQueue, "com.QuorixPub.HistoryQueue"); }
SerialQueue* QuorixGlobal::getHistoryQueue() { return queue(&Objects::historyQueue); }
void QuorixGlobal::createPingQueue() { makeQueueOnce(&Objects::pingQueue, "com.QuorixPub.PingQueue"); }
SerialQueue* QuorixGlobal::getPingQueue() { return queue(&Objects::pingQueue); }
void QuorixGlobal::createCaptureQueue() { makeQueueOnce(&Objects::captureQueue, "com.QuorixPub.CaptureQueue"); }
SerialQueue* QuorixGlobal::getCaptureQueue() { return queue(&Objects::captureQueue); }

void QuorixGlobal::finishQueuedTasksAtExit()
{
    // Post routines run in the application object's destructor, while Qt is whole; the queues
    // themselves live until the very end of the process and would otherwise run late tasks then.
    static std::mutex mutex;
    static QPointer<QCoreApplication> registeredFor; // null again once that application has gone
    std::lock_guard lock(mutex);
    QCoreApplication* app = QCoreApplication::instance();
    // With no application there is nothing to attach to, and nothing is remembered, so a later
    // call can still register. One application gets the routine once, however many queues are
    // made.
    if (!app || app == registeredFor)
        return;
    registeredFor = app;
    qAddPostRoutine([] {
        // The getters are read when the routine runs, so queues created after the registration are
        // covered too, and those never created are skipped as null. The empty sync waits its turn
        // behind the tasks already queued.
        for (SerialQueue* shared : {getHistoryQueue(), getPingQueue(), getCaptureQueue()})
            if (shared)
                shared->sync([] {});
    });
}

void QuorixGlobal::setLanguage(const QString& language) { lockedSet(&Objects::language, language); }
QString QuorixGlobal::getLanguage() { return locked(&Objects::language); }
void QuorixGlobal::setSharedFilePath(const QString& path) { lockedSet(&Objects::sharedFilePath, path); }
QString QuorixGlobal::getSharedFilePath() { return locked(&Objects::sharedFilePath); }
void QuorixGlobal::setMacCpuChipBrand(const QString& brand) { lockedSet(&Objects::cpuChipBrand, brand); }
QString QuorixGlobal::getMacCpuChipBrand() { return locked(&Objects::cpuChipBrand); }
void QuorixGlobal::setConnectPin(const QString& pin) { lockedSet(&Objects::connectPin, pin); }
QString QuorixGlobal::getConnectPin() { return locked(&Objects::connectPin); }

void QuorixGlobal::setH264Decoder(std::shared_ptr<H264Decoder> decoder) { lockedSet(&Objects::decoder, std::move(decoder)); }
std::shared_ptr<H264Decoder> QuorixGlobal::getH264Decoder() { return locked(&Objects::decoder); }

void QuorixGlobal::setIsHostPreview(int64_t type) { put(flags().hostPreview, type); }
int64_t QuorixGlobal::getIsHostPreview() { return get(flags().hostPreview); }
void QuorixGlobal::setCastSourceType(int64_t type) { put(flags().castSourceType, type); }
int64_t QuorixGlobal::getCastSourceType() { return get(flags().castSourceType); }
void QuorixGlobal::setByomState(int64_t state) { put(flags().byomState, state); }
int64_t QuorixGlobal::getByomState() { return get(flags().byomState); }
void QuorixGlobal::setServerType(int64_t type) { put(flags().serverType, type); }
int64_t QuorixGlobal::getServerType() { return get(flags().serverType); }
void QuorixGlobal::setTolvikAtvVersion(int64_t version) { put(flags().tolvikAtvVersion, version); }
int64_t QuorixGlobal::getTolvikAtvVersion() { return get(flags().tolvikAtvVersion); }
void QuorixGlobal::setDefaultAudioId(uint32_t id) { put(flags().defaultAudioId, id); }
uint32_t QuorixGlobal::getDefaultAudioId() { return get(flags().defaultAudioId); }
void QuorixGlobal::setVirtualDisplayID(uint32_t id) { put(flags().virtualDisplayId, id); }
// The stored value is unsigned, so widening never makes it negative: 0xFFFFFFFF comes back as
// 4294967295.
int64_t QuorixGlobal::getVirtualDisplayID() { return int64_t(get(flags().virtualDisplayId)); }

void QuorixGlobal::setIsSupportMasterCon(bool on) { put(flags().supportMasterCon, on); }
bool QuorixGlobal::getIsSupportMasterCon() { return get(flags().supportMasterCon); }
void QuorixGlobal::setIsAnnotation(bool on) { put(flags().annotation, on); }
bool QuorixGlobal::getIsAnnotation() { return get(flags().annotation); }

void QuorixGlobal::setIsCasting(bool on)
{
    // The flag changes at once on the calling thread, so getIsCasting may already give the new
    // value before the status item shows it.
    put(flags().casting, on);
    dispatchMain([on] {
        // The hook is looked up when the task runs, not when it is posted, and gets the captured
        // value instead of reading the flag again. It is called on a copy, outside the lock, so it
        // may itself use QuorixGlobal.
        const auto hook = locked(&Objects::hooks).setStatusItemActive;
        if (hook)
            hook(on);
    });
}
bool QuorixGlobal::getIsCasting() { return get(flags().casting); }

void QuorixGlobal::setIsFirstSearchDevice(bool on) { put(flags().firstSearchDevice, on); }
bool QuorixGlobal::getIsFirstSearchDevice() { return get(flags().firstSearchDevice); }
void QuorixGlobal::setIsConnectByIp(bool on) { put(flags().connectByIp, on); }
bool QuorixGlobal::getIsConnectByIp() { return get(flags().connectByIp); }
void QuorixGlobal::setIsConnectByPin(bool on) { put(flags().connectByPin, on); }
bool QuorixGlobal::getIsConnectByPin() { return get(flags().connectByPin); }
bool QuorixGlobal::getIsWindowReceiver() { return get(flags().windowReceiver); }
void QuorixGlobal::setIsRecasting(bool on) { put(flags().recasting, on); }
bool QuorixGlobal::getIsRecasting() { return get(flags().recasting); }
void QuorixGlobal::setIsPauseCast(bool on) { put(flags().pauseCast, on); }
bool QuorixGlobal::getIsPauseCast() { return get(flags().pauseCast); }
void QuorixGlobal::setIsPPTSlideShow(bool on) { put(flags().pptSlideShow, on); }
bool QuorixGlobal::getIsPPTSlideShow() { return get(flags().pptSlideShow); }
void QuorixGlobal::setIsCreatedVirtualDisplay(bool on) { put(flags().createdVirtualDisplay, on); }
bool QuorixGlobal::getIsCreatedVirtualDisplay() { return get(flags().createdVirtualDisplay); }
void QuorixGlobal::setIsPlayHostPreviewAudio(bool on) { put(flags().playHostPreviewAudio, on); }
bool QuorixGlobal::getIsPlayHostPreviewAudio() { return get(flags().playHostPreviewAudio); }
void QuorixGlobal::setIsCamExInstalled(bool on) { put(flags().camExInstalled, on); }
bool QuorixGlobal::getIsCamExInstalled() { return get(flags().camExInstalled); }
void QuorixGlobal::setIsKeepAspectRatio(bool on) { put(flags().keepAspectRatio, on); }
bool QuorixGlobal::getIsKeepAspectRatio() { return get(flags().keepAspectRatio); }
void QuorixGlobal::setIsCastAutoAccept(bool on) { put(flags().castAutoAccept, on); }
bool QuorixGlobal::getIsCastAutoAccept() { return get(flags().castAutoAccept); }

bool QuorixGlobal::isSupportMasterCon(int64_t features)
{
    // Tests bit 20 alone: 0x100000 and 0x180000 give true, 0x200000 gives false. The unsigned cast
    // keeps the sign bit out of the shift.
    return (uint64_t(features) >> 20) & 1u;
}

// These four calls fetch fresh data each time and cache nothing, so an answer can change between
// two calls.
bool QuorixGlobal::isConnectWIFI() { return hostfacts::isConnectWIFI(currentSsid(), currentInterfaces()); }
QString QuorixGlobal::getCurrentSSID() { return hostfacts::currentSSID(currentSsid(), currentInterfaces()); }
std::optional<QString> QuorixGlobal::getMineIPAddress() { return hostfacts::selectMineIPAddress(currentInterfaces()); }
QString QuorixGlobal::getMineMacAddress() { return hostfacts::mineMacAddress(currentInterfaces()); }

QString QuorixGlobal::machineModel()
{
    const auto source = hostFactsSource();
    const QString model = source ? source->hardwareModel() : QString();
    // A missing source and an empty model name both end in the same fixed text.
    return model.isEmpty() ? QStringLiteral("Just an Apple Computer") : model;
}

QString QuorixGlobal::appCachePath()
{
    const QString path = paths::cacheDir();
    QX_CONSOLE("cachePath:{}", path);
    return path;
}

int64_t QuorixGlobal::numberWithHexString(const std::optional<QString>& text)
{
    if (!text)
        return 0;
    const QByteArray utf8 = text->toUtf8();
    unsigned int value = 0;
    // Leading spaces and a 0x prefix are accepted, and reading stops at the first character that
    // is not a hex digit: 1F and 0x1F give 31, 12zz gives 18. Text with no digits gives 0, which
    // callers cannot tell from a real zero.
    if (std::sscanf(utf8.constData(), "%x", &value) != 1)
        return 0;
    // The 32 bits are read as a signed number before widening, so FFFFFFFF gives -1 and 7FFFFFFF
    // gives 2147483647.
    return int64_t(int32_t(value));
}

QVariant QuorixGlobal::dictionaryWithJsonString(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    // Broken JSON gives an invalid QVariant, the same as missing or empty text.
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return {};
    // An array at the top level is accepted as well, so callers must check which kind they got:
    // {"a":1} becomes a map, [1,2] a list.
    return doc.isObject() ? QVariant(doc.object().toVariantMap()) : QVariant(doc.array().toVariantList());
}

QStringList QuorixGlobal::getSupportedShareFileTypes() { return ShareFileTypes::getSupportedShareFileTypes(); }
QHash<QString, QString> QuorixGlobal::getAllMimeType() { return ShareFileTypes::getAllMimeType(); }

void QuorixGlobal::deleteZipFilesInLogDirectory(const QString& folder, bool isDeleteServerLog)
{
    LogArchiver::deleteZipFilesInLogDirectory(folder, isDeleteServerLog);
}

bool QuorixGlobal::zipFolderAtPath(const QString& folder, const QString& destination)
{
    return LogArchiver::zipFolderAtPath(folder, destination);
}

void QuorixGlobal::setIgnoreWindowMouseEvent(bool ignore)
{
    // Runs the hook directly on the calling thread, unlike setIsCasting, which goes through
    // dispatchMain. The copy means that the lock is not held during the call.
    const auto hook = locked(&Objects::hooks).setIgnoreWindowMouseEvent;
    if (hook)
        hook(ignore);
}

void QuorixGlobal::resetForTesting()
{
    Flags& f = flags();
    // These lists are kept by hand. A flag added to Flags must be added here too, or its value
    // leaks from one test into the next.
    for (auto* n : {&f.hostPreview, &f.castSourceType, &f.byomState, &f.serverType, &f.tolvikAtvVersion})
        put(*n, 0);
    put(f.defaultAudioId, 0);
    put(f.virtualDisplayId, 0);
    for (auto* b : {&f.supportMasterCon, &f.annotation, &f.casting, &f.firstSearchDevice, &f.connectByIp, &f.connectByPin,
                    &f.windowReceiver, &f.recasting, &f.pauseCast, &f.pptSlideShow, &f.createdVirtualDisplay,
                    &f.playHostPreviewAudio, &f.camExInstalled})
        put(*b, false);
    put(f.keepAspectRatio, true);
    put(f.castAutoAccept, true);

    // Declared before the locked block, so the queues are destroyed at the end of the function. A
    // task still running may need the same lock, and joining it with the lock held would hang both
    // sides.
    std::unique_ptr<SerialQueue> history, ping, capture; // joined outside the lock
    Objects& o = objects();
    {
        std::lock_guard lock(o.mutex);
        o.onlyWindow.clear();
        o.searchView.clear();
        o.statusItem.clear();
        // From here the getters return null, and queue pointers fetched earlier go bad once this
        // function ends.
        history = std::move(o.historyQueue);
        ping = std::move(o.pingQueue);
        capture = std::move(o.captureQueue);
        o.language.clear();
        o.sharedFilePath.clear();
        o.cpuChipBrand.clear();
        o.connectPin.clear();
        o.decoder.reset();
        // Without a source the network functions fall back to their empty answers until a test
        // sets its own.
        o.hostFacts.reset();
        o.hooks = {};
    }
}

// ---- settings --------------------------------------------------------------------------------------

void settings::initKeepAspectValue()
{
    // Zero counts as not set and becomes 1, while other stored values are kept. A 0 written
    // through setKeepAspectValue therefore lasts only until the next call of this function.
    if (getKeepAspectValue() == 0)
        setKeepAspectValue(1);
}

int64_t settings::getKeepAspectValue()
{
    return UserDefaults::standard().integer(QString::fromLatin1(kKeepScreenRatioKey));
}

void settings::setKeepAspectValue(int64_t value)
{
    // Writes only to the user defaults; the keepAspectRatio flag above is separate and does not
    // follow this value.
    UserDefaults::standard().setValue(QString::fromLatin1(kKeepScreenRatioKey), qlonglong(value));
}

} // namespace quorix
