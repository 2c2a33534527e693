/*
 * Checks how dotted notification names become D-Bus signal addresses, and that a posted
 * notification travels over a private session bus back to the observers of its name. Delivery
 * needs the Qt event loop, so the second test pumps events until a counter moves or five seconds
 * pass.
 */
#include "platform/freedesktop/DBusNotificationCenter.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace orvo;

TEST(DistributedNotificationCenter, NamesMapToASignalAddress)
{
    struct Case {
        const char* name;
        const char* path;
        const char* interface;
        const char* member;
    };
    // The last element becomes the member, and the rest form both the path and the interface. For
    // a..b.C that leaves a, b and C, giving /a/b, a.b and C. The accented letter is two bytes but
    // one character, hence one underscore.
    const Case cases[] = {
        {"com.brumix.Orvo.FocusChanged", "/com/brumix/Orvo", "com.brumix.Orvo", "FocusChanged"},
        {"com.brumix.Orvo-zevare.FocusChanged", "/com/brumix/Orvo_zevare", "com.brumix.Orvo_zevare", "FocusChanged"},
        // Elements may not start with a digit; characters outside [A-Za-z0-9_] become "_".
        {"org.2fa.app.Did Change", "/org/_2fa/app", "org._2fa.app", "Did_Change"},
        {"org.caf\xc3\xa9.X.Y", "/org/caf_/X", "org.caf_.X", "Y"},
        // Empty elements are dropped.
        {"a..b.C", "/a/b", "a.b", "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto address = dbusSignalAddress(QString::fromUtf8(c.name));
        EXPECT_TRUE(address.isValid());
        EXPECT_EQ(address.path, QString::fromUtf8(c.path));
        EXPECT_EQ(address.interface, QString::fromUtf8(c.interface));
        EXPECT_EQ(address.member, QString::fromUtf8(c.member));
    }
    // At least three non-empty elements are needed: a D-Bus interface name takes two and the
    // member one.
    for (const char* invalid : {"", "Single", "two.Parts", "..."}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(dbusSignalAddress(QString::fromUtf8(invalid)).isValid());
    }
}

TEST(DistributedNotificationCenter, PostReachesObserversOfThatNameOnlyOverTheSessionBus)
{
    if (!test::startPrivateSessionBus())
        GTEST_SKIP() << "no dbus-daemon";
    DBusNotificationCenter center;
    int focus = 0, other = 0;
    auto a = center.addObserver(QStringLiteral("com.brumix.Orvo.FocusChanged"), [&] { ++focus; });
    auto b = center.addObserver(QStringLiteral("com.brumix.Orvo.SomethingElse"), [&] { ++other; });
    // An invalid name yields an empty token, and posting it reports failure.
    EXPECT_FALSE(bool(center.addObserver(QStringLiteral("invalid"), [] {})));
    EXPECT_FALSE(center.post(QStringLiteral("invalid")));
    ASSERT_TRUE(center.post(QStringLiteral("com.brumix.Orvo.FocusChanged")));
    QElapsedTimer waited;
    waited.start();
    while (focus == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(focus, 1);
    EXPECT_EQ(other, 0);

    // After the token goes, a further post is not delivered to it.
    a.reset();
    // Proves that dropping one token leaves the other subscription working.
    ASSERT_TRUE(center.post(QStringLiteral("com.brumix.Orvo.SomethingElse")));
    waited.restart();
    while (other == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(other, 1);
    // The order of these two posts matters. D-Bus keeps one sender's messages in order, so once
    // the second has arrived, the first would have been delivered too, and focus staying at 1 is
    // real evidence.
    ASSERT_TRUE(center.post(QStringLiteral("com.brumix.Orvo.FocusChanged")));
    ASSERT_TRUE(center.post(QStringLiteral("com.brumix.Orvo.SomethingElse")));
    waited.restart();
    while (other == 1 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(other, 2);
    EXPECT_EQ(focus, 1);
}
