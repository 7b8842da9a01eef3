// Random and mutated discovery replies through the reply parser. Every record it makes must come
// from a reply of at least three ":" fields of valid UTF-8 without the marked text, and carry the
// sender's address; nothing may crash. A fixed seed keeps runs repeatable; QUORIX_FUZZ_RUNS
// raises the count for a longer local run.
#include "protocol/QXAnalysisData.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <random>

using namespace quorix;

namespace {

bool acceptable(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError() && !text.contains(QLatin1String("Quendor402")) && text.count(QLatin1Char(':')) >= 2;
}

QByteArray mutate(QByteArray b, std::mt19937& rng)
{
    static const QByteArray dictionary[] = {":", "Quendor402", "\xff", "\xc3", "\xe6\x97\xa5", "FFFFFFFF", "8121", "\0", "::::::::"};
    const int steps = 1 + int(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 5) {
        case 0: if (!b.isEmpty()) b[int(rng() % b.size())] = char(rng()); break;
        case 1: b.insert(b.isEmpty() ? 0 : int(rng() % b.size()), dictionary[rng() % std::size(dictionary)]); break;
        case 2: if (!b.isEmpty()) b.remove(int(rng() % b.size()), 1 + int(rng() % 8)); break;
        case 3: b.append(QByteArray(int(rng() % 64), char(rng()))); break;
        case 4: b = b.repeated(1 + int(rng() % 3)); break;
        }
    }
    return b.left(65507);
}

} // namespace

TEST(DiscoveryReplyFuzz, RandomAndMutatedRepliesNeverCrashOrListGarbage)
{
    const int runs = qEnvironmentVariableIsSet("QUORIX_FUZZ_RUNS") ? qEnvironmentVariableIntValue("QUORIX_FUZZ_RUNS") : 20000;
    std::mt19937 rng(0x51d0c0de);
    const QByteArray seeds[] = {"0:Room A:8121:0:0:00100001:1e", "x:y:8121", "0:Quendor402:1", "a:b", "", "0:\xe6\x97\xa5:8121:::::::"};
    int listed = 0;
    for (int i = 0; i < runs; ++i) {
        QByteArray bytes;
        if (i % 4 == 0) {
            bytes.resize(int(rng() % 200));
            for (char& c : bytes)
                c = char(rng());
        } else {
            bytes = mutate(seeds[rng() % std::size(seeds)], rng);
        }
        const auto device = QXAnalysisData::deviceFromReply(QStringLiteral("10.0.0.5"), bytes);
        ASSERT_EQ(device.has_value(), acceptable(bytes)) << bytes.toHex().toStdString();
        if (device) {
            ++listed;
            EXPECT_EQ(device->mHostIp(), QStringLiteral("10.0.0.5"));
        }
    }
    EXPECT_GT(listed, runs / 20); // the mutations still reach the accepting path
}
