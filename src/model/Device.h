#pragma once
// The client's record of one receiver: its name, its IPv4 address (the receiver's identity), the
// feature bits it announces and the session state it reports while the client is connected.
//
// A new record has every value zero, false or empty. Records are copied by value; there is no
// equality: receivers are told apart by their `mHostIp` text.
//
// The current receiver (DataManage) is written on the main thread and read as it stands from the
// capture, decoder and file-server threads, so every value is read tear-free: numbers and flags
// are atomics, texts sit behind a small lock. No reader relies on two values being consistent
// with each other.
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quorix {

namespace detail {

// A copyable atomic value.
template <typename T>
class Value {
public:
    Value() = default;
    Value(const Value& other) : v_(other.get()) {}
    Value& operator=(const Value& other)
    {
        set(other.get());
        return *this;
    }
    T get() const { return v_.load(std::memory_order_relaxed); }
    void set(T v) { v_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> v_{T{}};
};

// A copyable text whose reads never race its writes.
class Text {
public:
    Text() = default;
    Text(const Text& other) : s_(other.get()) {}
    Text& operator=(const Text& other)
    {
        if (this != &other)
            set(other.get());
        return *this;
    }
    QString get() const
    {
        std::lock_guard lock(mutex_);
        return s_;
    }
    void set(const QString& s)
    {
        std::lock_guard lock(mutex_);
        s_ = s;
    }

private:
    mutable std::mutex mutex_;
    QString s_;
};

} // namespace detail

class Device {
public:
    // Feature bits of `mServer_features` that the client reads.
    enum FeatureBit : int {
        kFeatureMirroring = 0,
        kFeaturePassword = 6,
        kFeatureWindowsReceiver = 9,
        kFeatureModerator = 20,      // master-control channel on TCP 57395
        kFeatureStreamedScreen = 21, // the receiver's screen can be streamed to the client
    };
    static bool hasFeature(int64_t features, FeatureBit bit) { return (features >> bit) & 1; }

    // A feature value read from 32-bit hexadecimal text, stored sign-extended (bit 31 set gives a
    // negative value).
    static int64_t signExtend32(uint32_t bits) { return int64_t(int32_t(bits)); }

    Device() = default;
    Device(const Device&) = default;
    Device& operator=(const Device&) = default;

    // In declaration order.
    QString mDevicename() const { return mDevicename_.get(); }
    void setMDevicename(const QString& v) { mDevicename_.set(v); }
    QString mHostIp() const { return mHostIp_.get(); }
    void setMHostIp(const QString& v) { mHostIp_.set(v); }
    int64_t mPort() const { return mPort_.get(); }
    void setMPort(int64_t v) { mPort_.set(v); }
    int64_t mServer_features() const { return mServer_features_.get(); }
    void setMServer_features(int64_t v) { mServer_features_.set(v); }
    int64_t mFps() const { return mFps_.get(); }
    void setMFps(int64_t v) { mFps_.set(v); }
    int64_t mAudioPort() const { return mAudioPort_.get(); }
    void setMAudioPort(int64_t v) { mAudioPort_.set(v); }
    bool isConnect() const { return isConnect_.get(); }
    void setIsConnect(bool v) { isConnect_.set(v); }
    bool haveHostModel() const { return haveHostModel_.get(); }
    void setHaveHostModel(bool v) { haveHostModel_.set(v); }
    uint64_t serverType() const { return serverType_.get(); }
    void setServerType(uint64_t v) { serverType_.set(v); }
    bool tvmirIsSream() const { return tvmirIsSream_.get(); }
    void setTvmirIsSream(bool v) { tvmirIsSream_.set(v); }
    QString pwd() const { return pwd_.get(); }
    void setPwd(const QString& v) { pwd_.set(v); }
    bool unnSupportMirror() const { return unnSupportMirror_.get(); }
    void setUnnSupportMirror(bool v) { unnSupportMirror_.set(v); }
    int64_t serverRotation() const { return serverRotation_.get(); }
    void setServerRotation(int64_t v) { serverRotation_.set(v); }
    bool unSupportBYom() const { return unSupportBYom_.get(); }
    void setUnSupportBYom(bool v) { unSupportBYom_.set(v); }
    bool isSelectToCastMore() const { return isSelectToCastMore_.get(); }
    void setIsSelectToCastMore(bool v) { isSelectToCastMore_.set(v); }
    int64_t rxType() const { return rxType_.get(); }
    void setRxType(int64_t v) { rxType_.set(v); }
    int64_t heart_beatPort() const { return heart_beatPort_.get(); }
    void setHeart_beatPort(int64_t v) { heart_beatPort_.set(v); }
    int32_t hardCodeState() const { return hardCodeState_.get(); }
    void setHardCodeState(int32_t v) { hardCodeState_.set(v); }
    int64_t mirrorControl() const { return mirrorControl_.get(); }
    void setMirrorControl(int64_t v) { mirrorControl_.set(v); }
    int32_t sendfileModel() const { return sendfileModel_.get(); }
    void setSendfileModel(int32_t v) { sendfileModel_.set(v); }
    int32_t multiScreenModel() const { return multiScreenModel_.get(); }
    void setMultiScreenModel(int32_t v) { multiScreenModel_.set(v); }
    int32_t castStatus() const { return castStatus_.get(); }
    void setCastStatus(int32_t v) { castStatus_.set(v); }
    int32_t mirrorModel() const { return mirrorModel_.get(); }
    void setMirrorModel(int32_t v) { mirrorModel_.set(v); }
    bool reciveSevInfo() const { return reciveSevInfo_.get(); }
    void setReciveSevInfo(bool v) { reciveSevInfo_.set(v); }
    bool varsenSafetyVer() const { return varsenSafetyVer_.get(); }
    void setVarsenSafetyVer(bool v) { varsenSafetyVer_.set(v); }
    int32_t waitStaus() const { return waitStaus_.get(); }
    void setWaitStaus(int32_t v) { waitStaus_.set(v); }
    bool complexNetworkSupport() const { return complexNetworkSupport_.get(); }
    void setComplexNetworkSupport(bool v) { complexNetworkSupport_.set(v); }
    bool tvMirrorCrossNetworkMode() const { return tvMirrorCrossNetworkMode_.get(); }
    void setTvMirrorCrossNetworkMode(bool v) { tvMirrorCrossNetworkMode_.set(v); }
    bool isCrossNetworkMode() const { return isCrossNetworkMode_.get(); }
    void setIsCrossNetworkMode(bool v) { isCrossNetworkMode_.set(v); }
    QString serverPlatform() const { return serverPlatform_.get(); }
    void setServerPlatform(const QString& v) { serverPlatform_.set(v); }

private:
    detail::Text mDevicename_;
    detail::Text mHostIp_;
    detail::Value<int64_t> mPort_;
    detail::Value<int64_t> mServer_features_;
    detail::Value<int64_t> mFps_;
    detail::Value<int64_t> mAudioPort_;
    detail::Value<bool> isConnect_;
    detail::Value<bool> haveHostModel_;
    detail::Value<uint64_t> serverType_;
    detail::Value<bool> tvmirIsSream_;
    detail::Text pwd_;
    detail::Value<bool> unnSupportMirror_;
    detail::Value<int64_t> serverRotation_;
    detail::Value<bool> unSupportBYom_;
    detail::Value<bool> isSelectToCastMore_;
    detail::Value<int64_t> rxType_;
    detail::Value<int64_t> heart_beatPort_;
    detail::Value<int32_t> hardCodeState_;
    detail::Value<int64_t> mirrorControl_;
    detail::Value<int32_t> sendfileModel_;
    detail::Value<int32_t> multiScreenModel_;
    detail::Value<int32_t> castStatus_;
    detail::Value<int32_t> mirrorModel_;
    detail::Value<bool> reciveSevInfo_;
    detail::Value<bool> varsenSafetyVer_;
    detail::Value<int32_t> waitStaus_;
    detail::Value<bool> complexNetworkSupport_;
    detail::Value<bool> tvMirrorCrossNetworkMode_;
    detail::Value<bool> isCrossNetworkMode_;
    detail::Text serverPlatform_;
};

} // namespace quorix
