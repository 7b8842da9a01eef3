#pragma once
// Text checks on address strings. isValidIP is the lenient check discovery applies to the sender
// of each reply: four dot-separated parts of digits, each at most 255 (empty parts and leading
// zeros pass).
#include <QString>

#include <optional>

namespace quorix {

class RKString {
public:
    RKString() = delete;
    static bool isValidIP(const std::optional<QString>& text);
    // Every character is one of "0123456789."; true for the empty text.
    static bool validateIPStr(const QString& text);
    static bool validateNumber(const QString& text);
    // Not empty and letters A-Z / a-z only.
    static bool validateChar(const QString& text);
};

} // namespace quorix
