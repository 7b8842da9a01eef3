#pragma once
// The head scramble of type-0x103 frames: the first 16 bytes of an Annex-B frame get a fixed byte
// added each and are then rearranged by a fixed permutation. A receiver that speaks 0x103 holds
// the same two tables. This is obfuscation that the peer protocol asks for, not protection: the
// tables are a setting ("QuorixFrameScrambleTables") whose built-in default any receiver may know.
//
// Setting form: 32 hex digits (the add vector, byte 0 first), '/', 16 hex digits (the permutation:
// output byte i is the added byte at position P[i]), e.g. the default
//   5b13c72e916af4083db27f44e92681da/b4e18d270a5f3c69
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorix {

struct FrameHeadScramble {
    static constexpr std::size_t kHeadLength = 16;
    static inline const QString kSettingKey = QStringLiteral("QuorixFrameScrambleTables");

    std::array<std::uint8_t, kHeadLength> add {};
    std::array<std::int32_t, kHeadLength> permutation {};

    static FrameHeadScramble builtIn();
    // The tables of the setting; the built-in ones (with a log line) when the value is malformed.
    static FrameHeadScramble fromSettings();
    // Parses the setting form; none when it is malformed or the permutation is not one.
    static std::optional<FrameHeadScramble> parse(const QString& text);
    QString toString() const;

    // Scrambles the head of a frame in place; frames shorter than 16 bytes stay as they are.
    void scrambleFrameHead(std::uint8_t* frame, std::size_t length) const;
    // The inverse, as a receiver applies it.
    void unscrambleFrameHead(std::uint8_t* frame, std::size_t length) const;
};

} // namespace quorix
