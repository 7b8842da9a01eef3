/*
 * Turns short codes into IPv4 addresses or their last three parts. Letter and digit PINs are read
 * as a number, subtracted from the top of their range and split into bytes, while
 * getPinCodeAddress() reads pinCode in base 32 and subtracts nothing. The letter conversions need
 * the totals from initMaxComb() and return nothing while those are zero.
 */
#include "protocol/PinCode.h"

#include "model/QuorixGlobal.h"
#include "protocol/EntryChecks.h"

namespace quorix {
namespace {

QString dotted4(int64_t a)
{
    // Highest byte first: 3232235786 gives 192.168.1.10.
    return QStringLiteral("%1.%2.%3.%4").arg(a / 16777216).arg((a / 65536) % 256).arg((a / 256) % 256).arg(a % 256);
}

QString dotted3(int64_t v)
{
    // Bits above the low 24 are discarded.
    return QStringLiteral("%1.%2.%3").arg((v % 16777216) / 65536).arg((v % 65536) / 256).arg(v % 256);
}

} // namespace

PinCode::PinCode()
{
    for (char c = 'A'; c <= 'Z'; ++c)
        alphabet_.append(QString(QLatin1Char(c)));
}

void PinCode::initMaxComb()
{
    allCharComb = 208827064576LL; // 26^8
    allIPComb = 4294967296LL;     // 2^32
    all6CharComb = 308915776LL;   // 26^6
}

// Yields 26^(n-1), the weight of the n-th letter from the right: 1 for n = 1 and 676 for n = 3.
// The cap at 14 stops at 26^13, the largest power that fits in 64 bits.
int64_t PinCode::get26Power(int64_t n)
{
    int64_t p = 1;
    for (int64_t i = 2; i <= n && i <= 14; ++i)
        p *= 26;
    return p;
}

int64_t PinCode::getSpecificCharAtIndex(int index, const QString& text) const
{
    if (index < 0 || index >= text.size())
        return -1;
    return alphabet_.indexOf(QString(text[index]));
}

// Base 26 with A as 0, so "BC" is 1 * 26 + 2 = 28. Leading A's add nothing, and an empty text
// gives 0.
std::optional<int64_t> PinCode::letterValue(const QString& text) const
{
    int64_t v = 0;
    const int64_t length = text.size();
    for (int i = 0; i < length; ++i) {
        const int64_t d = getSpecificCharAtIndex(i, text);
        if (d < 0)
            return std::nullopt;
        v += d * get26Power(length - i);
    }
    return v;
}

std::optional<QString> PinCode::eightCharPinToIP(const QString& pin) const
{
    const QString upper = pin.toUpper();
    if (allCharComb == 0 || allIPComb == 0 || upper.size() > 8 || !EntryChecks::ifEightBigCharPin(upper))
        return std::nullopt;
    const auto v = letterValue(upper);
    if (!v)
        return std::nullopt;
    // There are more PINs than addresses, so the remainder folds them and several PINs share one
    // address. "AAAAAAAA" leaves 208827064575, whose remainder 2668634367 is 159.16.32.255.
    const int64_t a = (allCharComb - 1 - *v) % allIPComb;
    const QString address = dotted4(a);
    if (!EntryChecks::isValidIPAddress(address))
        return std::nullopt;
    return address;
}

std::optional<QString> PinCode::sixNumberPinToIP(const QString& pin) const
{
    return sixNumberPinToIP(pin, QuorixGlobal::getMineIPAddress());
}

std::optional<QString> PinCode::sixNumberPinToIP(const QString& pin, const std::optional<QString>& ownAddress) const
{
    if (pin.isEmpty() || pin.size() > 6 || !EntryChecks::ifSixNumberPin(pin) || !ownAddress)
        return std::nullopt;
    const QStringList own = ownAddress->split(QLatin1Char('.'));
    if (own.size() < 2)
        return std::nullopt;
    const int64_t v = 999999 - pin.toLongLong();
    const QString address = QStringLiteral("%1.%2.%3.%4").arg(own[0], own[1]).arg((v % 65536) / 256).arg(v % 256);
    if (!EntryChecks::isValidIPAddress(address))
        return std::nullopt;
    return address;
}

std::optional<QString> PinCode::pinRetryAddress(const std::optional<QString>& ownAddress)
{
    if (!ownAddress || !EntryChecks::isValidIPAddress(ownAddress))
        return std::nullopt;
    const QStringList own = ownAddress->split(QLatin1Char('.'));
    return QStringLiteral("%1.%2.%3.%4").arg(own[0], own[1], own[2]).arg(1);
}

std::optional<QString> PinCode::Char6ToIP(const QString& text) const
{
    if (all6CharComb == 0 || text.size() > 6)
        return std::nullopt;
    // letterValue() refuses other characters itself, so no separate letter check is needed.
    const auto v = letterValue(text.toUpper());
    if (!v)
        return std::nullopt;
    return dotted3(all6CharComb - 1 - *v);
}

std::optional<QString> PinCode::Code2IP(const QString& text)
{
    bool ok = false;
    // Only the first eight characters count, which keeps the subtraction below from going
    // negative.
    const int64_t n = text.left(8).toLongLong(&ok);
    if (!ok || n <= 0)
        return std::nullopt;
    return dotted3(99999999 - n);
}

std::optional<QString> PinCode::getPinCodeAddress() const
{
    // Base 32: "0"-"9" are 0-9, "A"-"V" are 10-31, five bits per character.
    if (pinCode.isEmpty() || pinCode.size() > 12)
        return std::nullopt;
    uint64_t value = 0;
    for (const QChar c : pinCode) {
        int d;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            d = c.unicode() - '0';
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('V'))
            d = c.unicode() - 'A' + 10;
        else
            return std::nullopt;
        // Twelve characters fill 60 bits, so nothing is shifted out of the 64.
        value = (value << 5) | uint64_t(d);
    }
    QString hex = QString::number(value, 16);
    // Padding gives small values four parts: "1A" is 42, hex 2a, padded to 0000002a and read as
    // 0.0.0.42.
    if (hex.size() < 8)
        hex = hex.rightJustified(8, QLatin1Char('0'));
    QStringList parts;
    for (int i = 0; i + 1 < hex.size(); i += 2)
        parts.append(QString::number(hex.mid(i, 2).toInt(nullptr, 16)));
    return parts.join(QLatin1Char('.'));
}

} // namespace quorix
