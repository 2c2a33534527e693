/*
 * Exercises delivery by name through NotificationCenter and typed delivery through Signal, both
 * held together by Subscription tokens. Registering returns a token, and the callback stays
 * registered until that token is reset, overwritten or destroyed. The tests therefore keep tokens
 * in named locals, and record calls in traces or counters captured by reference. They also cover
 * changes made in the middle of a delivery and a token that outlives its center.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;

TEST(NotificationCenter, DeliversByNameInObserverOrderWithObjectAndUserInfo)
{
    NotificationCenter center;
    std::vector<std::string> trace;
    // The posted object arrives type-erased: any_cast<int> throws unless the 7 passed to post() is
    // held as an int.
    auto first = center.addObserver(QStringLiteral("A"), [&](const Notification& n) {
        trace.push_back("first " + n.name.toStdString() + " " + n.userInfo.value(QStringLiteral("k")).toString().toStdString()
                        + " " + std::to_string(std::any_cast<int>(n.object)));
    });
    auto second = center.addObserver(QStringLiteral("A"), [&](const Notification&) { trace.push_back("second"); });
    auto other = center.addObserver(QStringLiteral("B"), [&](const Notification&) { trace.push_back("other"); });
    center.post(QStringLiteral("A"), 7, {{QStringLiteral("k"), QStringLiteral("v")}});
    center.post(QStringLiteral("unobserved"));
    EXPECT_EQ(trace, (std::vector<std::string>{"first A v 7", "second"}));
}

TEST(NotificationCenter, ObservingEndsWithTheTokenEvenDuringDelivery)
{
    NotificationCenter center;
    int firstCalls = 0, secondCalls = 0, lateCalls = 0;
    // Both tokens exist, still empty, before the first observer is added, because its callback
    // captures them by reference.
    Subscription second;
    Subscription late;
    auto first = center.addObserver(QStringLiteral("N"), [&](const Notification&) {
        ++firstCalls;
        // The second observer is registered but not yet reached in this post, so its count must
        // stay 0.
        second.reset();
        // Added while a post is delivered: sees the next post, not this one.
        if (!late)
            late = center.addObserver(QStringLiteral("N"), [&](const Notification&) { ++lateCalls; });
    });
    second = center.addObserver(QStringLiteral("N"), [&](const Notification&) { ++secondCalls; });
    center.post(QStringLiteral("N"));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(lateCalls, 0);
    first.reset();
    center.post(QStringLiteral("N"));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(lateCalls, 1);
}

TEST(NotificationCenter, TokenMayOutliveTheCenterAndPostingFromAnObserverNests)
{
    // Declared outside the block so that the token is destroyed after the center it came from.
    Subscription survivor;
    {
        NotificationCenter center;
        std::vector<std::string> trace;
        auto outer = center.addObserver(QStringLiteral("outer"), [&](const Notification&) {
            trace.push_back("outer");
            // The nested post is delivered before the outer post returns, so the trace is complete
            // by the next check.
            center.post(QStringLiteral("inner"));
        });
        auto inner = center.addObserver(QStringLiteral("inner"), [&](const Notification&) { trace.push_back("inner"); });
        center.post(QStringLiteral("outer"));
        EXPECT_EQ(trace, (std::vector<std::string>{"outer", "inner"}));
        survivor = center.addObserver(QStringLiteral("x"), [](const Notification&) {});
    }
    survivor.reset(); // the center is gone: nothing to do, and no crash
}

TEST(Signal, SubscriberCountFollowsTokensAndMovedTokensKeepTheSubscription)
{
    Signal<int> signal;
    std::vector<int> seen;
    Subscription a = signal.subscribe([&](int v) { seen.push_back(v); });
    EXPECT_EQ(signal.subscriberCount(), 1u);
    Subscription moved = std::move(a);
    // A moved-from token tests false and no longer controls the subscription, which the move
    // neither ended nor doubled.
    EXPECT_FALSE(bool(a));
    signal.emit(1);
    EXPECT_EQ(seen, (std::vector<int>{1}));
    Subscription other = signal.subscribe([&](int v) { seen.push_back(v * 10); });
    moved = std::move(other); // drops the first subscription
    EXPECT_EQ(signal.subscriberCount(), 1u);
    // The remaining subscriber multiplies by ten, so 2 adds 20; a plain 2 in the list would mean
    // the first one still listens.
    signal.emit(2);
    EXPECT_EQ(seen, (std::vector<int>{1, 20}));
    moved.reset();
    EXPECT_EQ(signal.subscriberCount(), 0u);
}
