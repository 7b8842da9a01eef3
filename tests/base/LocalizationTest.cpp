#include "base/Localization.h"

#include <gtest/gtest.h>

TEST(Localization, KnownKeyGivesItsTextAndAMissingKeyShowsItself)
{
    EXPECT_EQ(QXLocalized("QuorixMenuItem_Quit"), "Quit");
    EXPECT_EQ(QXLocalized("NoSuchKey_xyz"), "NoSuchKey_xyz");
}
