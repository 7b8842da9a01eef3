// The downloader of offered files against a file source on loopback: what it asks for, what it does
// with each kind of answer, the length cache and its unfinished copies.
#include "fileshare/DownloadAnswer.h"
#include "fileshare/FetchAddress.h"
#include "fileshare/LengthCache.h"
#include "fileshare/QXSessionDownloader.h"

#include "base/StringDigest.h"
#include "platform/testing/FakeTiming.h"
#include "SimHttpServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

using fileshare::DownloadAnswer;
using fileshare::fetchRefusal;
using fileshare::HeaderList;
using fileshare::LengthCache;
using fileshare::QXSessionDownloader;
using fileshare::readDownloadAnswer;

TEST(DownloadAnswer, WhatEachAnswerDoes)
{
    using A = DownloadAnswer::Action;
    const std::optional<uint64_t> none;
    // from is the number of bytes already held, cached the length remembered for the address,
    // total the length the answer settles on. total is compared for accepted answers, since a
    // failed one carries a reason instead.
    struct Case {
        const char* what;
        int status;
        HeaderList headers;
        uint64_t from;
        std::optional<uint64_t> cached;
        A action;
        std::optional<uint64_t> total;
    };
    const Case cases[] = {
        {"fresh 206", 206, {{"Content-Range", "bytes 0-99/100"}, {"Content-Length", "100"}}, 0, none, A::Append, 100},
        {"fresh 200", 200, {{"Content-Length", "100"}}, 0, none, A::Append, 100},
        {"resumed 206", 206, {{"content-range", "bytes 1000-1999/2000"}}, 1000, none, A::Append, 2000},
        {"resumed 206, the cache's total", 206, {{"Content-Range", "bytes 1000-1999/*"}, {"Content-Length", "1000"}}, 1000, 5000, A::Append, 5000},
        {"200 after a partial copy", 200, {{"Content-Length", "2000"}}, 1000, 2000, A::StartOver, 2000},
        {"200 without a length", 200, {}, 0, none, A::Append, none},
        {"another range", 206, {{"Content-Range", "bytes 0-1999/2000"}}, 1000, none, A::Fail, none},
        {"206 without a range", 206, {{"Content-Length", "10"}}, 0, none, A::Fail, none},
        {"two ranges", 206, {{"Content-Range", "bytes 0-9/10"}, {"Content-Range", "bytes 0-9/10"}}, 0, none, A::Fail, none},
        {"lengths disagree", 206, {{"Content-Range", "bytes 0-9/10"}, {"Content-Length", "11"}}, 0, none, A::Fail, none},
        {"past the cached end", 206, {{"Content-Range", "bytes 0-99/100"}}, 0, 50, A::Fail, none},
        {"malformed length", 200, {{"Content-Length", "-5"}}, 0, none, A::Fail, none},
        {"two lengths", 200, {{"Content-Length", "5"}, {"Content-Length", "6"}}, 0, none, A::Fail, none},
        {"404", 404, {{"Content-Length", "0"}}, 0, none, A::Fail, none},
        {"416", 416, {{"Content-Range", "bytes */100"}}, 100, none, A::Fail, none},
        {"redirect", 302, {{"Location", "http://elsewhere/"}}, 0, none, A::Fail, none},
    };
    for (const Case& c : cases) {
        const DownloadAnswer answer = readDownloadAnswer(c.status, c.headers, c.from, c.cached);
        EXPECT_EQ(answer.action, c.action) << c.what;
        if (c.action != A::Fail)
            EXPECT_EQ(answer.total, c.total) << c.what;
        else
            EXPECT_FALSE(answer.reason.isEmpty()) << c.what;
    }
    EXPECT_EQ(readDownloadAnswer(404, {}, 0, std::nullopt).reason, QStringLiteral("HTTP status 404"));
}

TEST(LengthCache, OnePropertyListPerAddressNamedByItsMd5)
{
    QTemporaryDir dir;
    LengthCache cache(dir.path());
    // The & has to be escaped in the XML, which the check on the key below looks for.
    const QString url = QStringLiteral("http://10.0.0.2:8000/share/a&b.pdf");
    EXPECT_FALSE(cache.lengthFor(url));
    // A length above 32 bits, so that a narrower integer on the way to the file or back would
    // show.
    ASSERT_TRUE(cache.store(url, 123456789012ULL));
    EXPECT_EQ(cache.fileFor(url), dir.filePath(digest::md5String(url)));
    EXPECT_EQ(cache.lengthFor(url), 123456789012ULL);
    QFile file(cache.fileFor(url));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<plist version=\"1.0\">")) << text.toStdString();
    EXPECT_TRUE(text.contains("<key>http://10.0.0.2:8000/share/a&amp;b.pdf</key>")) << text.toStdString();
    file.close();

    // Another address in the file, or a file that is not a property list, gives nothing.
    for (const QByteArray& bad : {QByteArray("<plist><dict><key>http://other</key><integer>5</integer></dict></plist>"),
                                  QByteArray("not xml <"), QByteArray("<plist><dict><key>x</key><integer>1</integer>"
                                                                      "<key>y</key><integer>2</integer></dict></plist>")}) {
        // Each text goes into the very file named for url, so a matching file name is not enough:
        // lengthFor must also find this address as the key inside.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad);
        file.close();
        EXPECT_FALSE(cache.lengthFor(url)) << bad.toStdString();
    }
}

TEST(FetchAddress, NeverThisComputerNorALinkLocalAddress)
{
    // The interfaces are given by the test, so the outcome does not hang on the machine it runs
    // on. The IPv4 and IPv6 addresses of en0 stand in separate entries.
    std::vector<NetInterface> own(2);
    own[0].name = QStringLiteral("en0");
    own[0].ipv4 = QStringLiteral("192.168.5.20");
    own[0].netmask = QStringLiteral("255.255.255.0");
    own[1].name = QStringLiteral("en0");
    own[1].ipv6 = QStringLiteral("2001:db8::20");
    const struct {
        const char* address;
        bool refused;
    } cases[] = {
        {"192.168.5.21", false},        // the receiver, on this computer's subnet
        {"10.0.0.7", false},            // another subnet, through a router
        {"2001:db8::21", false},
        {"192.168.5.20", true},         // this computer
        {"::ffff:192.168.5.20", true},  // the same, written as IPv6
        {"2001:db8::20", true},
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"0.0.0.0", true},
        {"0.1.2.3", true},
        {"::", true},
        {"169.254.10.20", true},
        {"fe80::1", true},
        {"fe80::1%en0", true},
        {"224.0.0.251", true},
        {"ff02::fb", true},
        {"255.255.255.255", true},
        {"192.168.5.255", true},        // this subnet's broadcast
    };
    for (const auto& c : cases) {
        const QString why = fetchRefusal(QHostAddress(QString::fromLatin1(c.address)), own);
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.address << ": " << why.toStdString();
    }

    // Before anything is resolved: the scheme, and a host written as an address.
    QXSessionDownloader::Environment environment;
    EXPECT_TRUE(QXSessionDownloader::refusalOf(QStringLiteral("http://192.168.5.21:8000/a.pdf"), environment).isEmpty());
    EXPECT_TRUE(QXSessionDownloader::refusalOf(QStringLiteral("https://display.local/a.pdf"), environment).isEmpty())
        << "a name is checked once it is resolved";
    // In a URL the % before an IPv6 zone is itself written as %25. The last three name no refused
    // address: two fail for their scheme, one for its missing host.
    for (const char* refused : {"http://127.0.0.1:8000/a.pdf", "http://[::1]/a", "https://[fe80::1%25en0]/a",
                                "http://0.0.0.0:56000/a", "ftp://192.168.5.21/a.pdf", "file:///etc/passwd", "http:///a"}) {
        EXPECT_FALSE(QXSessionDownloader::refusalOf(QString::fromLatin1(refused), environment).isEmpty()) << refused;
    }
}

// Each test gets fresh folders and its own HTTP server on a free loopback port. The usual course
// is to give the server a file, run a download to its end, then look at the saved file, the
// unfinished copy and the Range headers the server received.
class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && cacheDir.isValid());
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        // The letters repeat after 26 bytes. Byte 1000 is an m (1000 % 26 = 12), so a copy
        // continued from byte 0 instead of 1000 cannot pass for the whole.
        for (int i = 0; i < 5000; ++i)
            content.append(char('a' + i % 26));
        server.setFile("/share/report.pdf", {content});
    }

    QString url(const QByteArray& path = "/share/report.pdf") const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(QString::fromLatin1(path));
    }
    QString target() const { return dir.filePath(QStringLiteral("report.pdf")); }

    // begun is empty both before the begin callback and when that callback brings no length. held
    // gathers the last argument of each progress call, the size of the copy so far.
    struct Run {
        std::optional<QXSessionDownloader::Error> error;
        bool ended = false;
        std::optional<uint64_t> begun;
        std::vector<uint64_t> held;
    };
    // What the downloads read: the test's caches folder, and the file source on loopback (which
    // the client's own rule never fetches from) taken for a receiver.
    QXSessionDownloader::Environment environment() const
    {
        QXSessionDownloader::Environment environment;
        environment.cacheFolder = cacheDir.path();
        environment.addressRefusal = [](const QHostAddress& address) {
            return address == QHostAddress(QHostAddress::LocalHost) ? QString() : fetchRefusal(address, {});
        };
        return environment;
    }
    // Looks the copy up by address, target and cache folder, so the environment here must name the
    // same folder as the one the download ran with.
    std::optional<QString> copyPath() const { return QXSessionDownloader::unfinishedCopyPath(url(), target(), environment()); }

    // One download to the end.
    Run download(const QString& address, std::function<std::optional<uint64_t>(const QString&)> freeSpace = {},
                 std::optional<QXSessionDownloader::Environment> given = {})
    {
        Run run;
        QXSessionDownloader::Environment environment = given.value_or(this->environment());
        // Replaces the freeSpace of a given environment too, even when none was passed.
        environment.freeSpace = std::move(freeSpace);
        // The callbacks write into run by reference, so run has to stay alive until the completion
        // sets ended; the wait below sees to that.
        auto downloader = QXSessionDownloader::downloadWithURLString(
            address, target(), [&](std::optional<uint64_t> total) { run.begun = total; },
            [&](uint64_t, uint64_t, uint64_t held) { run.held.push_back(held); },
            [&](const std::optional<QXSessionDownloader::Error>& error) {
                run.error = error;
                run.ended = true;
            },
            environment);
        downloader->start();
        EXPECT_TRUE(waitUntil([&] { return run.ended; }, 60000)); // ends with the transfer; only a hang reaches the bound
        return run;
    }
    QByteArray fileAt(const QString& path) const
    {
        QFile f(path);
        // A missing file gives a text that no test writes, so that it cannot be taken for an empty
        // one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    // The return type must be void: ASSERT_TRUE returns without a value when it fails.
    void writeFile(const QString& path, const QByteArray& bytes) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Requests are counted from the start of the server, so a test with several downloads notes
    // the count before one and asks for that index.
    QByteArray rangeAsked(size_t request) const { return server.requestHeads().at(request).header("Range"); }

    QTemporaryDir dir, cacheDir;
    sim::SimHttpServer server;
    QByteArray content;
};

TEST_F(DownloaderTest, AFreshDownloadAsksFromByteZeroAndKeepsTheWholeLength)
{
    const Run run = download(url());
    EXPECT_FALSE(run.error) << run.error->reason.toStdString();
    EXPECT_EQ(fileAt(target()), content);
    ASSERT_EQ(server.requestHeads().size(), 1u);
    EXPECT_EQ(rangeAsked(0), "bytes=0-");
    EXPECT_EQ(run.begun, 5000u);
    ASSERT_FALSE(run.held.empty());
    EXPECT_EQ(run.held.back(), 5000u);
    EXPECT_EQ(LengthCache(cacheDir.path()).lengthFor(url()), 5000u);
    EXPECT_FALSE(copyPath()) << "the name of a finished copy is not kept";
    // Hidden entries are listed because an unfinished copy's name begins with a dot; one left
    // behind would show here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"report.pdf"});
}

TEST_F(DownloaderTest, ACutDownloadResumesItsOwnCopyAndAnUnrelatedFileIsReplaced)
{
    writeFile(target(), "an unrelated file that was here before");
    // The server announces the whole file and cuts the connection after 1000 bytes, so the length
    // is cached and 1000 bytes stay in the copy.
    server.setFile("/share/report.pdf", {content, 0, true, 1000});
    Run run = download(url());
    ASSERT_TRUE(run.error);
    EXPECT_EQ(fileAt(target()), "an unrelated file that was here before") << "the unrelated file stays until the copy is whole";
    ASSERT_TRUE(copyPath());
    EXPECT_EQ(fileAt(*copyPath()), content.left(1000));

    // (the HTTP stack may ask again by itself when a connection is cut: each download's requests are
    // counted from its start)
    server.setFile("/share/report.pdf", {content});
    size_t from = server.requestHeads().size();
    run = download(url());
    EXPECT_FALSE(run.error);
    ASSERT_GT(server.requestHeads().size(), from);
    // The offset is the size of the copy left by the cut, not of the file at the target, which
    // still holds the unrelated text.
    EXPECT_EQ(rangeAsked(from), "bytes=1000-");
    EXPECT_EQ(run.begun, 5000u) << "the whole length, from the cache";
    EXPECT_EQ(fileAt(target()), content);

    // The same address again: a new copy from byte 0, never added to the file now there.
    from = server.requestHeads().size();
    run = download(url());
    EXPECT_FALSE(run.error);
    ASSERT_GT(server.requestHeads().size(), from);
    EXPECT_EQ(rangeAsked(from), "bytes=0-");
    EXPECT_EQ(fileAt(target()), content);
}

TEST_F(DownloaderTest, ACopyAlreadyWholeIsDoneWithoutARequest)
{
    server.setFile("/share/report.pdf", {content, 0, true, 1000});
    ASSERT_TRUE(download(url()).error);
    ASSERT_TRUE(copyPath());
    writeFile(*copyPath(), content); // the rest arrived, but the attempt ended before it was saved
    const size_t asked = server.requestHeads().size();
    const Run run = download(url());
    EXPECT_FALSE(run.error);
    // The cached length of 5000 equals the size of the copy, so nothing is left to ask for; the
    // copy just has to be put in place at the target.
    EXPECT_EQ(server.requestHeads().size(), asked);
    EXPECT_EQ(fileAt(target()), content);
}

TEST_F(DownloaderTest, TheWholeFileAfterAPartialCopyStartsOver)
{
    server.setFile("/share/report.pdf", {content, 0, true, 4});
    ASSERT_TRUE(download(url()).error);
    // With false in the third field the server ignores Range and sends the whole file with status
    // 200, which is the StartOver case. Appending it to the 4 bytes held would leave 5004 bytes
    // beginning abcdabcd.
    server.setFile("/share/report.pdf", {content, 0, false});
    const size_t from = server.requestHeads().size();
    const Run run = download(url());
    EXPECT_FALSE(run.error);
    EXPECT_EQ(rangeAsked(from), "bytes=4-");
    EXPECT_EQ(fileAt(target()), content);
}

TEST_F(DownloaderTest, TheUnfinishedCopyHasARandomPrivateNameAndNoLinkIsFollowed)
{
    // A file of someone else's choosing where an attacker expects the copy: at the name the
    // address alone would give, and, later, at the copy's own name.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    writeFile(victim, "precious");
    // Sixteen hex digits of the MD5 give this name the same shape as a real copy's, so the pattern
    // below cannot tell them apart and the paths are compared as well.
    const QString guessed = dir.filePath(QStringLiteral(".report.pdf.%1.part").arg(digest::md5String(url()).left(16)));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(guessed).constData()), 0);

    server.setFile("/share/report.pdf", {content, 0, true, 1000});
    ASSERT_TRUE(download(url()).error);
    ASSERT_TRUE(copyPath());
    const QString name = QFileInfo(*copyPath()).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.report\\.pdf\\.[0-9a-f]{16}\\.part$")).match(name).hasMatch()) << name.toStdString();
    EXPECT_NE(*copyPath(), guessed);
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report on its target. Mode
    // 0600 lets the owner alone read and write.
    ASSERT_EQ(::lstat(QFile::encodeName(*copyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another address (or the same one again later) gets another name.
    const QString other = url("/share/other.pdf");
    server.setFile("/share/other.pdf", {content, 0, true, 10});
    ASSERT_TRUE(download(other).error);
    const auto otherCopy = QXSessionDownloader::unfinishedCopyPath(other, target(), environment());
    ASSERT_TRUE(otherCopy);
    EXPECT_NE(*otherCopy, *copyPath());

    // The copy is swapped for a link: the next attempt starts a new copy of its own from byte 0.
    ASSERT_TRUE(QFile::remove(*copyPath()));
    // symlink fails when the name exists, so the copy is removed first; the link then stands
    // exactly where the last attempt's copy is remembered to be.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(*copyPath()).constData()), 0);
    server.setFile("/share/report.pdf", {content});
    const size_t from = server.requestHeads().size();
    const Run run = download(url());
    EXPECT_FALSE(run.error);
    // Resuming through the link would have asked from byte 8, the length of the text in victim,
    // and written into that file.
    EXPECT_EQ(rangeAsked(from), "bytes=0-");
    EXPECT_EQ(fileAt(target()), content);
    EXPECT_EQ(fileAt(victim), "precious");
    EXPECT_TRUE(QFileInfo(guessed).isSymLink());
}

TEST_F(DownloaderTest, ANameIsResolvedAndOnlyACheckedAddressIsConnectedTo)
{
    // The name stands for a refused address and for the file source: the download goes to the
    // latter, by address, and still names the host it was offered from.
    QXSessionDownloader::Environment environment = this->environment();
    std::vector<QString> looked;
    environment.resolve = [&](const QString& name, auto answer) {
        looked.push_back(name);
        if (name == QLatin1String("files.display"))
            answer({QHostAddress(QStringLiteral("127.0.0.5")), QHostAddress(QHostAddress::LocalHost)});
        else
            answer({QHostAddress(QHostAddress::LocalHost)});
    };
    const QString named = QStringLiteral("http://files.display:%1/share/report.pdf").arg(server.serverPort());
    Run run = download(named, {}, environment);
    EXPECT_FALSE(run.error) << run.error->reason.toStdString();
    EXPECT_EQ(fileAt(target()), content);
    ASSERT_EQ(server.requestHeads().size(), 1u);
    EXPECT_EQ(server.requestHeads()[0].header("Host"), "files.display:" + QByteArray::number(server.serverPort()));
    EXPECT_EQ(looked, std::vector<QString>{QStringLiteral("files.display")}) << "resolved once, and never again";

    // With the client's own rule, a name that stands only for loopback is never connected to.
    environment.addressRefusal = {};
    run = download(QStringLiteral("http://loopback.display:%1/share/report.pdf").arg(server.serverPort()), {}, environment);
    ASSERT_TRUE(run.error);
    EXPECT_TRUE(run.error->reason.contains(QLatin1String("loopback"))) << run.error->reason.toStdString();
    EXPECT_EQ(server.requestHeads().size(), 1u);
    // The system's resolver, for a name this computer knows as itself.
    environment.resolve = {};
    run = download(QStringLiteral("http://localhost:%1/share/report.pdf").arg(server.serverPort()), {}, environment);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(server.requestHeads().size(), 1u);
}

TEST_F(DownloaderTest, FailuresAreReportedAndNothingIsSaved)
{
    // code is the HTTP status for the 404 and 500 rows and 1 for the others.
    struct Case {
        const char* what;
        QString address;
        sim::SimHttpFile file;
        std::function<std::optional<uint64_t>(const QString&)> freeSpace;
        const char* reasonPart;
        int code;
    };
    // With a known length, 4999 free bytes are one too few for 5000 and the download is refused
    // for that. Without a length the need is not known beforehand, so the shortage shows while
    // writing, here at 3000 bytes.
    const Case cases[] = {
        {"404", url("/share/missing.pdf"), {}, {}, "HTTP status 404", 404},
        {"500", url(), {content, 500}, {}, "HTTP status 500", 500},
        {"redirect to another host", url(), {content, 0, true, -1, "http://127.0.0.9:1/x"}, {}, "redirected", 1},
        {"ftp address", QStringLiteral("ftp://127.0.0.1/share/report.pdf"), {}, {}, "not an http", 1},
        {"file address", QStringLiteral("file:///etc/passwd"), {}, {}, "not an http", 1},
        {"too little space", url(), {content}, [](const QString&) { return std::optional<uint64_t>(4999); }, "free", 1},
        {"no length, more than the free space", url("/share/open.bin"), {},
         [](const QString&) { return std::optional<uint64_t>(3000); }, "disk is full", 1},
        {"a loopback address", QStringLiteral("http://127.0.0.2:%1/share/report.pdf").arg(server.serverPort()), {content}, {},
         "loopback", 1},
    };
    server.setFile("/share/open.bin", {content, 0, false, -1, {}, -1, false}); // the whole file, no length
    for (const Case& c : cases) {
        if (c.file.content.size() || c.file.status || !c.file.location.isEmpty())
            server.setFile("/share/report.pdf", c.file);
        const Run run = download(c.address, c.freeSpace);
        ASSERT_TRUE(run.error) << c.what;
        EXPECT_TRUE(run.error->reason.contains(QLatin1String(c.reasonPart))) << c.what << ": " << run.error->reason.toStdString();
        EXPECT_EQ(run.error->code, c.code) << c.what;
        EXPECT_FALSE(QFile::exists(target())) << c.what;
        if (const auto copy = QXSessionDownloader::unfinishedCopyPath(c.address, target(), environment())) {
            EXPECT_LE(QFileInfo(*copy).size(), 3000) << c.what << ": a copy never grows past the free space";
        }
    }
    // Without a length, a file that fits is saved whole.
    const Run run = download(url("/share/open.bin"), [](const QString&) { return std::optional<uint64_t>(5000); });
    // The free space was exactly the file's 5000 bytes, so an exact fit is enough; begun stays
    // empty because the server gave no length.
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.begun, std::nullopt);
    EXPECT_EQ(fileAt(target()), content);
}

TEST_F(DownloaderTest, ADisplayThatFallsSilentIsGivenUpAndItsCopyKept)
{
    server.setFile("/share/report.pdf", {content, 0, true, -1, {}, 1000}); // 1000 bytes, then silence
    // The stall is measured on this clock, so its timeout passes without real waiting, while the
    // bytes themselves come over a real socket.
    FakeTiming timing;
    QXSessionDownloader::Environment environment = this->environment();
    environment.timing = timing.timing();
    std::optional<QXSessionDownloader::Error> error;
    bool ended = false;
    uint64_t held = 0;
    auto downloader = QXSessionDownloader::downloadWithURLString(
        url(), target(), {}, [&](uint64_t, uint64_t, uint64_t bytes) { held = bytes; },
        [&](const auto& e) { error = e; ended = true; }, environment);
    downloader->start();
    // The clock is not advanced until all 1000 bytes are in, so the silence begins at a known
    // moment.
    ASSERT_TRUE(waitUntil([&] { return held == 1000; }, 30000));
    // One second short of kStallTimeout nothing happens yet; the last second ends the download, so
    // the bound is the timeout itself.
    timing.advance(QXSessionDownloader::kStallTimeout - std::chrono::seconds(1));
    EXPECT_FALSE(ended);
    timing.advance(std::chrono::seconds(1));
    timing.runUntilIdle();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->reason.contains(QLatin1String("sent nothing"))) << error->reason.toStdString();
    ASSERT_TRUE(copyPath());
    EXPECT_EQ(fileAt(*copyPath()), content.left(1000));
    EXPECT_FALSE(QFile::exists(target()));
}

TEST_F(DownloaderTest, ACancelledDownloadSaysSoAndKeepsItsCopy)
{
    // 64 MiB (64 << 20 bytes) is too much to have arrived by the time cancel() is called right
    // after start(), so there is a running download to stop.
    server.setFile("/share/slow.bin", {QByteArray(64 << 20, 'z')});
    bool ended = false;
    std::optional<QXSessionDownloader::Error> error;
    auto downloader = QXSessionDownloader::downloadWithURLString(
        url("/share/slow.bin"), target(), {}, {}, [&](const auto& e) { error = e; ended = true; }, environment());
    downloader->start();
    EXPECT_TRUE(downloader->isRunning());
    downloader->cancel();
    EXPECT_FALSE(ended) << "the completion comes on a later turn";
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    ASSERT_TRUE(error);
    // A cancel reaches the same completion callback as a failure and is told apart by this code.
    EXPECT_EQ(error->code, QXSessionDownloader::kCancelled);
    EXPECT_FALSE(QFile::exists(target()));
}

} // namespace
} // namespace quorix::test
