#pragma once
// The errors of the self-update: a domain, a code and a text, with the cause that led to it.
#include <QString>

#include <memory>

namespace quorix::update {

struct UpdateError {
    QString domain;      // "Quorix", "NSCocoaErrorDomain", "NSPOSIXErrorDomain"
    int code = 0;
    QString description;
    std::shared_ptr<UpdateError> cause;

    static UpdateError quorix(int code, const QString& description) { return {QStringLiteral("Quorix"), code, description, {}}; }
    static UpdateError cocoa(int code, const QString& description) { return {QStringLiteral("NSCocoaErrorDomain"), code, description, {}}; }
    static UpdateError posix(int code, const QString& description) { return {QStringLiteral("NSPOSIXErrorDomain"), code, description, {}}; }

    // "domain code: text" with the causes after it.
    QString toString() const;
};

// Cocoa codes used by the file operations.
inline constexpr int kFileNoSuchFile = 4;
inline constexpr int kFileWriteInvalidFileName = 258;
inline constexpr int kFileWriteFileExists = 516;
// Quorix codes.
inline constexpr int kUnpackFailed = 3000;
inline constexpr int kAdministratorRefused = 4001;

} // namespace quorix::update
