// The plug-in road's local socket service: connect, frames as shared memory, stop, and peers of
// another user refused.
#include "camera/DalMessages.h"
#include "TestSupport.h"
#include "camera/QXDALMachServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace quorix;
using namespace quorix::camera;
using namespace std::chrono_literals;

namespace {

// The controls' own threads reach these conditions; the bound is for a hang.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms)
{
    return quorix::test::waitUntil(pred, int(limit.count()));
}

// The caller owns the returned descriptor. On failure the socket is closed here and -1 comes back.
int connectTo(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed because the copy below takes the path without its terminator; the path has to be
    // shorter than sun_path for a zero to remain after it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::memcpy(address.sun_path, p.constData(), p.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one message (and a descriptor passed with it) within a second.
std::optional<dal::Message> readMessage(int fd, int* passedFd = nullptr)
{
    // The reader is local, so bytes received beyond the returned message are lost with it. A test
    // therefore reads one message before it makes the server send the next.
    dal::MessageReader reader;
    for (;;) {
        if (auto m = reader.next())
            return m;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return std::nullopt;
        char buffer[64];
        iovec iov{buffer, sizeof buffer};
        // CMSG_SPACE includes the padding around one descriptor, and the alignment is needed
        // because the buffer is read through cmsghdr pointers.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n <= 0)
            return std::nullopt;
        // A descriptor that arrives this way is a new one in this process, and the caller has to
        // close it.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_type == SCM_RIGHTS && passedFd)
                std::memcpy(passedFd, CMSG_DATA(c), sizeof(int));
        reader.append(QByteArrayView(buffer, n));
    }
}

TEST(DalMessages, ReassembledAcrossReadsAndBounded)
{
    // The eight bytes of the timestamp all differ, so one lost or swapped on the round trip would
    // show.
    const QByteArray stream = dal::encode(dal::kConnect) + dal::encodeFrame({4, 2, 16, 0x0102030405060708ull, 20, 20});
    dal::MessageReader reader;
    std::vector<dal::Message> got;
    for (char c : stream) {
        // Fed byte by byte, the reader must give nothing until a message is complete and must keep
        // its place between the two.
        ASSERT_TRUE(reader.append(QByteArrayView(&c, 1)));
        while (auto m = reader.next())
            got.push_back(*m);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, dal::kConnect);
    const auto info = dal::decodeFrame(got[1].payload);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->timestamp, 0x0102030405060708ull);
    EXPECT_EQ(info->fpsNumerator, 20u);

    dal::MessageReader broken;
    // The first four bytes of a good message are kept and the next four replaced by a number that
    // is huge in either byte order. The reader must refuse at once, not wait for more data.
    EXPECT_FALSE(broken.append(dal::encode(7).left(4) + QByteArray("\xff\xff\xff\x7f", 4)));
    EXPECT_TRUE(broken.isBroken());
    EXPECT_FALSE(dal::decodeFrame("short"));
}

struct DalServerTest : ::testing::Test {
    // Declared before the server, so it is destroyed after it and the folder still exists while
    // the server shuts down.
    QTemporaryDir dir;
    std::unique_ptr<QXDALMachServer> server;
    void SetUp() override
    {
        server = std::make_unique<QXDALMachServer>(dir.path() + "/quorix-virtual-camera");
        server->run();
        // A fatal failure in SetUp keeps the test body from running against a server that is not
        // up.
        ASSERT_TRUE(server->isRunning());
    }
};

TEST_F(DalServerTest, AClientThatConnectsGetsFramesAsSharedMemoryAndTheStop)
{
    // On Linux, connecting to a socket file needs write permission on it, so the write bit for
    // others matters as much as the read bits.
    EXPECT_EQ(QFileInfo(server->socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
    platform::CameraPicture picture;
    picture.width = 4;
    picture.height = 2;
    picture.stride = 16;
    picture.bgra = QByteArray("0123456789abcdefFEDCBA9876543210", 32);
    server->sendPixelBuffer(picture, 1, 20, 20); // no client: nothing

    const int client = connectTo(server->socketPath());
    ASSERT_GE(client, 0);
    const QByteArray hello = dal::encode(dal::kConnect) + dal::encode(2); // an id the service does not take
    // Both messages go out in one send: the unknown id must be passed over without costing the
    // client its connection.
    ASSERT_EQ(::send(client, hello.constData(), hello.size(), 0), hello.size());
    // The connection is taken up asynchronously, and a frame sent before the count reaches 1 would
    // find no client.
    ASSERT_TRUE(eventually([&] { return server->clientCount() == 1; }));

    server->sendPixelBuffer(picture, 123456789, 20, 20);
    // Starts at -1 so that the later check can tell whether a descriptor came with the message.
    int frameFd = -1;
    const auto frame = readMessage(client, &frameFd);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, dal::kFrame);
    const auto info = dal::decodeFrame(frame->payload);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->timestamp, 123456789u);
    EXPECT_EQ(info->fpsNumerator, 20u);
    EXPECT_EQ(info->fpsDenominator, 20u);
    EXPECT_EQ(info->width, 4u);
    ASSERT_GE(frameFd, 0);
    void* map = ::mmap(nullptr, 32, PROT_READ, MAP_SHARED, frameFd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(QByteArray(static_cast<const char*>(map), 32), picture.bgra);
    ::munmap(map, 32);
    EXPECT_NE(::write(frameFd, "x", 1), 1); // sealed: the client cannot change the picture
    ::close(frameFd);

    server->stop();
    const auto stop = readMessage(client);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->id, dal::kStop);
    EXPECT_EQ(server->clientCount(), 1u); // stop keeps the clients

    ::close(client);
    server->sendPixelBuffer(picture, 2, 20, 20);
    // Each try sends another frame, since the server need not have dropped the closed client by
    // the time the first send returns.
    ASSERT_TRUE(eventually([&] {
        server->sendPixelBuffer(picture, 3, 20, 20);
        return server->clientCount() == 0;
    }));
}

TEST_F(DalServerTest, APeerOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(dir.path() + "/quorix-virtual-camera").constData(), 0755);
    ::chmod(QFile::encodeName(server->socketPath()).constData(), 0666); // only the credential check stands
    // The user change cannot be undone in the process that makes it, so a child does it. The
    // parent then blocks in waitpid, which means the server has to answer from a thread of its
    // own.
    const pid_t child = ::fork();
    if (child == 0) {
        // The exit codes name the step that failed: 2 for the user change, 3 for the connection, 4
        // for a peer that was not cut off. _exit skips the exit handlers inherited from the
        // parent.
        if (::setuid(65534) != 0)
            _exit(2);
        const int fd = connectTo(server->socketPath());
        if (fd < 0)
            _exit(3);
        const QByteArray hello = dal::encode(dal::kConnect);
        // The server may have closed the connection already. MSG_NOSIGNAL turns that into an
        // error, where SIGPIPE would kill the child and fail the WIFEXITED check.
        [[maybe_unused]] ssize_t n = ::send(fd, hello.constData(), hello.size(), MSG_NOSIGNAL);
        char byte;
        pollfd p{fd, POLLIN, 0};
        // A refusal shows as end of stream or an error on recv; two seconds of silence or a byte
        // of data counts as being let in.
        const bool closed = ::poll(&p, 1, 2000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
        _exit(closed ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(server->clientCount(), 0u);
}

} // namespace
