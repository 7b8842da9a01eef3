/*
 * Converts a pair of tables to and from their text form and applies them to the first kHeadLength
 * bytes of a buffer, in either direction. Tables from text come through parse(), which accepts
 * nothing but a full add vector and a true permutation, and the two byte loops rely on that: they
 * index by the permutation without checks of their own.
 */
#include "cast/video/FrameHeadScramble.h"

#include "base/HexDigit.h"
#include "base/Log.h"
#include "base/UserDefaults.h"

namespace quorix {

namespace {
const char* const kBuiltIn = "5b13c72e916af4083db27f44e92681da/b4e18d270a5f3c69";
} // namespace

std::optional<FrameHeadScramble> FrameHeadScramble::parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype slash = trimmed.indexOf(u'/');
    // A slash at index 32 and a total of 49 characters make every index used in the loops below
    // valid.
    if (slash != 2 * qsizetype(kHeadLength) || trimmed.size() != slash + 1 + qsizetype(kHeadLength))
        return std::nullopt;
    FrameHeadScramble s;
    for (std::size_t i = 0; i < kHeadLength; ++i) {
        const int hi = hexDigitValue(trimmed[qsizetype(2 * i)]);
        const int lo = hexDigitValue(trimmed[qsizetype(2 * i + 1)]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        s.add[i] = std::uint8_t(hi << 4 | lo);
    }
    // One bit per position already used. Sixteen digits without a repeat must be 0 to 15 once
    // each, which is what makes the scramble reversible.
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < kHeadLength; ++i) {
        const int p = hexDigitValue(trimmed[slash + 1 + qsizetype(i)]);
        if (p < 0 || (seen & (1u << p)))
            return std::nullopt;
        seen |= 1u << p;
        s.permutation[i] = p;
    }
    return s;
}

QString FrameHeadScramble::toString() const
{
    QString out;
    for (auto b : add)
        out += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    out += u'/';
    for (auto p : permutation)
        out += QString::number(p, 16);
    return out;
}

FrameHeadScramble FrameHeadScramble::builtIn()
{
    // Dereferenced without a check, so kBuiltIn must always satisfy parse().
    return *parse(QString::fromLatin1(kBuiltIn));
}

FrameHeadScramble FrameHeadScramble::fromSettings()
{
    const QString value = UserDefaults::standard().string(kSettingKey);
    if (value.isEmpty())
        return builtIn();
    if (auto parsed = parse(value))
        return *parsed;
    QX_LOGW("{} is not 32 hex digits, '/', a permutation of 16 hex digits; using the built-in tables", kSettingKey);
    return builtIn();
}

void FrameHeadScramble::scrambleFrameHead(std::uint8_t* frame, std::size_t length) const
{
    if (frame == nullptr || length < kHeadLength)
        return;
    std::array<std::uint8_t, kHeadLength> added;
    // The sum wraps modulo 256: 0xf0 + 0x20 is stored as 0x10, and the subtraction in
    // unscrambleFrameHead() wraps back to 0xf0.
    for (std::size_t i = 0; i < kHeadLength; ++i)
        added[i] = std::uint8_t(frame[i] + add[i]);
    // Reads from the copy, because writing in permuted order would overwrite head bytes still to
    // be read.
    for (std::size_t i = 0; i < kHeadLength; ++i)
        frame[i] = added[std::size_t(permutation[i])];
}

void FrameHeadScramble::unscrambleFrameHead(std::uint8_t* frame, std::size_t length) const
{
    if (frame == nullptr || length < kHeadLength)
        return;
    std::array<std::uint8_t, kHeadLength> added;
    // If permutation[0] is 5, scrambling put added[5] into frame[0], so frame[0] returns to slot 5
    // before add[5] is subtracted.
    for (std::size_t i = 0; i < kHeadLength; ++i)
        added[std::size_t(permutation[i])] = frame[i];
    for (std::size_t i = 0; i < kHeadLength; ++i)
        frame[i] = std::uint8_t(added[i] - add[i]);
}

} // namespace quorix
