#pragma once
// The release manifest: one small text file at the top of the folder that the release archive
// unpacks to, named "quorix-release.manifest". It marks that folder as a release's own, says which
// release it is and lists the folder's top-level entries:
//
//   Quorix release manifest 1
//   version=1.0.1
//   code=2
//   entries=bin,lib,libexec,share
//
// The update swaps only a folder that carries such a manifest and holds nothing it does not list,
// and removes an old release folder entry by listed entry; it takes a package only when the
// manifest inside says its release is newer than the running one. The relaunch tool reads the
// same file, so this code uses the standard library alone (no Qt).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::update {

inline constexpr const char* kReleaseManifestName = "quorix-release.manifest";
inline constexpr const char* kReleaseManifestMarker = "Quorix release manifest 1";
inline constexpr std::size_t kMaxReleaseManifestBytes = 4096;
inline constexpr std::size_t kMaxReleaseEntries = 64;

// A release's version: the short version ("1.0.1", one to four numbers) and the build's version
// code (a positive number). One release is newer than another when its short version is greater,
// or the same with a greater code.
struct ReleaseVersion {
    std::vector<std::uint32_t> parts;
    std::uint32_t code = 0;

    static std::optional<ReleaseVersion> parse(std::string_view shortVersion, std::string_view code);
    std::string text() const; // "1.0.1 (2)"
    int compare(const ReleaseVersion& other) const; // <0, 0 or >0
    bool newerThan(const ReleaseVersion& other) const { return compare(other) > 0; }
};

struct ReleaseManifest {
    ReleaseVersion version;
    std::vector<std::string> entries; // top-level names, without the manifest itself

    // Empty, with the reason, for anything that is not a well-formed manifest.
    static std::optional<ReleaseManifest> parse(std::string_view text, std::string& reason);
    std::string text() const;
    bool lists(std::string_view name) const;
};

// The manifest of a release folder, when `folder` is a real folder (not a link) holding a valid
// manifest and every one of its top-level entries is listed there; else empty, with the reason.
std::optional<ReleaseManifest> readReleaseFolder(const std::filesystem::path& folder, std::string& reason);

} // namespace quorix::update
