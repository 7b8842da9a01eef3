// Where a local file is announced to the receiver, and the way back from an announced path.
#include "fileshare/VolumeTable.h"

#include <gtest/gtest.h>

namespace quorix::fileshare {
namespace {

TEST(VolumeTable, AnnouncesFilesByVolumeNameAndEncodedPath)
{
    // A mount is announced under the name of its last folder, and files in none of the three go
    // under Linux. Sharing leading letters is not enough: a mount matches only where a folder name
    // ends.
    const VolumeTable table(QString(), {"/media/ann/Stick", "/mnt/backup", "/run/media/ann/Camera Card"});
    // Escapes stand for UTF-8 bytes, so é becomes the two escapes %C3%A9, while ( ) ' + ; = stay
    // as they are. A relative path has no announced form and gives an empty string.
    const struct {
        const char* local;
        const char* announced;
    } cases[] = {
        {"/home/ann/Talks/My Slides.pptx", "/Linux/home/ann/Talks/My%20Slides.pptx"},
        {"/media/ann/Stick/x.pdf", "/Stick/x.pdf"},
        {"/mnt/backup/a/b.txt", "/backup/a/b.txt"},
        {"/run/media/ann/Camera Card/DCIM/1.jpg", "/Camera%20Card/DCIM/1.jpg"},
        {"/media/ann/Sticky/x.pdf", "/Linux/media/ann/Sticky/x.pdf"},   // not inside the mount
        {"/home/ann/100%41.pdf", "/Linux/home/ann/100%2541.pdf"},        // "%" itself is encoded
        {"/home/ann/a#b?c.txt", "/Linux/home/ann/a%23b%3Fc.txt"},
        {"/home/ann/Café.doc", "/Linux/home/ann/Caf%C3%A9.doc"},
        {"/home/ann/(1) it's+me;=.txt", "/Linux/home/ann/(1)%20it's+me;=.txt"},
        {"/home//ann/./x/../y.txt", "/Linux/home/ann/y.txt"},             // standardised
        {"relative/y.txt", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.announcedPath(QString::fromUtf8(c.local)), QString::fromUtf8(c.announced)) << c.local;
}

TEST(VolumeTable, ALabelledRootAndCollidingNamesStayApart)
{
    // The root claims its label before the mounts do, so the mount of the same name gets " 1".
    // Among the mounts the earlier path keeps the plain name, which is why /mnt/Stick is the one
    // numbered.
    const VolumeTable table(QStringLiteral("Macintosh HD"),
                            {"/media/ann/Stick", "/mnt/Stick", "/media/ann/Macintosh HD", "/media/ann/Stick/inner"});
    EXPECT_EQ(table.announcedPath(QStringLiteral("/Talks/My Slides.pptx")), QStringLiteral("/Macintosh%20HD/Talks/My%20Slides.pptx"));
    // Mount points in order: /media/ann/Macintosh HD, /media/ann/Stick, /media/ann/Stick/inner, /mnt/Stick.
    EXPECT_EQ(table.announcedPath(QStringLiteral("/media/ann/Macintosh HD/a")), QStringLiteral("/Macintosh%20HD%201/a"));
    EXPECT_EQ(table.announcedPath(QStringLiteral("/media/ann/Stick/a")), QStringLiteral("/Stick/a"));
    EXPECT_EQ(table.announcedPath(QStringLiteral("/mnt/Stick/a")), QStringLiteral("/Stick%201/a"));
    EXPECT_EQ(table.announcedPath(QStringLiteral("/media/ann/Stick/inner/a")), QStringLiteral("/inner/a")); // the deepest mount
}

TEST(VolumeTable, AnnouncedPathsLeadBackToTheirFiles)
{
    // This label contains a slash, which would read as a folder separator once the path is
    // decoded. Only the round trip is checked, not the name announced for it.
    const VolumeTable table(QStringLiteral("root/fs"), {"/media/ann/Stick", "/mnt/Stick", "/media/ann/root/fs"});
    for (const char* local : {"/home/ann/My Slides.pptx", "/media/ann/Stick/x y/z.pdf", "/mnt/Stick/100%41.pdf",
                              "/media/ann/root/fs/a.txt", "/home/ann/Café #1.doc", "/media/ann/Stick"}) {
        const QString announced = table.announcedPath(QString::fromUtf8(local));
        ASSERT_FALSE(announced.isEmpty()) << local;
        // Decoding happens once, before localPath, which takes plain text. 100%2541.pdf becomes
        // 100%41.pdf; a second decoding would turn that into 100A.pdf and miss the file.
        const auto decoded = percentDecode(announced);
        ASSERT_TRUE(decoded) << announced.toStdString();
        EXPECT_EQ(table.localPath(*decoded), QString::fromUtf8(local)) << announced.toStdString();
    }
    // A first folder that names no volume leads nowhere; it does not fall back to the root.
    EXPECT_EQ(table.localPath(QStringLiteral("/Nowhere/a.txt")), std::nullopt);
    EXPECT_EQ(table.localPath(QStringLiteral("/")), std::nullopt);
}

TEST(VolumeTable, RemovableMountPointsComeFromMountinfo)
{
    // The fifth field is the mount point, with a space written as the octal escape \040.
    const QByteArray mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 8:17 / /media/ann/My\\040Stick rw shared:9 - vfat /dev/sdb1 rw\n"
        "31 22 8:33 / /mnt rw - ext4 /dev/sdc1 rw\n"
        "32 22 8:34 / /mnt/data rw - ext4 /dev/sdc2 rw\n"
        "33 22 0:40 / /run/media/ann/CARD rw - exfat /dev/sdd1 rw\n"
        "34 22 0:41 / /home rw - ext4 /dev/sda2 rw\n"
        "35 22 0:42 / /mnt/../etc rw - ext4 /dev/sda3 rw\n" // roots are checked once standardised
        "36 22 0:43 / /mnt/. rw - ext4 /dev/sda4 rw\n"
        "37 22 0:44 / /mnt/data/ rw - ext4 /dev/sdc3 rw\n"
        "garbage\n";
    // /mnt itself is not listed, only mounts below it. Once standardised, /mnt/../etc is /etc and
    // /mnt/. is /mnt, so both drop out, and /mnt/data/ repeats /mnt/data, which is listed once.
    // The unreadable line is skipped without losing the others.
    EXPECT_EQ(removableMountPoints(mountinfo),
              (QStringList {"/media/ann/My Stick", "/mnt/data", "/run/media/ann/CARD"}));
}

TEST(VolumeTable, PercentDecodingIsStrict)
{
    EXPECT_EQ(percentDecode(QStringLiteral("a%20b%2Fc")), QStringLiteral("a b/c"));
    EXPECT_EQ(percentDecode(QStringLiteral("Caf%c3%a9")), QStringLiteral("Café"));
    // Well-formed escapes can still be refused: %00 is a NUL, %C3 starts a UTF-8 sequence that
    // never ends, and %FF%FE is not UTF-8.
    for (const char* bad : {"%", "%4", "%G0", "a%zz", "%00", "%C3", "%FF%FE"})
        EXPECT_EQ(percentDecode(QString::fromLatin1(bad)), std::nullopt) << bad;
    // The second .. would climb above the root, so the path is refused instead of being cut to /b.
    EXPECT_EQ(standardizePath(QStringLiteral("/a/../../b")), std::nullopt);
    EXPECT_EQ(standardizePath(QStringLiteral("//a/./b//")), QStringLiteral("/a/b"));
}

} // namespace
} // namespace quorix::fileshare
