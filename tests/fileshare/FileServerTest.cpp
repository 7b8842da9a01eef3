// The file server on loopback: what the receiver gets for the shared file, and what everybody and
// everything else gets.
#include "fileshare/FileServer.h"
#include "fileshare/FileShareService.h"
#include "fileshare/VolumeTable.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace quorix::fileshare {
namespace {

const QByteArray kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Response {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

// Splits one answer off the front of `bytes`; a HEAD answer has no body whatever its length says.
std::optional<Response> takeResponse(QByteArray& bytes, bool headOnly = false)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    Response r;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    r.status = lines[0].split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        r.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    const qsizetype length = headOnly ? 0 : r.header("Content-Length").toLongLong();
    if (bytes.size() < end + 4 + length)
        return std::nullopt;
    r.body = bytes.mid(end + 4, length);
    bytes.remove(0, end + 4 + length);
    return r;
}

// Every wait below ends as soon as what it waits for happens; the bound is reached only when the
// server hangs, so it is generous enough for a heavily loaded machine.
constexpr int kHangMs = 30000;

class Client {
public:
    explicit Client(quint16 port, const QString& from = QStringLiteral("127.0.0.1"))
    {
        socket_.bind(QHostAddress(from));
        socket_.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
        connected_ = socket_.waitForConnected(kHangMs);
    }
    bool connected() const { return connected_; }
    void send(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.flush();
    }
    // Everything until the server closes (or `ms` of silence).
    QByteArray readToClose(int ms = kHangMs)
    {
        QByteArray out = take();
        while (socket_.state() == QAbstractSocket::ConnectedState && socket_.waitForReadyRead(ms))
            out += take();
        out += take();
        return out;
    }
    std::optional<Response> readResponse(bool headOnly = false)
    {
        for (;;) {
            if (auto r = takeResponse(pending_, headOnly))
                return r;
            if (!socket_.waitForReadyRead(kHangMs))
                return std::nullopt;
            pending_ += socket_.readAll();
        }
    }
    bool closedByServer(int ms = kHangMs)
    {
        if (socket_.state() != QAbstractSocket::ConnectedState)
            return true;
        socket_.waitForDisconnected(ms);
        return socket_.state() != QAbstractSocket::ConnectedState;
    }

private:
    QByteArray take()
    {
        QByteArray all = pending_ + socket_.readAll();
        pending_.clear();
        return all;
    }
    QTcpSocket socket_;
    QByteArray pending_;
    bool connected_ = false;
};

class FileServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        content = QByteArray("0123456789") + QByteArray(100, 'x') + QByteArray("tail");
        local = dir.filePath(QStringLiteral("My Slides.pptx"));
        writeFile(local, content);
        setShared(volumes.announcedPath(local));
        FileServer::Access access;
        access.sharedPath = [this] {
            std::lock_guard lock(mutex);
            return shared;
        };
        access.receiverAddress = [this] {
            std::lock_guard lock(mutex);
            return receiver;
        };
        access.localPath = [this](const QString& volumePath) { return volumes.localPath(volumePath); };
        server = std::make_unique<FileServer>(access);
        QString error;
        ASSERT_TRUE(server->start(0, QStringLiteral("127.0.0.1"), &error)) << error.toStdString();
        port = server->port();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void setShared(const QString& path)
    {
        std::lock_guard lock(mutex);
        shared = path;
    }
    void setReceiver(const QString& address)
    {
        std::lock_guard lock(mutex);
        receiver = address;
    }
    QByteArray get(const QByteArray& target, const QByteArray& extra = {}, const QByteArray& method = "GET",
                   const QString& from = QStringLiteral("127.0.0.1"))
    {
        Client client(port, from);
        EXPECT_TRUE(client.connected());
        client.send(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
        return client.readToClose();
    }
    QByteArray announced() const
    {
        std::lock_guard lock(mutex);
        return shared.toLatin1();
    }

    QTemporaryDir dir;
    VolumeTable volumes {QString(), {}};
    QByteArray content;
    QString local;
    mutable std::mutex mutex;
    QString shared;
    QString receiver = QStringLiteral("127.0.0.1");
    std::unique_ptr<FileServer> server;
    quint16 port = 0;
};

TEST_F(FileServerTest, TheReceiverGetsTheSharedFileWholeInRangesAndByHead)
{
    ASSERT_TRUE(announced().startsWith("/Linux/") && announced().endsWith("/My%20Slides.pptx")) << announced().toStdString();

    QByteArray bytes = get(announced());
    auto r = takeResponse(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, content);
    EXPECT_EQ(r->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r->header("Content-Type"), "application/vnd.ms-powerpoint");
    EXPECT_TRUE(bytes.isEmpty());

    bytes = get(announced(), "Range: bytes=5-\r\n");
    r = takeResponse(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, content.mid(5));
    EXPECT_EQ(r->header("Content-Range"), "bytes 5-" + QByteArray::number(content.size() - 1) + '/' + QByteArray::number(content.size()));

    bytes = get(announced(), "Range: bytes=-4\r\n");
    EXPECT_EQ(takeResponse(bytes)->body, "tail");

    bytes = get(announced(), {}, "HEAD");
    r = takeResponse(bytes, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("Content-Length"), QByteArray::number(content.size()));
    EXPECT_TRUE(bytes.isEmpty()) << "a HEAD answer carries no body";

    // The announced path encoded once more, and with a query.
    QByteArray twice = announced();
    twice.replace("%20", "%2520");
    bytes = get(twice + "?from=rx");
    EXPECT_EQ(takeResponse(bytes)->body, content);

    bytes = get(announced(), "Range: bytes=500-\r\n");
    r = takeResponse(bytes);
    EXPECT_EQ(r->status, 416);
    EXPECT_EQ(r->header("Content-Range"), "bytes */" + QByteArray::number(content.size()));
}

TEST_F(FileServerTest, EverythingButTheSharedFileGets400AndTheConnectionCloses)
{
    for (const QByteArray& target : {QByteArray("/"), QByteArray("/Linux/etc/passwd"), announced() + "/..", announced() + "x",
                                    QByteArray("/?") + announced(), QByteArray("/../../etc/passwd")}) {
        EXPECT_EQ(get(target), kBadRequest) << target.toStdString();
    }
    // The check comes before the method: a POST of another path is 400, of the shared one 405.
    EXPECT_EQ(get("/Linux/etc/passwd", {}, "POST"), kBadRequest);
    QByteArray bytes = get(announced(), "Content-Length: 0\r\n", "POST");
    auto r = takeResponse(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->header("Allow"), "GET, HEAD");
    EXPECT_EQ(r->header("Connection"), "close");

    // Malformed heads and a head that never ends within the limit.
    EXPECT_EQ(get("/a b"), kBadRequest);
    Client endless(port);
    endless.send("GET " + announced() + " HTTP/1.1\r\nX: " + QByteArray(9000, 'a'));
    EXPECT_TRUE(endless.readToClose().isEmpty());
    EXPECT_TRUE(endless.closedByServer());

    // A head cut off by the peer's close, and a connection closed before it said anything: both
    // are let go.
    {
        Client cut(port);
        cut.send("GET " + announced() + " HTTP/1.1\r\nHo");
        Client silent(port);
        ASSERT_TRUE(test::waitUntil([&] { return server->openConnections() == 2; }));
    }
    EXPECT_TRUE(test::waitUntil([&] { return server->openConnections() == 0; }));

    // Nothing shared (after a disconnect): nothing passes.
    const QByteArray target = announced();
    setShared(QString());
    EXPECT_EQ(get(target), kBadRequest);
}

TEST_F(FileServerTest, OnlyTheCurrentReceiversAddressIsServedAndOthersAreClosedAtOnce)
{
    // Any other host is closed as soon as it connects: no answer at all.
    const QByteArray target = announced();
    EXPECT_EQ(get(target, {}, "GET", QStringLiteral("127.0.0.3")), QByteArray());

    setReceiver(QString()); // no receiver connected
    EXPECT_EQ(get(target), QByteArray());
    setReceiver(QStringLiteral("127.0.0.3"));
    EXPECT_EQ(get(target), QByteArray());
    QByteArray bytes = get(target, {}, "GET", QStringLiteral("127.0.0.3"));
    EXPECT_EQ(takeResponse(bytes)->body, content);

    // A receiver that changes while its connection is open is refused at its next request. The
    // earlier connections are gone first, so that the one counted open below is this one, already
    // accepted while 127.0.0.3 was the receiver.
    ASSERT_TRUE(test::waitUntil([&] { return server->openConnections() == 0; }));
    Client kept(port, QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(kept.connected());
    ASSERT_TRUE(test::waitUntil([&] { return server->openConnections() == 1; }));
    setReceiver(QStringLiteral("127.0.0.1"));
    kept.send("GET " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(kept.readToClose(), kBadRequest);
}

TEST_F(FileServerTest, AStrangersIdleConnectionsTakeNoSlotOfTheReceiver)
{
    // More idle connections than the server has slots, from a host that is not the receiver: each
    // is closed at once and the receiver is served all the same.
    std::vector<std::unique_ptr<Client>> stranger;
    for (int i = 0; i < 2 * FileServer::kMaxConnections; ++i) {
        stranger.push_back(std::make_unique<Client>(port, QStringLiteral("127.0.0.3")));
        ASSERT_TRUE(stranger.back()->connected());
    }
    for (auto& c : stranger)
        EXPECT_TRUE(c->closedByServer());
    EXPECT_EQ(server->openConnections(), 0);
    QByteArray bytes = get(announced());
    auto r = takeResponse(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, content);
}

TEST_F(FileServerTest, AFileGoneSinceItWasSharedIs404AndAPercentNameIsServed)
{
    ASSERT_TRUE(QFile::remove(local));
    QByteArray bytes = get(announced());
    EXPECT_EQ(takeResponse(bytes)->status, 404);

    const QString odd = dir.filePath(QStringLiteral("100%41.pdf"));
    writeFile(odd, "percent");
    setShared(volumes.announcedPath(odd));
    ASSERT_TRUE(announced().endsWith("/100%2541.pdf"));
    bytes = get(announced());
    auto r = takeResponse(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "percent");
    EXPECT_EQ(r->header("Content-Type"), "application/pdf");
}

TEST_F(FileServerTest, ALargeFileArrivesWholeAndAConnectionCarriesSeveralRequests)
{
    QByteArray big(3 * FileServer::kChunkBytes + 12345, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    writeFile(local, big);

    Client client(port);
    ASSERT_TRUE(client.connected());
    const QByteArray request = "GET " + announced() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    client.send(request + "HEAD " + announced() + " HTTP/1.1\r\n\r\n"); // pipelined
    auto first = client.readResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->header("Connection"), "keep-alive");
    EXPECT_TRUE(first->body == big);
    auto second = client.readResponse(true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    client.send("GET " + announced() + " HTTP/1.1\r\nRange: bytes=1000-1999\r\nConnection: close\r\n\r\n");
    auto third = client.readResponse();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 206);
    EXPECT_EQ(third->body, big.mid(1000, 1000));
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(FileServerTest, ConnectionsAreCappedAndClosedOnRequest)
{
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < FileServer::kMaxConnections; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(idle.back()->connected());
    }
    ASSERT_TRUE(test::waitUntil([&] { return server->openConnections() == FileServer::kMaxConnections; }));
    Client extra(port);
    EXPECT_TRUE(extra.closedByServer());

    server->closeConnections();
    EXPECT_EQ(server->openConnections(), 0);
    for (auto& c : idle)
        EXPECT_TRUE(c->closedByServer());
    // Still listening.
    QByteArray bytes = get(announced());
    EXPECT_EQ(takeResponse(bytes)->body, content);

    server->stop();
    EXPECT_FALSE(server->isListening());
    // The listening socket is closed on the socket thread just after stop() returns: from then on
    // every connection is refused.
    const auto refused = [this] {
        QTcpSocket attempt;
        attempt.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
        attempt.waitForConnected(kHangMs);
        return attempt.error() == QAbstractSocket::ConnectionRefusedError;
    };
    EXPECT_TRUE(test::waitUntil(refused, kHangMs));
}

TEST(FileShareService, ListensFromASessionsSetUpToItsEnd)
{
    FileShareService service(FileServer::Access {}, 0, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(service.server().isListening());
    const int first = service.initHttpServer();
    EXPECT_TRUE(service.server().isListening());
    service.sessionEnded(first);
    EXPECT_FALSE(service.server().isListening());
    EXPECT_FALSE(service.isPublished());

    // A session whose end comes after the next one's set-up leaves the next one's server alone.
    const int second = service.initHttpServer();
    const int third = service.initHttpServer();
    service.sessionEnded(second);
    EXPECT_TRUE(service.server().isListening());
    service.sessionEnded(0); // a session that never set up
    EXPECT_TRUE(service.server().isListening());
    service.sessionEnded(third);
    EXPECT_FALSE(service.server().isListening());
}

TEST(FileServer, ASecondServerCannotTakeABusyPort)
{
    FileServer first(FileServer::Access {});
    ASSERT_TRUE(first.start(0, QStringLiteral("127.0.0.1")));
    FileServer second(FileServer::Access {});
    QString error;
    EXPECT_FALSE(second.start(first.port(), QStringLiteral("127.0.0.1"), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace quorix::fileshare
