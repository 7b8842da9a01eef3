/*
 * Checks a hub that calls observers by name from inside post, so results can be read as soon as
 * post returns, with no event loop. Owners are merely the addresses of local integers, used as
 * identities for removal. Observers also remove and add registrations while a post is under way.
 */
#include "base/Notifications.h"

#include <gtest/gtest.h>

using quorix::Notification;
using quorix::NotificationCenter;

TEST(NotificationCenter, DeliversSynchronouslyInRegistrationOrderToMatchingNamesOnly)
{
    NotificationCenter centre;
    std::vector<QString> seen;
    int owner1 = 0, owner2 = 0;
    centre.addObserver("a", &owner1, [&](const Notification& n) { seen.push_back("1:" + n.object.toString()); });
    centre.addObserver("b", &owner1, [&](const Notification&) { seen.push_back("b"); });
    centre.addObserver("a", &owner2, [&](const Notification& n) { seen.push_back("2:" + n.userInfo.value("k").toString()); });

    centre.post("a", QStringLiteral("host"), {{"k", "v"}});
    EXPECT_EQ(seen, (std::vector<QString>{"1:host", "2:v"}));
}

TEST(NotificationCenter, RemovalByOwnerByNameAndDuringAPost)
{
    NotificationCenter centre;
    int a = 0, b = 0;
    int calls = 0;
    // Declared ahead of the first observer, which captures it by reference. It gets its real value
    // before the post, when the second observer is registered.
    quorix::NotificationCenter::Token second = 0;
    centre.addObserver("n", &a, [&](const Notification&) {
        ++calls;
        centre.removeObserver(second); // an observer removed mid-post is not called
    });
    second = centre.addObserver("n", &b, [&](const Notification&) { ++calls; });
    centre.post("n");
    EXPECT_EQ(calls, 1);

    centre.addObserver("m", &a, [&](const Notification&) { ++calls; });
    // Owner b's entry for "n" already went by its token, so removing a's brings the count to 0.
    // The same owner's entry for "m" is left alone.
    centre.removeObserver(&a, "n");
    EXPECT_EQ(centre.observerCount("n"), 0);
    EXPECT_EQ(centre.observerCount("m"), 1);
    centre.removeObserver(&a);
    EXPECT_EQ(centre.observerCount("m"), 0);
}

TEST(NotificationCenter, ObserverMayRegisterWhileHandling)
{
    NotificationCenter centre;
    int owner = 0, late = 0;
    centre.addObserver("n", &owner, [&](const Notification&) {
        // Each post adds one more observer. The second post calls the one added by the first and
        // registers another that it does not call, so late is 1 and not 2.
        centre.addObserver("n", &owner, [&](const Notification&) { ++late; });
    });
    centre.post("n");
    EXPECT_EQ(late, 0); // registered during the post: only later posts reach it
    centre.post("n");
    EXPECT_EQ(late, 1);
}
