// File share between hosts of the network lab: the client's file server on its address and TCP
// 56000 with the current receiver on one host and a stranger on another, and the downloader of
// offered files fetching from a receiver's second address but never from this computer.
#include "fileshare/FileServer.h"
#include "fileshare/QXSessionDownloader.h"
#include "fileshare/VolumeTable.h"

#include "model/QuorixGlobal.h"
#include "NetworkLab.h"
#include "SimHttpServer.h"
#include "TestSupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorix::test {
namespace {

using fileshare::FileServer;
using fileshare::QXSessionDownloader;
using fileshare::VolumeTable;

// A blocking TCP connection from the calling thread's host; -1 when it cannot be made.
int connectTo(const QString& host, quint16 port)
{
    // On Linux a socket belongs to the network namespace its creating thread is in at this moment
    // and stays there, so a caller enters its lab host before calling, not after.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // On Linux the send timeout also bounds connect(), which is why both options are set before
    // connecting.
    timeval limit {20, 0}; // bounds every wait below; reached only when the server hangs
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.toLatin1().constData(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One GET on a connection of its own, read to the server's close: the status and the body.
std::pair<int, QByteArray> fetch(const QString& host, quint16 port, const QByteArray& target)
{
    const int fd = connectTo(host, port);
    // Failures keep distinct values, so a failed check for 200 tells the stage: -1 no connection,
    // -2 request not sent whole, 0 an answer without a complete head.
    if (fd < 0)
        return {-1, {}};
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a connection already closed by the server an error here; without it
    // SIGPIPE would end the whole test process.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return {-2, {}};
    }
    QByteArray answer;
    char buffer[65536];
    // Ends on 0, the server's close, and equally on -1, a timeout or reset. A body cut short is
    // therefore returned as it is, and the caller has to compare it with the expected bytes.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, n);
    ::close(fd);
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return {0, answer};
    // "HTTP/1.1 " takes nine characters, so the status digits are at 9 to 11; the body starts
    // after the four bytes of the blank line.
    return {answer.mid(9, 3).toInt(), answer.mid(end + 4)}; // "HTTP/1.1 200 ..."
}

TEST(FileShareLab, AStrangerHoldingConnectionsNeverStopsTheReceiversFetch)
{
    NetworkLab* lab = NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "needs root and the ip tool";
    const QString receiver = lab->addReceiver();
    const QString stranger = lab->addReceiver();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 1048576 bytes are exactly 262144 words of 32 bits, so the fill below leaves no byte
    // uninitialised; the fixed seed gives the same content in each run.
    QByteArray content(1 << 20, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    const QString local = dir.filePath(QStringLiteral("deck.pdf"));
    {
        // The inner block closes the file, which writes out its buffer before the server can read
        // it.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const VolumeTable volumes {QString(), {}};
    const QString announced = volumes.announcedPath(local);
    FileServer::Access access;
    // This string and the receiver's address are captured by value and never change, so these
    // callbacks need no lock. The volume table is captured by reference and is declared before the
    // server, so it outlives it.
    access.sharedPath = [announced] { return announced; };
    access.receiverAddress = [receiver] { return receiver; };
    access.localPath = [&volumes](const QString& volumePath) { return volumes.localPath(volumePath); };
    FileServer server(access);
    QString error;
    ASSERT_TRUE(server.start(FileServer::kPort, lab->clientAddress(), &error)) << error.toStdString();

    // The stranger holds twice as many idle connections as the server has slots, and opens each
    // again as soon as it is closed, for as long as the receiver fetches (bounded at two minutes).
    std::atomic<bool> stop {false};
    std::atomic<int> opened {0};
    std::thread flood([&] {
        // Entered inside the thread because a network namespace is a per-thread setting on Linux:
        // the flood runs on the stranger's host while the main thread moves to the receiver's.
        NetworkLab::Scope inStranger(*lab, stranger);
        if (!inStranger.entered())
            return;
        // -1 marks an empty slot, so the first pass tries to open every one, and a failed attempt
        // is simply repeated on the next pass.
        std::vector<int> held(2 * FileServer::kMaxConnections, -1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            for (int& fd : held) {
                if (fd >= 0) {
                    char byte;
                    // A probe that does not wait: EAGAIN means open and silent, 0 that the server
                    // closed, another error that the connection is gone. All but the first fall
                    // through to close and reopen.
                    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        continue; // still held
                    ::close(fd);
                }
                fd = connectTo(lab->clientAddress(), FileServer::kPort);
                if (fd >= 0)
                    ++opened;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int fd : held)
            if (fd >= 0)
                ::close(fd);
    });
    // The fetches start only once a full set of connections has been made, so the first attempt
    // already competes with the stranger.
    ASSERT_TRUE(waitUntil([&] { return opened >= 2 * FileServer::kMaxConnections; }, 30000));

    int whole = 0;
    {
        NetworkLab::Scope inReceiver(*lab, receiver);
        ASSERT_TRUE(inReceiver.entered());
        for (int attempt = 0; attempt < 20; ++attempt) {
            const auto [status, body] = fetch(lab->clientAddress(), FileServer::kPort, announced.toLatin1());
            EXPECT_EQ(status, 200) << "attempt " << attempt;
            if (status == 200 && body == content)
                ++whole;
        }
    }
    // Read before the flood is told to stop, so the count covers only connections made up to the
    // end of the fetches.
    const int strangerConnections = opened;
    stop = true;
    flood.join();
    EXPECT_EQ(whole, 20);
    // One pass opens at most one connection per slot, so a count above the number of slots proves
    // that some were closed and opened again.
    EXPECT_GT(strangerConnections, 2 * FileServer::kMaxConnections) << "the stranger opened its connections again";
    std::printf("the receiver fetched the whole file %d of 20 times while the stranger opened %d connections\n", whole,
                strangerConnections);
}

TEST(FileShareLab, AnOfferFromTheReceiversSecondAddressDownloadsAndNoneFromThisComputer)
{
    NetworkLab* lab = NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "needs root and the ip tool";
    NetworkLab::installHostFacts();
    const QString receiver = lab->addReceiver();
    const QString second = lab->subnet() + QStringLiteral(".50");
    // Adds the address beside the one the receiver already has, so the same host answers on both.
    ASSERT_TRUE(runProgram({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), lab->receiverNamespaceName(receiver),
                            QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"), second + QStringLiteral("/24"),
                            QStringLiteral("dev"), QStringLiteral("eth0")}));

    QByteArray content;
    for (int i = 0; i < 70000; ++i)
        content.append(char('a' + i % 26));
    sim::SimHttpServer files;
    files.setFile("/share/report.pdf", {content});
    // Listening starts inside the receiver's namespace and the socket stays there, so port 8000 is
    // reached through the receiver's addresses and not this computer's.
    ASSERT_TRUE(lab->inReceiver(receiver, [&] { return files.listen(QHostAddress::AnyIPv4, 8000); }));
    // A server on this computer, on every address it has, that no offer may reach.
    sim::SimHttpServer own;
    own.setFile("/share/report.pdf", {"this computer's own"});
    ASSERT_TRUE(own.listen(QHostAddress::AnyIPv4, 0));

    QTemporaryDir dir, caches;
    ASSERT_TRUE(dir.isValid() && caches.isValid());
    QXSessionDownloader::Environment environment;
    environment.cacheFolder = caches.path();
    environment.hostFacts = QuorixGlobal::hostFactsSource();
    ASSERT_TRUE(environment.hostFacts);
    const auto download = [&](const QString& url, const QString& name) {
        // The outer optional is empty until the callback runs; the inner one is empty on success
        // and holds the error on failure.
        std::optional<std::optional<QXSessionDownloader::Error>> result;
        auto downloader = QXSessionDownloader::downloadWithURLString(
            url, dir.filePath(name), {}, {}, [&](const std::optional<QXSessionDownloader::Error>& error) { result = error; },
            environment);
        downloader->start();
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 60000)) << url.toStdString();
        // A download that never ended is turned into an error, so it cannot pass for a success.
        return result.value_or(QXSessionDownloader::Error {0, QStringLiteral("no end")});
    };

    const auto fromSecond = download(QStringLiteral("http://%1:8000/share/report.pdf").arg(second), QStringLiteral("report.pdf"));
    // The message is evaluated only when the expectation fails, which is exactly when there is an
    // error to dereference.
    EXPECT_FALSE(fromSecond) << fromSecond->reason.toStdString();
    QFile saved(dir.filePath(QStringLiteral("report.pdf")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == content);
    // One request in all: the file came from the receiver's server in a single fetch.
    ASSERT_EQ(files.requestHeads().size(), 1u);

    const QString port = QString::number(own.serverPort());
    // The same server under five spellings: its lab address, that address mapped into IPv6,
    // loopback, a name for loopback, and the unspecified address, which Linux connects to the
    // local host.
    for (const QString& url : {QStringLiteral("http://%1:%2/share/report.pdf").arg(lab->clientAddress(), port),
                               QStringLiteral("http://[::ffff:%1]:%2/share/report.pdf").arg(lab->clientAddress(), port),
                               QStringLiteral("http://127.0.0.1:%1/share/report.pdf").arg(port),
                               QStringLiteral("http://localhost:%1/share/report.pdf").arg(port),
                               QStringLiteral("http://0.0.0.0:%1/share/report.pdf").arg(port)}) {
        const auto refused = download(url, QStringLiteral("own.pdf"));
        EXPECT_TRUE(refused) << url.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("own.pdf")))) << url.toStdString();
    }
    // An error alone could also follow a finished request; an empty list shows that each URL was
    // refused before any request reached the server.
    EXPECT_TRUE(own.requestHeads().empty()) << "this computer's own server was asked " << own.requestHeads().size() << " times";
}

} // namespace
} // namespace quorix::test
