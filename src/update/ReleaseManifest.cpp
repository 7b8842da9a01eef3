/*
 * Reads, checks and writes the release manifest, and decides whether a folder holds only what its
 * manifest lists. readReleaseFolder reads the file with a size cap, hands the text to
 * ReleaseManifest::parse and then compares the folder's entries with the result. Parsing is
 * strict: the first violation ends it with an empty result and a reason. The string views used on
 * the way point into the caller's text; the finished manifest owns copies.
 */
#include "update/ReleaseManifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorix::update {
namespace {

// Nine digits give at most 999999999, which fits in 32 bits, so the sum in number() cannot
// overflow.
constexpr std::size_t kMaxNumberDigits = 9;
constexpr std::size_t kMaxVersionParts = 4;
constexpr std::size_t kMaxNameBytes = 255;

std::optional<std::uint32_t> number(std::string_view text)
{
    if (text.empty() || text.size() > kMaxNumberDigits)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
    }
    return value;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The result therefore has at least one element, which parse relies on when it takes
// lines.front().
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

bool printable(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
    // otherwise be negative and count as control characters.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A name the manifest may list: one path component that could be a folder entry.
bool entryName(std::string_view name)
{
    // The manifest's own name is refused because readReleaseFolder allows that file without a
    // listing.
    return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name != kReleaseManifestName && printable(name);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view shortVersion, std::string_view code)
{
    ReleaseVersion version;
    const std::vector<std::string_view> parts = split(shortVersion, '.');
    if (parts.size() > kMaxVersionParts)
        return std::nullopt;
    for (const std::string_view part : parts) {
        // An empty part is refused here too, so neither "" nor "1." is a version.
        const std::optional<std::uint32_t> value = number(part);
        if (!value)
            return std::nullopt;
        version.parts.push_back(*value);
    }
    const std::optional<std::uint32_t> codeValue = number(code);
    if (!codeValue || *codeValue == 0)
        return std::nullopt;
    version.code = *codeValue;
    return version;
}

std::string ReleaseVersion::text() const
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '.';
        out += std::to_string(parts[i]);
    }
    return out + " (" + std::to_string(code) + ")";
}

int ReleaseVersion::compare(const ReleaseVersion& other) const
{
    const std::size_t n = std::max(parts.size(), other.parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Missing parts count as 0, so "1.0" equals "1.0.0" and is older than "1.0.1", where the
        // third step compares 0 with 1. Parts compare as numbers, so 1.10 is newer than 1.9. The
        // code decides only when all parts are equal.
        const std::uint32_t a = i < parts.size() ? parts[i] : 0;
        const std::uint32_t b = i < other.parts.size() ? other.parts[i] : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (code != other.code)
        return code < other.code ? -1 : 1;
    return 0;
}

std::optional<ReleaseManifest> ReleaseManifest::parse(std::string_view text, std::string& reason)
{
    if (text.size() > kMaxReleaseManifestBytes) {
        reason = "it is longer than " + std::to_string(kMaxReleaseManifestBytes) + " bytes";
        return std::nullopt;
    }
    std::vector<std::string_view> lines = split(text, '\n');
    if (lines.front() != kReleaseManifestMarker) {
        reason = "its first line is not \"" + std::string(kReleaseManifestMarker) + "\"";
        return std::nullopt;
    }
    // An unset optional means the key was not given; "version=" sets it to an empty view, which
    // ReleaseVersion::parse refuses later.
    std::optional<std::string_view> version, code, entries;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty())
            continue;
        const std::size_t eq = line.find('=');
        // i counts from 0, so the reason names i + 1. Checking the whole line for control
        // characters also keeps them out of the reasons that quote its key or value.
        if (eq == std::string_view::npos || !printable(line)) {
            reason = "line " + std::to_string(i + 1) + " is no key=value line";
            return std::nullopt;
        }
        const std::string_view key = line.substr(0, eq);
        std::optional<std::string_view>* slot = key == "version" ? &version : key == "code" ? &code : key == "entries" ? &entries : nullptr;
        if (!slot)
            continue; // a key of a later format: not ours to read
        // Tests whether a value was given, not whether it is empty, so "code=" followed by
        // "code=2" is refused as well.
        if (*slot) {
            reason = "it gives " + std::string(key) + " twice";
            return std::nullopt;
        }
        *slot = line.substr(eq + 1);
    }
    if (!version || !code || !entries) {
        reason = "it lacks the version, the code or the entries";
        return std::nullopt;
    }
    ReleaseManifest manifest;
    const std::optional<ReleaseVersion> release = ReleaseVersion::parse(*version, *code);
    if (!release) {
        reason = "its version " + quoted(std::string(*version)) + " with code " + quoted(std::string(*code)) + " is not a release version";
        return std::nullopt;
    }
    manifest.version = *release;
    // An empty value splits into one empty name, which entryName refuses, so an accepted manifest
    // lists at least one entry. "bin,,lib" fails in the same way.
    const std::vector<std::string_view> names = split(*entries, ',');
    if (names.size() > kMaxReleaseEntries) {
        reason = "it lists more than " + std::to_string(kMaxReleaseEntries) + " entries";
        return std::nullopt;
    }
    for (const std::string_view name : names) {
        if (!entryName(name)) {
            reason = "it lists " + quoted(std::string(name)) + ", which is no name of a top-level entry";
            return std::nullopt;
        }
        if (manifest.lists(name)) {
            reason = "it lists " + quoted(std::string(name)) + " twice";
            return std::nullopt;
        }
        manifest.entries.emplace_back(name);
    }
    return manifest;
}

std::string ReleaseManifest::text() const
{
    // The version is written part by part because parse would refuse the "1.0.1 (2)" form of
    // ReleaseVersion::text().
    std::string out = std::string(kReleaseManifestMarker) + "\nversion=";
    for (std::size_t i = 0; i < version.parts.size(); ++i) {
        if (i)
            out += '.';
        out += std::to_string(version.parts[i]);
    }
    out += "\ncode=" + std::to_string(version.code) + "\nentries=";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i)
            out += ',';
        out += entries[i];
    }
    return out + "\n";
}

bool ReleaseManifest::lists(std::string_view name) const
{
    return std::find(entries.begin(), entries.end(), name) != entries.end();
}

std::optional<ReleaseManifest> readReleaseFolder(const fs::path& folder, std::string& reason)
{
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a folder fails here, as does a path that
    // cannot be examined.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        reason = folder.string() + " is no folder";
        return std::nullopt;
    }
    const fs::path file = folder / kReleaseManifestName;
    // The manifest itself, never through a link, and never more of it than a manifest may hold.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // O_NOFOLLOW makes the open fail on a link. O_NONBLOCK keeps it from waiting for a writer when
    // the name belongs to a pipe, which the S_ISREG test below then turns away.
    if (fd < 0) {
        reason = errno == ENOENT ? folder.string() + " holds no " + kReleaseManifestName + ", so no release archive made it"
                                 : "the release manifest in " + folder.string() + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // One byte more than the limit: a file of 5000 bytes yields 4097, which parse refuses as too
    // long, where a buffer of 4096 would pass off the cut text as whole.
    std::string text(kMaxReleaseManifestBytes + 1, '\0');
    ssize_t size = -1;
    // The check is made on the open descriptor, so it concerns the very file that is read. For
    // anything but a regular file, size stays -1.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        size = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (size < 0) {
        reason = "the release manifest in " + folder.string() + " is no readable file";
        return std::nullopt;
    }
    // Cuts off the unused zero bytes, which parse would otherwise see as part of the text.
    text.resize(std::size_t(size));
    std::string why;
    std::optional<ReleaseManifest> manifest = ReleaseManifest::parse(text, why);
    if (!manifest) {
        reason = "the release manifest in " + folder.string() + " is not valid: " + why;
        return std::nullopt;
    }
    // The comparison goes one way: an unlisted entry is refused, while a listed entry that is
    // absent is not noticed. Hidden files count too.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != kReleaseManifestName && !manifest->lists(name)) {
            reason = folder.string() + " holds " + quoted(name) + ", which its release manifest does not list";
            return std::nullopt;
        }
    }
    // An error also ends the loop, so without this test a folder listed only in part would pass as
    // fully checked.
    if (ec) {
        reason = folder.string() + " cannot be listed: " + ec.message();
        return std::nullopt;
    }
    return manifest;
}

} // namespace quorix::update
