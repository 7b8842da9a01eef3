// The release manifest of an update package, as it comes out of the archive: any bytes either are
// refused with a reason or read as a manifest that writes back to text reading the same, listing
// only plain top-level names.
#include "update/ReleaseManifest.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quorix::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto manifest = ReleaseManifest::parse(text, why);
    if (!manifest) {
        if (why.empty())
            std::abort();
        return 0;
    }
    if (manifest->entries.empty() || manifest->entries.size() > kMaxReleaseEntries || manifest->version.code == 0)
        std::abort();
    for (const std::string& name : manifest->entries)
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name == kReleaseManifestName)
            std::abort();
    std::string again;
    const auto reread = ReleaseManifest::parse(manifest->text(), again);
    if (!reread || reread->entries != manifest->entries || reread->version.compare(manifest->version) != 0)
        std::abort();
    const ReleaseVersion base = *ReleaseVersion::parse("1.0.0", "1");
    if (manifest->version.compare(base) != -base.compare(manifest->version))
        std::abort();
    return 0;
}
