#pragma once
// The text checks the address and PIN entries and the connect flow apply to what the user typed
// (class operations of the process-wide state).
#include <QString>

#include <optional>

namespace quorix {

class EntryChecks {
public:
    EntryChecks() = delete;
    // inet_pton's IPv4 form: exactly four decimal parts, each 0 to 255.
    static bool isValidIPAddress(const std::optional<QString>& text);
    // 6 or 8 characters.
    static bool ifEnterPinCountIsValid(const QString& text);
    static bool ifContainDot(const QString& text);
    // Every UTF-16 unit is at most 256.
    static bool removeChinese(const QString& text);
    // Digits only (true for the empty text).
    static bool compareCharter(const QString& text);
    static bool ifSixNumberPin(const QString& text);
    // Upper-case letters A-Z only (true for the empty text).
    static bool ifEightBigCharPin(const QString& text);
    // Both present and not empty, each with at least three dot-separated parts, the first three equal.
    static bool isFirstThreeSegmentsOfIP(const std::optional<QString>& a, const std::optional<QString>& b);
};

} // namespace quorix
