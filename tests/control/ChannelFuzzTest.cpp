// A brief fuzz run of every parser of the control channel: the master-control framing and message
// handler, the two command-socket answer readers and the HTTP answer reader. Inputs are random bytes,
// truncations and mutations of real messages, and oversized pieces; none may crash or hang, and the
// framer's buffer must stay bounded. The seed is fixed so that a failure repeats; set
// QUORIX_FUZZ_SEED and QUORIX_FUZZ_ROUNDS to explore further.
#include "control/ConnectManage.h"
#include "model/DataManage.h"
#include "protocol/CommandBlock.h"
#include "protocol/MasterControlJson.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <random>

using namespace quorix;

namespace {

const QByteArray kSeeds[] = {
    R"({"replyHeartbeat":1,"castMode":2,"castState":1,"mirrorMode":3,"multiScreen":1,"hardCodeState":0,"mirrorControl":1})",
    R"({"replyClientInfo":"N","rotation":90,"supportMirror":1,"deviceName":"Room","platform":"android","safeMode":1,"complexNetworkSupport":true})",
    R"({"reportInfo":"N","rotation":180,"deviceName":"Hall","features":"100041"})",
    R"({"requestShareFile":"http://10.0.0.2/a.pdf","mime":"application/pdf","name":"a.pdf"})",
    R"({"replySafeModeCastRequest":1,"castType":9})",
    R"({"inviteCast":{"a":[1,2,{"b":null}]}})",
    R"({"disconnectClient":"N"})",
    R"({"name":"Sim","feature":"100041","flavor":"tovra","versionFeature":1,"tvMirrorCrossNetworkMode":1})",
    "success",
    "falied",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]",
};

class Fuzzer {
public:
    explicit Fuzzer(unsigned seed) : rng_(seed) {}

    QByteArray next()
    {
        switch (pick(5)) {
        case 0:
            return randomBytes(pick(200));
        case 1:
            return mutate(seed());
        case 2:
            return seed().left(pick(int(seed().size()) + 1)); // truncated
        case 3:
            return seed() + "\n" + mutate(seed()) + (pick(2) ? "\n" : "");
        default:
            return pick(50) == 0 ? QByteArray(300 * 1024, char(pick(256))) : mutate(mutate(seed()));
        }
    }
    int pick(int n) { return n <= 0 ? 0 : int(rng_() % unsigned(n)); }

private:
    const QByteArray& seed() { return kSeeds[pick(int(std::size(kSeeds)))]; }
    QByteArray randomBytes(int n)
    {
        QByteArray out(n, '\0');
        for (char& c : out)
            c = char(pick(256));
        return out;
    }
    QByteArray mutate(QByteArray in)
    {
        const int edits = 1 + pick(4);
        for (int i = 0; i < edits && !in.isEmpty(); ++i) {
            const int at = pick(int(in.size()));
            switch (pick(4)) {
            case 0: in[at] = char(pick(256)); break;
            case 1: in.remove(at, 1 + pick(8)); break;
            case 2: in.insert(at, "{\"\n:,[]}\"\\"[pick(10)]); break;
            default: in.insert(at, in.mid(pick(int(in.size())), pick(16))); break;
            }
        }
        return in;
    }
    std::mt19937 rng_;
};

int rounds()
{
    const int env = qEnvironmentVariableIntValue("QUORIX_FUZZ_ROUNDS");
    return env > 0 ? env : 4000;
}

unsigned seedValue()
{
    bool ok = false;
    const unsigned env = qEnvironmentVariable("QUORIX_FUZZ_SEED").toUInt(&ok);
    return ok ? env : 20261217u;
}

// The parsers log what they drop; the fuzz run keeps the console quiet.
struct QuietLog {
    QuietLog() : mask(log::levelMask()) { log::setLevelMask(int(log::Level::Error)); }
    ~QuietLog() { log::setLevelMask(mask); }
    int mask;
};

} // namespace

TEST(ChannelFuzzTest, MasterControlFramingAndMessages)
{
    QuietLog quiet;
    ConnectManage::sharedConnectManage().resetForTesting();
    auto device = std::make_shared<Device>();
    DataManage::sharedDataManage().setCurConnectDevice(device);
    Fuzzer fuzz(seedValue());
    MasterControlFramer framer;
    Clock::TimePoint now{std::chrono::hours(1)};
    for (int i = 0; i < rounds(); ++i) {
        const QByteArray input = fuzz.next();
        now += std::chrono::milliseconds(700);
        // Fed whole, and cut at a random point as the network may.
        const int cut = fuzz.pick(int(input.size()) + 1);
        for (const QByteArray& chunk : {input.left(cut), input.mid(cut)})
            for (const QByteArray& message : framer.take(chunk, now))
                ConnectManage::sharedConnectManage().analysisData(message);
        ConnectManage::sharedConnectManage().analysisData(input);
        ASSERT_LE(framer.buffered(), MasterControlFramer::kMaxBuffered);
    }
    DataManage::sharedDataManage().resetForTesting();
    ConnectManage::sharedConnectManage().resetForTesting();
}

TEST(ChannelFuzzTest, CommandAnswersAndHttpAnswers)
{
    QuietLog quiet;
    Fuzzer fuzz(seedValue() + 1);
    ServerInfoReply serverInfo;
    PasswordReply password;
    for (int i = 0; i < rounds(); ++i) {
        const QByteArray input = fuzz.next();
        if (serverInfo.take(input))
            serverInfo = ServerInfoReply();
        if (password.take(input) != PasswordReply::Verdict::Undecided)
            password = PasswordReply();
        ASSERT_LE(serverInfo.bytes().size(), ServerInfoReply::kMaxBytes);
        (void)parseJsonValue(input);
        (void)JsonMessage::parseObject(input);
        (void)CommandBlock::logText(input);
    }
}
