#pragma once
// Turns receivers' discovery replies into receiver records. A reply is UTF-8 text of fields
// separated by ":":
//
//   field 1  the receiver's name
//   field 2  its command port, decimal (leading digits; 0 when there are none)
//   field 5  feature bits, hexadecimal (hexStringToInt), when the reply has at least 6 fields
//   field 6  frame rate, hexadecimal, when the reply has at least 7 fields
//
// The datagram's sender address is the receiver's address. A reply that is not valid UTF-8, has
// fewer than 3 fields or contains "Quendor402" is left out.
#include "model/Device.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorix {

// Reads hexadecimal text into a signed 32-bit number: each character 0-9, A-F or a-f sets the
// current digit, any other character leaves it as it was (repeating the previous digit, or 0 at
// the start); each character then shifts the result by one digit. Only the low 32 bits are kept.
int32_t hexStringToInt(const QString& text);

class QXAnalysisData {
public:
    QXAnalysisData() = delete;
    using Reply = std::pair<QString, QByteArray>; // sender address, reply bytes

    // One record per reply that passes the checks, in order.
    static std::vector<Device> deviceListInfo(const std::vector<Reply>& replies);
    // The record of one reply, or nothing when it fails a check.
    static std::optional<Device> deviceFromReply(const QString& address, const QByteArray& bytes);
    // Sorted by name with the current locale.
    static std::vector<Device> localSort(std::vector<Device> devices);

    // The leading decimal digits of the text as a number (0 without any; saturating).
    static int64_t leadingDecimal(const QString& text);
};

} // namespace quorix
