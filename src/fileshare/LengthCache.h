#pragma once
// The lengths of files being downloaded, kept across attempts: one property list per address in the
// caches folder, named by the MD5 of the address text (32 lower-case hex digits, no extension),
// holding a dictionary of one entry, the address and the file's whole length. A later attempt that
// resumes a copy reads the whole length from here, as its own partial answer only states the rest.
#include <QString>

#include <cstdint>
#include <optional>

namespace quorix::fileshare {

class LengthCache {
public:
    explicit LengthCache(QString folder) : folder_(std::move(folder)) {}

    // The file that holds the entry of `url`.
    QString fileFor(const QString& url) const;
    // The length stored for `url`: none without a file, or when the file is not a property list
    // whose dictionary maps exactly this address to a whole number.
    std::optional<uint64_t> lengthFor(const QString& url) const;
    // Writes the entry (atomically); false when the folder cannot be written.
    bool store(const QString& url, uint64_t length) const;

private:
    QString folder_;
};

} // namespace quorix::fileshare
