/*
 * Checks two byte-level transforms of encoded video: turning length-prefixed NAL units into
 * start-code form, and scrambling the head of a frame. The packet tests build their input with a
 * small helper and compare the packet's whole buffer with start codes and units joined by hand.
 * The scramble tests redo the arithmetic from the tables, undo it, and then read tables from text
 * and from the user settings. Those settings are shared, so the last test removes its key when
 * done.
 */
#include "cast/video/EncodedSample.h"
#include "cast/video/FrameHeadScramble.h"
#include "cast/video/H264Packet.h"

#include "base/UserDefaults.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace quorix;

namespace {

QByteArray lengthPrefixed(std::initializer_list<QByteArray> nals)
{
    QByteArray out;
    for (const auto& n : nals) {
        // The length goes out big-endian in four bytes: a unit of 10 bytes is preceded by 00 00 00
        // 0a.
        const quint32 l = quint32(n.size());
        out.append(char(l >> 24)).append(char(l >> 16)).append(char(l >> 8)).append(char(l));
        out.append(n);
    }
    return out;
}

// The explicit size matters, because a plain C string would end at the first zero byte and leave
// the array empty.
const QByteArray kStart("\x00\x00\x00\x01", 4);

} // namespace

TEST(H264Packet, LengthPrefixesBecomeStartCodes)
{
    const QByteArray a(10, 'a'), b(20, 'b');
    const QByteArray block = lengthPrefixed({a, b});
    // 4 + 10 + 4 + 20. Start codes are four bytes as well, so the output has the same size as the
    // input.
    ASSERT_EQ(block.size(), 38);
    H264Packet p;
    p.packetizeAVC(reinterpret_cast<const std::uint8_t*>(block.constData()), std::size_t(block.size()));
    EXPECT_EQ(p.data(), kStart + a + kStart + b);
}

TEST(H264Packet, WalkStopsAtALengthThatOverruns)
{
    struct Case {
        const char* name;
        QByteArray block;
        QByteArray expected;
    };
    QByteArray overrun = lengthPrefixed({QByteArray(10, 'a')});
    overrun += QByteArray("\x00\x00\x00\x40xyz", 7); // claims 64 bytes, has 3
    const Case cases[] = {
        {"overrun keeps what came before", overrun, kStart + QByteArray(10, 'a')},
        {"exactly four bytes yield nothing", QByteArray("\x00\x00\x00\x00", 4), QByteArray()},
        {"empty", QByteArray(), QByteArray()},
    };
    for (const auto& c : cases) {
        H264Packet p;
        p.packetizeAVC(reinterpret_cast<const std::uint8_t*>(c.block.constData()), std::size_t(c.block.size()));
        EXPECT_EQ(p.data(), c.expected) << c.name;
    }
}

TEST(H264Packet, ConfigurationBlockNeedsBothParameterSets)
{
    EncodedSample s;
    s.sps = QByteArray(10, '\x67');
    s.pps = QByteArray(4, '\x68');
    H264Packet p;
    p.packetizeSPS_PPS(s);
    EXPECT_EQ(p.data().size(), 22);
    EXPECT_EQ(p.data(), kStart + s.sps + kStart + s.pps);
    // The same packet object is used again, so the second call must also throw away the 22 bytes
    // of the first.
    s.pps.clear();
    p.packetizeSPS_PPS(s);
    EXPECT_TRUE(p.data().isEmpty());
}

TEST(FrameHeadScramble, ScramblesOnlyTheFirstSixteenBytesAndUndoes)
{
    const auto tables = FrameHeadScramble::builtIn();
    QByteArray frame(40, '\0');
    // The bytes run from 0 to 39, all different, so a byte taken from the wrong place shows up.
    std::iota(frame.begin(), frame.end(), char(0));
    QByteArray scrambled = frame;
    tables.scrambleFrameHead(reinterpret_cast<std::uint8_t*>(scrambled.data()), std::size_t(scrambled.size()));
    for (int i = 0; i < 16; ++i) {
        // Output byte i comes from input position p, and the addend is indexed by p too, not by i.
        // The sum wraps at 256.
        const int p = tables.permutation[std::size_t(i)];
        EXPECT_EQ(quint8(scrambled[i]), quint8(quint8(frame[p]) + tables.add[std::size_t(p)])) << i;
    }
    EXPECT_EQ(scrambled.mid(16), frame.mid(16));
    tables.unscrambleFrameHead(reinterpret_cast<std::uint8_t*>(scrambled.data()), std::size_t(scrambled.size()));
    EXPECT_EQ(scrambled, frame);

    QByteArray shortFrame(15, 'x');
    tables.scrambleFrameHead(reinterpret_cast<std::uint8_t*>(shortFrame.data()), 15);
    EXPECT_EQ(shortFrame, QByteArray(15, 'x'));
}

TEST(FrameHeadScramble, TablesComeFromTheSetting)
{
    EXPECT_EQ(FrameHeadScramble::builtIn().toString(), QStringLiteral("5b13c72e916af4083db27f44e92681da/b4e18d270a5f3c69"));
    const QString custom = QStringLiteral("000102030405060708090a0b0c0d0e0f/fedcba9876543210");
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        {custom, true},
        {QStringLiteral("000102030405060708090a0b0c0d0e0f/fedcba9876543211"), false}, // 1 twice
        {QStringLiteral("000102030405060708090a0b0c0d0e/fedcba9876543210"), false},   // short add vector
        {QStringLiteral("zz0102030405060708090a0b0c0d0e0f/fedcba9876543210"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameHeadScramble::parse(c.text).has_value(), c.valid) << c.text.toStdString();

    auto& defaults = UserDefaults::standard();
    defaults.setValue(FrameHeadScramble::kSettingKey, custom);
    EXPECT_EQ(FrameHeadScramble::fromSettings().toString(), custom);
    defaults.setValue(FrameHeadScramble::kSettingKey, QStringLiteral("not tables"));
    EXPECT_EQ(FrameHeadScramble::fromSettings().toString(), FrameHeadScramble::builtIn().toString());
    // The checks above don't abort the test, so this line is reached even when one fails and later
    // tests see no leftover tables.
    defaults.remove(FrameHeadScramble::kSettingKey);
}
