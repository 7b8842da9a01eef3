// The package before it is used: its signature against the publisher's key, its unpacking (and
// every hostile entry it refuses), its release manifest, which install is updatable, and the file
// operations of the install.
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include "update/ArchiveExtractor.h"
#include "update/PackageSignature.h"
#include "update/PackageUnpacker.h"
#include "update/ReleaseManifest.h"
#include "update/UpdateConfig.h"
#include "update/UpdateFileManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace quorix;
using namespace quorix::update;
using quorix::test::ArchiveEntry;
using quorix::test::makeArchive;
using quorix::test::TestKey;
using quorix::test::writeFile;

namespace {

// A temporary folder on a file system that keeps user extended attributes: the system's temporary
// folder, else the folder the test runs in (the build tree), since tmpfs keeps none before Linux 6.6.
std::unique_ptr<QTemporaryDir> folderWithUserAttributes()
{
    // An earlier base wins. A base whose probe fails drops its QTemporaryDir at the end of the
    // round, which deletes that folder again before the next base is tried.
    for (const QString& base : {QDir::tempPath(), QDir::currentPath()}) {
        auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorix-xattr-XXXXXX"));
        const QByteArray path = QFile::encodeName(dir->path());
        // The attribute is set on the new folder itself, because whether user attributes are kept
        // depends on the file system behind that path. The value is the one byte "1", and flags 0
        // let the call create or replace it.
        if (dir->isValid() && ::setxattr(path.constData(), "user.quorix.probe", "1", 1, 0) == 0)
            return dir;
    }
    // Null lets the caller skip its test instead of failing it on a machine that keeps no such
    // attributes.
    return nullptr;
}

QStringList treeOf(const QString& root)
{
    QStringList names;
    // Hidden and System are both needed: without them dot files, pipes, device files and dangling
    // links would be missing from the list, and a check for their absence would prove nothing.
    // Links are listed but not followed, so the walk stays below the root.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    // Sorted because the iterator returns names in no fixed order.
    names.sort();
    return names;
}

} // namespace

TEST(PackageSignature, OnlyTheRightKeyOverTheExactBytesPasses)
{
    const QByteArray package = QByteArray("release archive bytes ").repeated(1000);
    // Both kinds of key go through the same checks, so neither may be laxer than the other.
    for (const TestKey& key : {TestKey::ed25519(), TestKey::rsa()}) {
        const QByteArray signature = key.sign(package);
        EXPECT_TRUE(verifySignature(package, signature, key.publicPem).valid);
        QByteArray tampered = package;
        // The text repeats every 22 bytes and 500 = 22 * 22 + 16, so this turns the "b" of one
        // "bytes" into "X". The size stays the same and only the content differs.
        tampered[500] = 'X';
        EXPECT_FALSE(verifySignature(tampered, signature, key.publicPem).valid);
        // Each call to ed25519() makes a new key. In the first round this is a stranger's key of
        // the same kind, in the second one of another kind than the RSA signature.
        EXPECT_FALSE(verifySignature(package, signature, TestKey::ed25519().publicPem).valid);
        EXPECT_FALSE(verifySignature(package, QByteArray(), key.publicPem).valid);
        // Ten bytes are too short for either kind: an Ed25519 signature has 64 bytes and one from
        // a 2048-bit RSA key has 256.
        EXPECT_FALSE(verifySignature(package, signature.left(10), key.publicPem).valid);
    }
}

TEST(PackageSignature, AnEmptyOrBrokenKeyRefusesEveryPackageAndSaysWhy)
{
    const TestKey key = TestKey::ed25519();
    const QByteArray package("bytes");
    // The signature itself is good, so the missing key is all that can cause the refusal. The
    // reason has to name the setting that is empty.
    const SignatureCheck empty = verifySignature(package, key.sign(package), QByteArray());
    EXPECT_FALSE(empty.valid);
    EXPECT_TRUE(empty.reason.contains(QStringLiteral("QuorixUpdatePublicKey")));
    // The PEM frame is in order but its body holds no key, so finding the BEGIN line must not be
    // enough.
    EXPECT_FALSE(verifySignature(package, key.sign(package), "-----BEGIN PUBLIC KEY-----\nnope\n-----END PUBLIC KEY-----\n").valid);
    // A private key where the public one belongs is no public key.
    EXPECT_FALSE(verifySignature(package, key.sign(package), key.privatePem).valid);

    QTemporaryDir dir;
    writeFile(dir.filePath("p.tar.gz"), package);
    // The file variant must agree with the in-memory one on the same bytes, and a file that is not
    // there must give an invalid result.
    EXPECT_TRUE(verifyPackageSignature(dir.filePath("p.tar.gz"), key.sign(package), key.publicPem).valid);
    EXPECT_FALSE(verifyPackageSignature(dir.filePath("missing.tar.gz"), key.sign(package), key.publicPem).valid);
}

TEST(ArchiveExtractor, UnpacksFoldersFilesAndLinksAsLinksWithTheirRights)
{
    QTemporaryDir dir;
    // There are no entries for bin or share/doc, so the extractor has to make those parent folders
    // itself. The "./" in front of the readme's name must not put it in another tree. A link may
    // point to an absolute path like /usr/lib, as long as no later entry is written through it.
    const QByteArray archive = makeArchive({
        {ArchiveEntry::Folder, "Quorix-1.0.1-Linux/", {}, 0755},
        {ArchiveEntry::File, "Quorix-1.0.1-Linux/bin/quorix", "#!/bin/sh\necho 1.0.1\n", 0755},
        {ArchiveEntry::File, "./Quorix-1.0.1-Linux/share/doc/readme", "text", 0644},
        {ArchiveEntry::Link, "Quorix-1.0.1-Linux/lib", "/usr/lib", 0777},
        {ArchiveEntry::Link, "Quorix-1.0.1-Linux/docs", "share/doc", 0777},
    });
    // An empty string means success; otherwise the returned text is the reason, which this
    // comparison prints when it fails.
    ASSERT_EQ(ArchiveExtractor().extractMemory(archive, dir.path()), QString());
    const QString root = dir.filePath("Quorix-1.0.1-Linux");
    EXPECT_TRUE(QFileInfo(root + "/bin/quorix").isExecutable());
    EXPECT_EQ(QFileInfo(root + "/share/doc/readme").permissions() & QFileDevice::ExeOwner, 0);
    EXPECT_EQ(QFileInfo(root + "/lib").symLinkTarget(), QStringLiteral("/usr/lib"));
    EXPECT_TRUE(QFileInfo(root + "/docs").isSymLink());
    // Qt returns a link's target as an absolute path, so the stored "share/doc" reads back with
    // the root in front.
    EXPECT_EQ(QFile::symLinkTarget(root + "/docs"), root + "/share/doc");
}

TEST(ArchiveExtractor, RefusesEveryEntryThatReachesOutOrCarriesRights)
{
    // Each case lists a whole archive and a fragment of the refusal it must cause. Matching the
    // fragment proves that the entry was refused for its own reason and not by some other check
    // that happened to fire first.
    struct Case {
        const char* what;
        QList<ArchiveEntry> entries;
        const char* reason;
    } cases[] = {
        {"absolute name", {{ArchiveEntry::File, "/tmp/quorix-escape", "x", 0644}}, "absolute name"},
        {"dot-dot", {{ArchiveEntry::File, "a/../../escape", "x", 0644}}, "\"..\""},
        {"through a link to a folder outside", {{ArchiveEntry::Link, "up", "..", 0777}, {ArchiveEntry::File, "up/escape", "x", 0644}}, "through a link"},
        {"through a link deeper down", {{ArchiveEntry::Folder, "a", {}, 0755}, {ArchiveEntry::Link, "a/b", "/tmp", 0777}, {ArchiveEntry::File, "a/b/c/escape", "x", 0644}}, "through a link"},
        {"folder over a link", {{ArchiveEntry::Link, "d", "..", 0777}, {ArchiveEntry::Folder, "d", {}, 0755}}, "meets a link"},
        {"hard link", {{ArchiveEntry::File, "f", "x", 0644}, {ArchiveEntry::HardLink, "g", "f", 0644}}, "hard link"},
        {"device file", {{ArchiveEntry::CharDevice, "null", {}, 0666}}, "device file"},
        {"pipe", {{ArchiveEntry::Fifo, "pipe", {}, 0666}}, "device file, pipe"},
        {"set-user bit", {{ArchiveEntry::File, "tool", "x", 04755}}, "set-user"},
        {"set-group bit", {{ArchiveEntry::Folder, "shared", {}, 02775}}, "set-user or set-group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir base;
        // The target lies one level below a folder the test owns. A link to ".." then leads into
        // base, where a stray file can be seen and goes away with the temporary folder.
        const QString inside = base.filePath("inside");
        QDir().mkpath(inside);
        const QString why = ArchiveExtractor().extractMemory(makeArchive(c.entries), inside);
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();
        // Something that got out through ".." would sit beside "inside": the link "up" to ".."
        // followed by "up/escape" would leave base/escape.
        EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"inside"});
        // The absolute cases land outside base and have to be looked up by path. For the deeper
        // link, a/b points to /tmp, so a/b/c/escape would become /tmp/c/escape.
        EXPECT_FALSE(QFileInfo::exists("/tmp/quorix-escape"));
        EXPECT_FALSE(QFileInfo::exists("/tmp/c/escape"));
        // Entries that came before the refused one, such as the link "up" or the file "f", are
        // passed over here. The check is for the names of hostile entries only.
        for (const QString& name : treeOf(inside))
            EXPECT_FALSE(name.contains(QStringLiteral("escape")) || name == QStringLiteral("null") || name == QStringLiteral("pipe")) << name.toStdString();
    }
}

TEST(ArchiveExtractor, RefusesWhatIsNoArchiveAndArchivesBeyondTheLimits)
{
    QTemporaryDir dir;
    EXPECT_FALSE(ArchiveExtractor().extractMemory("not an archive", dir.path()).isEmpty());
    // An archive with no entries is refused too, so unpacking nothing does not count as success.
    EXPECT_FALSE(ArchiveExtractor().extractMemory(makeArchive({}), dir.path()).isEmpty());
    ExtractLimits limits;
    // 2000 equal bytes shrink to far fewer under gzip, so the limit has to hold for the unpacked
    // size and not for the size of the archive.
    limits.maxBytes = 1000;
    limits.maxEntries = 2;
    EXPECT_TRUE(ArchiveExtractor(limits).extractMemory(makeArchive({{ArchiveEntry::File, "big", QByteArray(2000, 'b'), 0644}}), dir.path())
                    .contains(QStringLiteral("more than 1000 bytes")));
    // Three files of one byte stay well below 1000 bytes, so only the third entry, one above the
    // limit of 2, can cause this refusal.
    EXPECT_TRUE(ArchiveExtractor(limits)
                    .extractMemory(makeArchive({{ArchiveEntry::File, "1", "x", 0644}, {ArchiveEntry::File, "2", "x", 0644}, {ArchiveEntry::File, "3", "x", 0644}}), dir.path())
                    .contains(QStringLiteral("more than 2 entries")));
}

TEST(PackageUnpacker, TakesOnlyTheReleaseArchiveAndReportsOnTheCallersThread)
{
    // The test writes none of these files: the name alone decides. The ending is compared with
    // case, so "TAR.GZ" is refused, and a name that ends in a bare dot has no ending to match.
    EXPECT_TRUE(QXArchiveUnpacker::acceptsPackageAtPath("/c/Quorix 1/Quorix-1.0.1-Linux.tar.gz"));
    EXPECT_TRUE(QXArchiveUnpacker::acceptsPackageAtPath("/c/Quorix 1/Quorix.tgz"));
    EXPECT_FALSE(QXArchiveUnpacker::acceptsPackageAtPath("/c/Quorix 1/update.TAR.GZ"));
    EXPECT_FALSE(QXArchiveUnpacker::acceptsPackageAtPath("/c/Quorix 1/Quorix.dmg"));
    EXPECT_FALSE(QXArchiveUnpacker::acceptsPackageAtPath("/c/Quorix 1/Quorix."));
    // A kind of package nobody accepts gives null, so a caller has to check the result before
    // using it.
    EXPECT_EQ(QXPackageUnpacker::unpackerForPackageAtPath("/c/update.zip", {}, {}, Timing::main()), nullptr);

    QTemporaryDir dir;
    const QString package = dir.filePath("Quorix-1.0.1-Linux.tar.gz");
    writeFile(package, makeArchive({{ArchiveEntry::File, "Quorix-1.0.1-Linux/bin/quorix", "x", 0755}}));
    auto unpacker = QXPackageUnpacker::unpackerForPackageAtPath(package, {}, {}, Timing::main());
    ASSERT_NE(unpacker, nullptr);
    EXPECT_EQ(unpacker->description(), QStringLiteral("QXArchiveUnpacker <%1>").arg(package));
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    bool done = false;
    // Both callbacks AND their result into this flag, so a single call on another thread leaves it
    // false for good.
    bool onMain = true;
    // Starts out holding an error, so that finding it empty later proves the completion ran and
    // reported success.
    std::optional<UpdateError> result = UpdateError{};
    QList<double> progress;
    unpacker->unpackWithCompletion(
        [&](const std::optional<UpdateError>& error) {
            result = error;
            done = true;
            onMain = onMain && QThread::currentThreadId() == mainThread;
        },
        [&](double value) {
            progress << value;
            onMain = onMain && QThread::currentThreadId() == mainThread;
        });
    // The callbacks hold references to the locals above, so the test must not go on to leave this
    // scope before the completion has come.
    ASSERT_TRUE(quorix::test::waitUntil([&] { return done; }, 10000));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(onMain);
    // Must stop the test here if it fails, because first() may not be called on an empty list. The
    // sorted check after it allows equal values in a row but no step back.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0.125);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(QFileInfo(dir.filePath("Quorix-1.0.1-Linux/bin/quorix")).isExecutable());

    // A broken package reports error 3000 with the reason as its cause.
    const QString broken = dir.filePath("broken.tar.gz");
    writeFile(broken, "garbage");
    // Without this reset the wait below would end at once on the flag of the first run, and the
    // checks would read its result.
    done = false;
    // No variable keeps this unpacker, so its completion has to arrive without the caller holding
    // on to it. The empty progress callback must be accepted as well.
    QXPackageUnpacker::unpackerForPackageAtPath(broken, {}, {}, Timing::main())->unpackWithCompletion(
        [&](const std::optional<UpdateError>& error) {
            result = error;
            done = true;
        },
        {});
    ASSERT_TRUE(quorix::test::waitUntil([&] { return done; }, 10000));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->domain, QStringLiteral("Quorix"));
    EXPECT_EQ(result->code, 3000);
    ASSERT_TRUE(result->cause);
}

// Each call meets the condition the one before it failed: first no source, then a source but no
// folder for the target, then both but a target that is taken. The messages name only the last
// part of a path, so they do not depend on the temporary folder.
TEST(UpdateFileManager, CopyChecksItsPreconditionsInOrder)
{
    QTemporaryDir dir;
    auto files = QXUpdateFileManager::defaultManager();
    writeFile(dir.filePath("src/tool"), "x");
    writeFile(dir.filePath("present"), "keep");
    // Shared by all three calls and not cleared in between. The first two expect the same code 4,
    // so it is the description that tells a fresh error from a leftover one.
    std::optional<UpdateError> error;
    EXPECT_FALSE(files->copyItemAtURL(dir.filePath("missing"), dir.filePath("dst"), &error));
    EXPECT_EQ(error->code, 4);
    EXPECT_EQ(error->description, QStringLiteral("Nothing to copy: missing is missing."));
    EXPECT_FALSE(files->copyItemAtURL(dir.filePath("src"), dir.filePath("nowhere/dst"), &error));
    EXPECT_EQ(error->code, 4);
    EXPECT_EQ(error->description, QStringLiteral("Target folder nowhere for the copy is missing."));
    EXPECT_FALSE(files->copyItemAtURL(dir.filePath("src"), dir.filePath("present"), &error));
    EXPECT_EQ(error->code, 516);
    EXPECT_EQ(error->description, QStringLiteral("Copy target present is already present."));
    // Reads the file back to prove that the refused copy neither replaced nor emptied it.
    QFile present(dir.filePath("present"));
    ASSERT_TRUE(present.open(QIODevice::ReadOnly));
    EXPECT_EQ(present.readAll(), "keep");
}

TEST(UpdateFileManager, CopyCarriesATreeWithLinksAsLinksAndRightsButNoSetUserBit)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("app/bin/quorix"), "client");
    QFile::setPermissions(dir.filePath("app/bin/quorix"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A relative link inside the tree. In the copy it must lead to the copy's own bin/quorix,
    // which the check below tells from a link that still leads back into app.
    ASSERT_TRUE(QFile::link("bin/quorix", dir.filePath("app/quorix")));
    ::chmod(QFile::encodeName(dir.filePath("app/bin")).constData(), 04755);
    ASSERT_TRUE(QXUpdateFileManager::defaultManager()->copyItemAtURL(dir.filePath("app"), dir.filePath("copy")));
    EXPECT_TRUE(QFileInfo(dir.filePath("copy/bin/quorix")).isExecutable());
    EXPECT_EQ(QFile::symLinkTarget(dir.filePath("copy/quorix")), dir.filePath("copy/bin/quorix"));
    // The source folder has mode 04755. Only the set-user bit is looked at, so the ordinary rights
    // may differ with the umask without failing the test.
    struct stat st {};
    ::stat(QFile::encodeName(dir.filePath("copy/bin")).constData(), &st);
    EXPECT_EQ(st.st_mode & S_ISUID, 0u);
}

TEST(UpdateFileManager, QuarantineReleaseClearsTheOriginMarkFromTheWholeTree)
{
    const auto dir = folderWithUserAttributes();
    if (!dir)
        GTEST_SKIP() << "neither the temporary folder nor the build tree keeps user extended attributes";
    const QString root = dir->filePath("Quorix Relauncher");
    writeFile(root + "/bin/tool", "x");
    writeFile(root + "/.hidden", "x");
    // A file, two folders (the root among them) and a hidden file are marked. A walk that skipped
    // folders, dot names or its own starting point would leave one of the marks behind.
    ASSERT_TRUE(QXUpdateFileManager::markQuarantine(root + "/bin/tool", "http://u.example/p.tar.gz"));
    for (const QString& path : {root, root + "/bin", root + "/.hidden"})
        ASSERT_TRUE(QXUpdateFileManager::markQuarantine(path, "http://u.example/p.tar.gz"));
    // Shows that a mark can be seen before it is cleared; otherwise the checks after the removal
    // would pass even if marking did nothing.
    EXPECT_TRUE(QXUpdateFileManager::hasQuarantine(root + "/.hidden"));
    std::optional<UpdateError> error;
    EXPECT_TRUE(QXUpdateFileManager::defaultManager()->removeQuarantineFromTreeAtURL(root, &error));
    for (const QString& path : {root, root + "/bin", root + "/bin/tool", root + "/.hidden"})
        EXPECT_FALSE(QXUpdateFileManager::hasQuarantine(path)) << path.toStdString();
    // A tree that is not there is a failure with a reason, not an empty tree that has nothing to
    // clear.
    EXPECT_FALSE(QXUpdateFileManager::defaultManager()->removeQuarantineFromTreeAtURL(dir->filePath("gone"), &error));
    EXPECT_EQ(error->description, QStringLiteral("Quarantine not cleared: gone is missing."));
}

TEST(ReleaseManifest, ReadsTheWrittenFormAndRefusesAnythingElse)
{
    const std::string good = "Quorix release manifest 1\nversion=1.0.1\ncode=2\nentries=bin,lib,libexec,share\n";
    std::string why;
    const std::optional<ReleaseManifest> manifest = ReleaseManifest::parse(good, why);
    ASSERT_TRUE(manifest) << why;
    // The code follows the version in brackets: version=1.0.1 with code=2 reads "1.0.1 (2)".
    EXPECT_EQ(manifest->version.text(), "1.0.1 (2)");
    EXPECT_EQ(manifest->entries, (std::vector<std::string>{"bin", "lib", "libexec", "share"}));
    // Writing the parsed manifest must give back the same bytes, with the order of the keys and
    // the last line end.
    EXPECT_EQ(manifest->text(), good);
    // A key of a later format is passed over, and the last line needs no line end.
    EXPECT_TRUE(ReleaseManifest::parse("Quorix release manifest 1\nbuilt=2026-12-18\nversion=2\ncode=9\nentries=bin", why)) << why;

    // Each text breaks one rule, and the reason is a fragment the refusal must contain. In
    // "b\x01n" the escape stops before the n, which is no hex digit, so the name holds a control
    // byte. The code 99999999999 is more than a 32-bit number can hold.
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } bad[] = {
        {"no marker", "version=1.0.1\ncode=2\nentries=bin\n", "first line"},
        {"another marker", "Quorix release manifest 2\nversion=1\ncode=1\nentries=bin\n", "first line"},
        {"no version", "Quorix release manifest 1\ncode=2\nentries=bin\n", "lacks"},
        {"version twice", "Quorix release manifest 1\nversion=1\nversion=2\ncode=2\nentries=bin\n", "twice"},
        {"letters in the version", "Quorix release manifest 1\nversion=1.0.1-rc1\ncode=2\nentries=bin\n", "not a release version"},
        {"five numbers", "Quorix release manifest 1\nversion=1.2.3.4.5\ncode=2\nentries=bin\n", "not a release version"},
        {"code zero", "Quorix release manifest 1\nversion=1.0\ncode=0\nentries=bin\n", "not a release version"},
        {"code beyond range", "Quorix release manifest 1\nversion=1.0\ncode=99999999999\nentries=bin\n", "not a release version"},
        {"negative code", "Quorix release manifest 1\nversion=1.0\ncode=-1\nentries=bin\n", "not a release version"},
        {"no entries", "Quorix release manifest 1\nversion=1\ncode=1\nentries=\n", "no name"},
        {"a path", "Quorix release manifest 1\nversion=1\ncode=1\nentries=bin,../home\n", "no name"},
        {"dot-dot", "Quorix release manifest 1\nversion=1\ncode=1\nentries=..\n", "no name"},
        {"the manifest itself", "Quorix release manifest 1\nversion=1\ncode=1\nentries=quorix-release.manifest\n", "no name"},
        {"an entry twice", "Quorix release manifest 1\nversion=1\ncode=1\nentries=bin,bin\n", "twice"},
        {"carriage returns", "Quorix release manifest 1\r\nversion=1\r\ncode=1\r\nentries=bin\r\n", "first line"},
        {"a control character", "Quorix release manifest 1\nversion=1\ncode=1\nentries=b\x01n\n", "no key=value"},
        {"a line without a key", "Quorix release manifest 1\nversion=1\ncode=1\nentries=bin\nrm -rf\n", "no key=value"},
        {"too long", "Quorix release manifest 1\nversion=1\ncode=1\nentries=bin\n" + std::string(5000, '\n'), "longer than"},
        {"too many entries", "Quorix release manifest 1\nversion=1\ncode=1\nentries=" + [] {
             std::string list;
             // Builds the names 0 to 64, which makes 65 of them, one more than allowed.
             for (int i = 0; i < 65; ++i)
                 list += (i ? "," : "") + std::to_string(i);
             return list;
         }(), "more than 64"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        // Cleared so that the reason of an earlier case cannot satisfy this one.
        why.clear();
        EXPECT_FALSE(ReleaseManifest::parse(c.text, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(ReleaseVersion, TheShortVersionDecidesThenTheCode)
{
    // Dereferences the result unchecked, so it may be given only versions that parse. The
    // malformed ones at the end call parse directly.
    const auto v = [](const char* version, const char* code) { return *ReleaseVersion::parse(version, code); };
    // The code counts only between equal versions: code 7 does not lift 1.0.0 above 1.0.1.
    EXPECT_TRUE(v("1.0.1", "1").newerThan(v("1.0.0", "7")));
    EXPECT_TRUE(v("1.10", "1").newerThan(v("1.9.9", "1"))); // by number, not by text
    EXPECT_TRUE(v("1.0.0", "2").newerThan(v("1.0.0", "1")));
    EXPECT_FALSE(v("1.0.0", "1").newerThan(v("1.0.0", "1")));
    EXPECT_FALSE(v("1.0", "1").newerThan(v("1.0.0", "1"))); // missing numbers count as 0
    EXPECT_FALSE(v("0.9.9", "99").newerThan(v("1.0.0", "1")));
    EXPECT_FALSE(ReleaseVersion::parse("", "1"));
    // An empty number between two dots is refused and not read as 0, unlike numbers missing at the
    // end.
    EXPECT_FALSE(ReleaseVersion::parse("1..0", "1"));
}

// Only a folder the release archive made is updatable: after `cmake --install --prefix ~/.local` the
// client sits in ~/.local/bin, and ~/.local, which other software shares, is never a release folder.
TEST(InstallLocation, OnlyAReleaseFolderIsUpdatable)
{
    QTemporaryDir dir;
    // Lays out an install at root: the client, a manifest unless it is empty, and further files
    // named relative to root. The execute right is set by hand because writeFile gives none.
    const auto makeInstall = [&](const QString& root, const QByteArray& manifest, const QStringList& others) {
        writeFile(root + "/bin/quorix", "#!/bin/sh\n");
        QFile::setPermissions(root + "/bin/quorix", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!manifest.isEmpty())
            writeFile(root + "/quorix-release.manifest", manifest);
        for (const QString& other : others)
            writeFile(root + "/" + other, "other program");
    };
    const QByteArray manifest = "Quorix release manifest 1\nversion=1.0.0\ncode=1\nentries=bin,share\n";
    // Entries are matched by their top-level name, so the desktop file counts as part of "share".
    // The manifest file is not in its own list and must not count as a foreign entry.
    makeInstall(dir.filePath("data/Quorix/app"), manifest, {"share/applications/quorix.desktop"});
    const InstallLocation release = InstallLocation::of(dir.filePath("data/Quorix/app/bin/quorix"));
    EXPECT_TRUE(release.updatable) << release.reason.toStdString();

    makeInstall(dir.filePath("home/.local"), {}, {"share/applications/other.desktop", "lib/python3/x.py"});
    const InstallLocation shared = InstallLocation::of(dir.filePath("home/.local/bin/quorix"));
    EXPECT_FALSE(shared.updatable);
    EXPECT_TRUE(shared.reason.contains(QStringLiteral("holds no quorix-release.manifest"))) << shared.reason.toStdString();

    // Having a manifest is not enough. This one lists bin and share, so the "lib" beside them
    // belongs to something else, and the reason has to name it.
    makeInstall(dir.filePath("other/.local"), manifest, {"lib/python3/x.py"});
    const InstallLocation unlisted = InstallLocation::of(dir.filePath("other/.local/bin/quorix"));
    EXPECT_FALSE(unlisted.updatable);
    EXPECT_TRUE(unlisted.reason.contains(QStringLiteral("\"lib\", which its release manifest does not list"))) << unlisted.reason.toStdString();
}
