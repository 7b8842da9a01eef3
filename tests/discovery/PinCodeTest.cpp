/*
 * Checks how typed PINs become IPv4 addresses, which typed texts are refused, and that a device
 * search reports only what is handed straight to its handler. The PIN conversions subtract the
 * PIN's value from the highest value of its length, so the highest PIN gives the lowest address.
 * Eight letters carry a whole address, while six digits carry the last two segments and take the
 * first two from the caller's own address. A PinCode must have run initMaxComb() before it
 * converts eight letters, which converter() sees to.
 */
#include "discovery/DevicesManager.h"
#include "protocol/EntryChecks.h"
#include "protocol/PinCode.h"
#include "protocol/RKString.h"
#include "protocol/ServiceDatagram.h"

#include <gtest/gtest.h>

using namespace quorix;

namespace {
PinCode converter()
{
    PinCode p;
    p.initMaxComb();
    return p;
}
} // namespace

TEST(PinCode, EightLetterPins)
{
    const PinCode pin = converter();
    // The highest value, 26^8 - 1 = 208827064575, needs more than 32 bits. Only its low 32 bits,
    // 2668634367, make the address 159.16.32.255.
    EXPECT_EQ(pin.eightCharPinToIP("AAAAAAAA"), QString("159.16.32.255")); // V = 0
    EXPECT_EQ(pin.eightCharPinToIP("ZZZZZZZZ"), QString("0.0.0.0"));       // V = 26^8 - 1
    EXPECT_EQ(pin.eightCharPinToIP("aaaaaaaa"), QString("159.16.32.255")); // the entry upper-cases
    // Round trip: the PIN whose value is 26^8 - 1 - A names address A.
    const int64_t a = (int64_t(192) << 24) | (168 << 16) | (5 << 8) | 1;
    int64_t v = 208827064576LL - 1 - a;
    QString text(8, QLatin1Char('A'));
    // Base-26 digits come out lowest first, so the text is filled from its last letter backwards.
    for (int i = 7; i >= 0; --i, v /= 26)
        text[i] = QLatin1Char(char('A' + v % 26));
    EXPECT_EQ(pin.eightCharPinToIP(text), QString("192.168.5.1"));
}

TEST(PinCode, SixDigitPinsOverTheOwnAddress)
{
    const PinCode pin = converter();
    const QString own = QStringLiteral("10.20.30.40");
    EXPECT_EQ(pin.sixNumberPinToIP("999999", own), QString("10.20.0.0"));
    // 999999 - 0 keeps its low 16 bits: 999999 mod 65536 = 16959 = 66 * 256 + 63. The PIN below
    // does the reverse for 5 * 256 + 1 = 1281.
    EXPECT_EQ(pin.sixNumberPinToIP("000000", own), QString("10.20.66.63"));
    EXPECT_EQ(pin.sixNumberPinToIP(QString::number(999999 - 1281), own), QString("10.20.5.1"));
    EXPECT_EQ(pin.sixNumberPinToIP("123456", std::nullopt), std::nullopt); // no own address
}

TEST(PinCode, WrongClassOfTextGivesNoAddress)
{
    const PinCode pin = converter();
    const QString own = QStringLiteral("10.20.30.40");
    const struct { const char* text; bool eight; } cases[] = {
        {"ABCDEF", false}, {"12345A", false}, {"12 345", false}, {"-12345", false}, {"1234567", false},
        {"ABCD1234", true}, {"ABCDEFG.", true}, {"ABCDEFGHI", true}, {"ÄBCDEFGH", true},
    };
    for (const auto& c : cases) {
        // Decoding as UTF-8 makes the umlaut one character, so that case has the right length of
        // eight and is refused for the letter itself.
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(c.eight ? pin.eightCharPinToIP(text) : pin.sixNumberPinToIP(text, own), std::nullopt) << c.text;
    }
    PinCode uninitialised; // without the counts the eight-letter conversion refuses
    EXPECT_EQ(uninitialised.eightCharPinToIP("AAAAAAAA"), std::nullopt);
}

TEST(PinCode, RetryAddressNeedsAnOwnAddress)
{
    // The retry address keeps the first three segments and puts 1 in the last.
    EXPECT_EQ(PinCode::pinRetryAddress(QString("192.168.7.23")), QString("192.168.7.1"));
    EXPECT_EQ(PinCode::pinRetryAddress(std::nullopt), std::nullopt);
    EXPECT_EQ(PinCode::pinRetryAddress(QString("")), std::nullopt);
    EXPECT_EQ(PinCode::pinRetryAddress(QString("fe80::1")), std::nullopt);
}

TEST(PinCode, PowersAndUnusedConversions)
{
    EXPECT_EQ(PinCode::get26Power(0), 1);
    EXPECT_EQ(PinCode::get26Power(1), 1);
    EXPECT_EQ(PinCode::get26Power(-3), 1);
    // From 1 upwards the argument is one more than the exponent; 0 and negative arguments give 1.
    EXPECT_EQ(PinCode::get26Power(8), 8031810176LL); // 26^7
    const PinCode pin = converter();
    EXPECT_EQ(pin.getSpecificCharAtIndex(2, "ABZ"), 25);
    EXPECT_EQ(pin.getSpecificCharAtIndex(0, "1"), -1);
    EXPECT_EQ(pin.Char6ToIP("AAAAAA"), QString("105.174.63")); // 26^6 - 1
    EXPECT_EQ(PinCode::Code2IP("0"), std::nullopt);
    EXPECT_EQ(PinCode::Code2IP("99999998"), QString("0.0.1"));
    PinCode coded = converter();
    coded.pinCode = QStringLiteral("1");
    // This conversion takes the number as it is, without subtracting it from a maximum.
    EXPECT_EQ(coded.getPinCodeAddress(), QString("0.0.0.1"));
}

TEST(EntryChecks, TypedTextChecks)
{
    EXPECT_TRUE(EntryChecks::isValidIPAddress(QString("192.168.1.1")));
    EXPECT_FALSE(EntryChecks::isValidIPAddress(QString("192.168.1")));
    EXPECT_FALSE(EntryChecks::isValidIPAddress(QString("256.1.1.1")));
    EXPECT_FALSE(EntryChecks::isValidIPAddress(std::nullopt));
    EXPECT_FALSE(EntryChecks::ifEnterPinCountIsValid("1234567"));
    EXPECT_FALSE(EntryChecks::ifEnterPinCountIsValid(""));
    EXPECT_TRUE(EntryChecks::ifEnterPinCountIsValid("ABCDEFGH"));
    // Despite its name this is a yes-or-no check: code 256 is the last one accepted here, 257 is
    // refused.
    EXPECT_TRUE(EntryChecks::removeChinese(QString(QChar(256))));
    EXPECT_FALSE(EntryChecks::removeChinese(QString(QChar(257))));
    // An empty text passes, so the length has to be checked separately.
    EXPECT_TRUE(EntryChecks::ifSixNumberPin(""));
    EXPECT_FALSE(EntryChecks::ifEightBigCharPin("ABCDEFGh"));
    EXPECT_TRUE(EntryChecks::isFirstThreeSegmentsOfIP(QString("192.168.1.5"), QString("192.168.1.200")));
    EXPECT_TRUE(EntryChecks::isFirstThreeSegmentsOfIP(QString("192.168.1"), QString("192.168.1.7")));
    EXPECT_FALSE(EntryChecks::isFirstThreeSegmentsOfIP(QString(""), QString("192.168.1.7")));
    EXPECT_FALSE(EntryChecks::isFirstThreeSegmentsOfIP(std::nullopt, QString("192.168.1.7")));
}

TEST(RKString, LenientSenderCheck)
{
    // An empty segment and leading zeros pass, but there must be four segments, and a number too
    // large for an int is refused.
    const struct { const char* text; bool valid; } cases[] = {
        {"1..2.3", true}, {"010.1.1.1", true}, {"10.77.0.10", true},
        {"256.1.1.1", false}, {"1.2.3", false}, {"1.2.3.4a", false}, {"1.2.3.99999999999", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RKString::isValidIP(QString::fromLatin1(c.text)), c.valid) << c.text;
    EXPECT_FALSE(RKString::isValidIP(std::nullopt));
    EXPECT_TRUE(RKString::validateIPStr(""));
    EXPECT_FALSE(RKString::validateChar(""));
    EXPECT_TRUE(RKString::validateChar("abcXYZ"));
}

TEST(DevicesManager, StaysDormant)
{
    DevicesManager manager;
    int reports = 0;
    manager.StartSearch([&](const Device&) { ++reports; });
    EXPECT_FALSE(manager.isStopped());
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(DevicesManager::buildSearchDevicesMessage(), ServiceDatagram::probe());
    // The handler, were it ever reached: two fields, a paused search or another tag report nothing.
    EXPECT_FALSE(manager.onUdpSocketDidReceiveData("0:two", 100, "10.0.0.2", 48689));
    // The second argument is the datagram's tag: the same text is refused under 7 and reported
    // under 100 further down.
    EXPECT_FALSE(manager.onUdpSocketDidReceiveData("0:Room:8121", 7, "10.0.0.2", 48689));
    manager.PauseSearch();
    EXPECT_FALSE(manager.onUdpSocketDidReceiveData("0:Room:8121", 100, "10.0.0.2", 48689));
    EXPECT_EQ(reports, 0);
    manager.ResumeSearch();
    manager.onUdpSocketDidReceiveData("0:Room:8121:0:0:1G0", 100, "10.0.0.2", 48689);
    EXPECT_EQ(reports, 1);
    manager.StopSearch();
    EXPECT_TRUE(manager.isStopped());
    EXPECT_EQ(&DevicesManager::defaultManager(), &DevicesManager::defaultManager());
}
