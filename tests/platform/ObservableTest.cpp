/*
 * Pins down the order in which a write to a Published field is announced. The owner's
 * objectWillChange fires first, then plain subscribers get the new value while the old one is
 * still stored, then the value is stored, the field's effect runs, and after-change subscribers
 * come last. Model writes its effect into a shared trace, to which the tests add their own
 * entries, so one comparison checks both order and content. Other tests cover token lifetime,
 * nested writes and quiet writes.
 */
#include "platform/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;

namespace {
// The effect reads value through this, so its "stored=" entry shows what the field holds at that
// moment. trace is declared before value, so it exists before the field that writes to it. The
// initial 1 does not run the effect.
struct Model : ObservableObject {
    std::vector<std::string> trace;
    Published<int> value{*this, 1, [this](const int& previous, const int& current) {
                             trace.push_back("effect " + std::to_string(previous) + "->" + std::to_string(current)
                                             + " stored=" + std::to_string(value.get()));
                         }};
};
} // namespace

TEST(Observable, WriteRunsWillChangeSubscribersStoreEffectInOrder)
{
    Model m;
    auto willChange = m.objectWillChange.subscribe([&] { m.trace.push_back("will " + std::to_string(m.value.get())); });
    auto sub = m.value.subscribe([&](const int& v) { m.trace.push_back("sub " + std::to_string(v) + " stored=" + std::to_string(m.value.get())); });
    m.value = 5;
    // The subscriber receives 5 while get() still returns 1, so a callback that needs the new
    // value must use its argument.
    EXPECT_EQ(m.trace, (std::vector<std::string>{"will 1", "sub 5 stored=1", "effect 1->5 stored=5"}));
}

TEST(Observable, AfterChangeSubscribersRunLastAndReadTheStoredValue)
{
    Model m;
    auto willChange = m.objectWillChange.subscribe([&] { m.trace.push_back("will"); });
    auto after = m.value.subscribeAfterChange([&](const int& v) {
        m.trace.push_back("after " + std::to_string(v) + " stored=" + std::to_string(m.value.get()));
    });
    auto sub = m.value.subscribe([&](const int& v) { m.trace.push_back("sub " + std::to_string(v)); });
    m.value = 5;
    m.value.modify([](int& v) { ++v; });
    // The quiet write leaves no trace entry, but it does move the starting point: the next effect
    // reports 9->7, not 6->7.
    m.value.setQuietly(9);
    after.reset();
    m.value = 7;
    EXPECT_EQ(m.trace, (std::vector<std::string>{"will", "sub 5", "effect 1->5 stored=5", "after 5 stored=5",
                                                 "will", "sub 6", "effect 5->6 stored=6", "after 6 stored=6",
                                                 "will", "sub 7", "effect 9->7 stored=7"}));
}

TEST(Observable, AfterChangeSubscriberMayWriteTheFieldAgain)
{
    // A listener that normalises a value writes back from its callback; each write is delivered in
    // full and the last one stays.
    Model m;
    std::vector<int> seen;
    auto clamp = m.value.subscribeAfterChange([&](const int& v) {
        seen.push_back(v);
        // The condition ends the recursion: 50 writes 10 from inside the callback, and the nested
        // call with 10 writes nothing more.
        if (v > 10)
            m.value = 10;
    });
    m.value = 50;
    EXPECT_EQ(m.value.get(), 10);
    EXPECT_EQ(seen, (std::vector<int>{50, 10}));
}

TEST(Observable, SubscriptionEndsWithItsTokenAndMayOutliveTheSource)
{
    int calls = 0;
    Subscription outliving;
    {
        Model m;
        {
            auto sub = m.value.subscribe([&](const int&) { ++calls; });
            m.value = 2;
        }
        // Written while no subscriber exists: the inner token has ended and the next one is not
        // yet made, so calls stays at 1.
        m.value = 3;
        outliving = m.value.subscribe([&](const int&) { ++calls; });
    }
    outliving.reset();
    EXPECT_EQ(calls, 1);
}

TEST(Observable, UnsubscribingDuringDeliverySkipsTheRemovedSubscriber)
{
    Model m;
    int second = 0;
    Subscription b;
    // This one subscribes first and so runs first, removing b before its turn in the same
    // delivery.
    auto a = m.value.subscribe([&](const int&) { b.reset(); });
    b = m.value.subscribe([&](const int&) { ++second; });
    m.value = 9;
    EXPECT_EQ(second, 0);
}

TEST(Observable, ModifyIsOneWriteAndSetQuietlyIsNone)
{
    Model m;
    int willChange = 0;
    std::vector<int> delivered;
    auto w = m.objectWillChange.subscribe([&] { ++willChange; });
    auto sub = m.value.subscribe([&](const int& v) { delivered.push_back(v); });
    // Both steps work on the value in place, (1 + 10) * 2 = 22, and subscribers never see the
    // intermediate 11.
    m.value.modify([](int& v) { v += 10; v *= 2; });
    EXPECT_EQ(m.value.get(), 22);
    EXPECT_EQ(willChange, 1);
    EXPECT_EQ(delivered, std::vector<int>{22});
    EXPECT_EQ(m.trace, std::vector<std::string>{"effect 1->22 stored=22"});

    m.value.setQuietly(5);
    EXPECT_EQ(m.value.get(), 5);
    EXPECT_EQ(willChange, 1);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(m.trace.size(), 1u);
}
