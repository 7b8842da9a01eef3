#pragma once
// Facts about the system the client runs on.
//
// The client was designed around macOS releases: several behaviours change at a release
// (10.14, 10.15, 12.3, 14, 15). On Linux the client behaves as an emulated macOS release, 13.0
// unless the environment variable QUORIX_EMULATED_MACOS names another ("14", "15.0", "10.15.7");
// tests use it to walk the other roads.
//
//   if (PlatformInfo::atLeast(14, 0)) { ...location permission road... }
#include <QByteArray>
#include <QString>

#include <compare>
#include <cstdint>
#include <optional>

namespace quorix::platform {

struct MacOSVersion {
    int major = 13;
    int minor = 0;
    int patch = 0;

    auto operator<=>(const MacOSVersion&) const = default;
    QString toString() const; // "13.0", "10.15.7"
    // "14", "15.0", "10.15.7" → a version; anything else → none.
    static std::optional<MacOSVersion> parse(const QString& text);
};

// The name, version and build of the operating system, from /etc/os-release.
struct SystemVersion {
    QString name;    // NAME, e.g. "Debian GNU/Linux"
    QString version; // VERSION_ID, e.g. "12"
    QString build;   // VERSION, e.g. "12 (bookworm)"
};

class PlatformInfo {
public:
    PlatformInfo() = delete;

    // The emulated macOS release: QUORIX_EMULATED_MACOS when it parses, else 13.0. Read anew on
    // every call, so a test may change the variable between cases.
    static MacOSVersion macOSVersion();
    static bool atLeast(int major, int minor = 0, int patch = 0);
    static bool below(int major, int minor = 0, int patch = 0) { return !atLeast(major, minor, patch); }

    static SystemVersion systemVersion();
    // Parses os-release text (KEY=value lines, values optionally quoted).
    static SystemVersion parseOsRelease(const QByteArray& text);

    // The machine model from the firmware tables (/sys/class/dmi/id/product_name); "" when unreadable.
    static QString hardwareModel();
    // The processor's brand line ("model name" of /proc/cpuinfo); "" when unreadable.
    static QString cpuBrandString();
    // The "model name" value of cpuinfo text; "" when it has none.
    static QString parseCpuBrand(const QByteArray& cpuinfo);
    // "Apple" when the text names Apple, else "Intel" when it names Intel, else "unknow".
    static QString cpuChipBrandFrom(const QString& commandOutput);
    // Physical memory in bytes.
    static uint64_t memorySize();
};

} // namespace quorix::platform
