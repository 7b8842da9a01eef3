// The room microphone to the virtual audio driver's UDP port, through the application's converter.
#include "app/SessionCamera.h"
#include "camera/BYOMAudioManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace quorix;
using namespace quorix::camera;

namespace {

// The driver's side: a UDP socket on loopback.
struct Driver {
    int fd = -1;
    uint16_t port = 0;
    Driver()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the system picks a free one at bind, and getsockname then reads
        // back which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Driver() { ::close(fd); }
    std::optional<std::vector<float>> datagram(int waitMs = 1000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1)
            return std::nullopt;
        // Larger than the biggest UDP payload, so a datagram is not cut short.
        std::vector<char> buffer(65536);
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // Four bytes per float: 4096 bytes become 1024 values, left and right in turn.
        std::vector<float> samples(size_t(n) / 4);
        std::memcpy(samples.data(), buffer.data(), samples.size() * 4);
        return samples;
    }
};

QByteArray pcm(const std::vector<int16_t>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
}

TEST(RoomMicrophone, NewControlSamplesArriveAsFloatsInBothChannels)
{
    Driver driver;
    BYOMAudioManager manager(makeMicrophoneConverter, std::make_unique<BYOMAudioUdpClient>("127.0.0.1", driver.port));
    manager.sendAudioDataToDriver(pcm({1, 2, 3})); // before any session: nothing is sent
    // This wait runs its full length when the test passes, so it is kept short.
    EXPECT_FALSE(driver.datagram(100));

    manager.reInitResampleHandle(1);
    // Covers silence, the smallest steps and both ends of the range: 32767 becomes just under 1.0
    // and -32768 exactly -1.0.
    const std::vector<int16_t> samples{0, 1, -1, 16384, -16384, 32767, -32768, 12345};
    std::vector<int16_t> chunk;
    for (int i = 0; i < 64; ++i)
        chunk.insert(chunk.end(), samples.begin(), samples.end()); // 512 samples, 1024 bytes
    manager.sendAudioDataToDriver(pcm(chunk));
    const auto out = driver.datagram();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), chunk.size() * 2); // 4096 bytes: stereo float frames
    for (size_t i = 0; i < chunk.size(); ++i) {
        const float expected = float(chunk[i]) / 32768.0f;
        // Channels are interleaved, so sample 3 (16384, or 0.5) is expected at positions 6 and 7.
        // The margin is one 16-bit step.
        EXPECT_NEAR((*out)[2 * i], expected, 1.0 / 32768) << i;
        EXPECT_NEAR((*out)[2 * i + 1], expected, 1.0 / 32768) << i;
    }
}

TEST(RoomMicrophone, OldControlSineIsDoubledInRateAtTheSameLevelInBothChannels)
{
    Driver driver;
    BYOMAudioManager manager(makeMicrophoneConverter, std::make_unique<BYOMAudioUdpClient>("127.0.0.1", driver.port));
    manager.reInitResampleHandle(2);
    // 6 dB below full scale is a factor of about 0.501, so the sine peaks near 16,422.
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    std::vector<float> left, right;
    // Runs on across the chunks so that the sine has no jump where they meet. In the end it is 40
    // * 512 = 20,480, which should give about 40,960 frames.
    int64_t n = 0;
    for (int chunkIndex = 0; chunkIndex < 40; ++chunkIndex) {
        std::vector<int16_t> chunk(512);
        for (auto& s : chunk)
            s = int16_t(std::lround(32767.0 * amplitude * std::sin(2 * M_PI * 1000.0 * double(n++) / 22050.0)));
        manager.sendAudioDataToDriver(pcm(chunk));
        // Reading after each send keeps datagrams from piling up in the socket, and requires that
        // every chunk yields output at once.
        const auto out = driver.datagram();
        ASSERT_TRUE(out);
        for (size_t i = 0; i + 1 < out->size(); i += 2) {
            left.push_back((*out)[i]);
            right.push_back((*out)[i + 1]);
        }
    }
    // About twice the frames (the filter keeps a short tail back).
    EXPECT_NEAR(double(left.size()), 2.0 * double(n), 200.0);
    auto levelDb = [](const std::vector<float>& x) {
        double sum = 0;
        // The first 4410 samples, a tenth of a second at 44,100 Hz, are left out so that the start
        // of the filter does not weigh on the level.
        for (size_t i = 4410; i < x.size(); ++i)
            sum += double(x[i]) * x[i];
        const double rms = std::sqrt(sum / double(x.size() - 4410));
        // The rms of a sine is its peak divided by the root of 2, so this factor restores the
        // peak: 0.501 reads as -6 dB.
        return 20 * std::log10(rms * std::sqrt(2.0)); // a full-scale sine reads 0 dB
    };
    EXPECT_NEAR(levelDb(left), -6.0, 0.5);
    EXPECT_NEAR(levelDb(right), -6.0, 0.5);
    int crossings = 0;
    // Starts one later than the level does, because each step looks back at the sample before it.
    for (size_t i = 4411; i < left.size(); ++i)
        crossings += (left[i - 1] < 0) != (left[i] < 0);
    const double seconds = double(left.size() - 4411) / 44100.0;
    // A sine changes sign twice per period. Some 1,658 crossings in 0.829 seconds make 1000 Hz,
    // whereas samples passed on without doubling the rate would read as 2000 Hz.
    EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 20.0); // still 1 kHz at 44,100 Hz
}

} // namespace
