#pragma once
// The receiver PIN: a reversible encoding of a receiver's IPv4 address that the receiver shows on
// its screen. Eight upper-case letters encode the whole address; six digits encode the last two
// parts of an address that shares its first two parts with this computer's own address.
//
// Text of the wrong class (a letter in a six-digit PIN, anything but A-Z in an eight-letter PIN)
// gives no address, so the connect flow takes its failure path instead of trying a stray host.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorix {

class PinCode {
public:
    // Fills the alphabet; the counts stay 0 until initMaxComb().
    PinCode();
    void initMaxComb();

    // Eight letters to the dotted address (the letters are upper-cased first).
    std::optional<QString> eightCharPinToIP(const QString& pin) const;
    // Six digits to the dotted address, over this computer's own address.
    std::optional<QString> sixNumberPinToIP(const QString& pin) const;
    std::optional<QString> sixNumberPinToIP(const QString& pin, const std::optional<QString>& ownAddress) const;
    // The ".1" host of the own subnet that a failed six-digit PIN attempt retries once; nothing
    // without an own IPv4 address.
    static std::optional<QString> pinRetryAddress(const std::optional<QString>& ownAddress);

    // 26^(n-1) for n >= 2, 1 otherwise.
    static int64_t get26Power(int64_t n);
    // The alphabet position of the character at `index`, or -1.
    int64_t getSpecificCharAtIndex(int index, const QString& text) const;

    // Conversions no road of the client uses, kept for completeness.
    std::optional<QString> Char6ToIP(const QString& text) const;
    static std::optional<QString> Code2IP(const QString& text);
    std::optional<QString> getPinCodeAddress() const;

    QString pinCode;
    int64_t allCharComb = 0;  // 26^8
    int64_t allIPComb = 0;    // 2^32
    int64_t all6CharComb = 0; // 26^6

private:
    std::optional<int64_t> letterValue(const QString& text) const;
    QStringList alphabet_;
};

} // namespace quorix
