// Which request targets ask for the shared file.
#include "fileshare/FileRequestCheck.h"

#include <gtest/gtest.h>

namespace quorix::fileshare {
namespace {

TEST(FileRequestCheck, OnlyTheSharedFilePasses)
{
    const QString shared = QStringLiteral("/Linux/home/ann/My%20Slides.pptx");
    const struct {
        const char* target;
        bool passes;
    } cases[] = {
        {"/Linux/home/ann/My%20Slides.pptx", true},          // as announced
        {"/Linux/home/ann/My%2520Slides.pptx", true},        // encoded once more
        {"/Linux/home/ann/My%20Slides.pptx?x=1&y", true},    // a query is dropped
        {"http://10.0.0.5:56000/Linux/home/ann/My%20Slides.pptx", true},
        {"/Linux//home/./ann/My%20Slides.pptx", true},       // standardised
        {"/Linux/home/ann/x/../My%20Slides.pptx", true},
        {"/", false},
        {"/Linux/home/ann/Other.pptx", false},
        {"/Linux/home/ann", false},
        {"/?/Linux/home/ann/My%20Slides.pptx", false},       // only in the query
        {"/Linux/home/ann/My%20Slides.pptx/more", false},    // further components
        {"/Linux/home/ann/My%20Slides.pptx/..", false},
        {"/../Volumes/Linux/home/ann/My%20Slides.pptx", false}, // ".." leaves the root
        {"/Linux/home/ann/My%2GSlides.pptx", false},         // an invalid escape
        {"/Linux/home/ann/My Slides.pptx", true},            // the decoded form names the same file
        {"Linux/home/ann/My%20Slides.pptx", false},          // not a path
        {"*", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestAsksForSharedFile(QByteArray(c.target), shared), c.passes) << c.target;
}

TEST(FileRequestCheck, AFileNamedWithAnEscapeCanBeFetched)
{
    // "100%41.pdf" is announced as "100%2541.pdf"; decoded twice it would read "100A.pdf".
    const QString shared = QStringLiteral("/Linux/tmp/100%2541.pdf");
    EXPECT_TRUE(requestAsksForSharedFile("/Linux/tmp/100%2541.pdf", shared));
    EXPECT_TRUE(requestAsksForSharedFile("/Linux/tmp/100%252541.pdf", shared));
    EXPECT_FALSE(requestAsksForSharedFile("/Linux/tmp/100A.pdf", shared));
    EXPECT_FALSE(requestAsksForSharedFile("/Linux/tmp/100%41.pdf", shared));
}

TEST(FileRequestCheck, NothingPassesWithoutASharedFile)
{
    for (const char* shared : {"", "/", "%zz", "/../etc/passwd"}) {
        EXPECT_FALSE(requestAsksForSharedFile("/", QString::fromLatin1(shared))) << shared;
        EXPECT_FALSE(requestAsksForSharedFile("/etc/passwd", QString::fromLatin1(shared))) << shared;
        EXPECT_FALSE(requestAsksForSharedFile("/../etc/passwd", QString::fromLatin1(shared))) << shared;
    }
    EXPECT_EQ(mapSharedPath(QStringLiteral("/Linux/a%20b")), QStringLiteral("/Volumes/Linux/a b"));
    EXPECT_EQ(mapRequestTarget("/Linux/a%2520b", 2), QStringLiteral("/Volumes/Linux/a b"));
}

} // namespace
} // namespace quorix::fileshare
