#pragma once
// Where the receiver's identity lives: the RSA private key (PKCS#1 PEM, 2048 bits, made at the
// first start, kept in a file only the user can read) and the 6-byte hardware address that goes
// into every challenge answer. Both are settings so that an installation can supply its own.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorix::airplay {

// Setting: the path of the PEM file; empty means the default in the config folder.
inline constexpr const char* kReceiverKeyPathKey = "QuorixAirPlayKeyPath";
// Setting: the hardware address as six hexadecimal pairs separated by colons.
inline constexpr const char* kReceiverHardwareAddressKey = "QuorixAirPlayHardwareAddress";
inline constexpr const char* kReceiverHardwareAddressDefault = "02:51:04:05:10:30";

using HardwareAddress = std::array<std::uint8_t, 6>;

class ReceiverKeyStore {
public:
    // The key file's path: the setting, else <config folder>/airplay-receiver-key.pem.
    static QString keyPath();

    // The PEM text at `path`; when there is no file, a new 2048-bit key is written there first
    // (mode 0600). A readable file whose mode lets others in is narrowed to 0600. Empty on failure
    // (logged without any key material).
    static std::string loadOrCreatePem(const QString& path);

    // The configured hardware address; the default when the setting is malformed (logged).
    static HardwareAddress hardwareAddress();
    static std::optional<HardwareAddress> parseHardwareAddress(const QString& text);
};

} // namespace quorix::airplay
