/*
 * Checks the lookup of texts by key, the pseudo-translation that lengthens them to try out
 * layouts, and the wording of the English table. The pseudo-translation is called directly first,
 * then through the lookup by means of a global switch.
 */
#include "base/Localization.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

TEST(Localization, KnownKeyGivesItsTextAndAMissingKeyShowsItself)
{
    EXPECT_EQ(QXLocalized("QuorixMenuItem_Quit"), "Quit");
    EXPECT_EQ(QXLocalized("NoSuchKey_xyz"), "NoSuchKey_xyz");
}

TEST(Localization, PseudoTranslationIsFortyPercentLongerAndKeepsPlaceholders)
{
    struct Case {
        QString text;
        QString mustContain;
    };
    const Case cases[] = {
        {QStringLiteral("Connect"), QStringLiteral("Çöññéçt")},
        {QStringLiteral("Connect to %@ now"), QStringLiteral("%@")},
        {QStringLiteral("%1 of %2 files, %d left, 100%% done"), QStringLiteral("%1 öf %2 fîlés, %d léft, 100%% dö")},
        {QStringLiteral("two\nlines"), QStringLiteral("\n")},
    };
    for (const Case& c : cases) {
        const QString p = quorix::pseudoTranslated(c.text);
        // The length must be 1.4 times the original, rounded up, or one more. "Connect" has 7
        // characters, 9.8 rounds up to 10, so 10 or 11 pass.
        EXPECT_GE(p.size(), qsizetype(std::ceil(c.text.size() * 1.4))) << p.toStdString();
        EXPECT_LE(p.size(), qsizetype(std::ceil(c.text.size() * 1.4)) + 1) << p.toStdString();
        EXPECT_TRUE(p.contains(c.mustContain)) << p.toStdString();
        EXPECT_FALSE(p.contains(QStringLiteral("~~~~~~~"))) << "padding runs stay short enough to wrap";
    }
    EXPECT_EQ(quorix::pseudoTranslated(QString()), QString());

    quorix::setPseudoTranslationEnabled(true);
    EXPECT_EQ(QXLocalized("QuorixMenuItem_Quit"), quorix::pseudoTranslated(QStringLiteral("Quit")));
    // The switch outlives the test; left on, it would change the texts other tests look up.
    quorix::setPseudoTranslationEnabled(false);
    EXPECT_EQ(QXLocalized("QuorixMenuItem_Quit"), "Quit");
}

// No text sends the user to a settings pane that only macOS has: each names what exists on Linux or
// says what to do.
TEST(Localization, NoTextPointsToAMacSettingsPane)
{
    QFile file(QStringLiteral(":/strings/en.strings"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString table = QString::fromUtf8(file.readAll());
    const char* const macOnly[] = {"System Preferences", "System Settings", "Security & Privacy", "Privacy & Security",
                                   "Screen Recording", "Location Services", "Login Items", "Accessibility Keyboard",
                                   "macOS", "Open Settings", "allow the camera extension"};
    for (const QString& line : table.split('\n')) {
        // Finds the five characters between key and text. In "K" = "Quit"; they start at index 2,
        // so the text starts at 7. Lines without them, such as blank ones, are skipped, and a key
        // may contain a forbidden name.
        const qsizetype eq = line.indexOf(QStringLiteral("\" = \""));
        if (eq < 0)
            continue;
        const QString text = line.mid(eq + 5);
        for (const char* pane : macOnly)
            EXPECT_FALSE(text.contains(QLatin1String(pane), Qt::CaseInsensitive)) << line.toStdString();
    }
}
