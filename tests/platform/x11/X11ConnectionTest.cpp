#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ToolkitKeyboard.h"

#include "platform/proc/LinuxProcessTable.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "platform/x11/X11Workspace.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <xcb/res.h>
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <cstdlib>

using namespace orvo;
using namespace orvo::test;
using Grab = X11Connection::GrabResult;

namespace {

constexpr std::uint32_t kF12 = 0xffc9;
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kNumLock = 0xff7f;
constexpr std::uint32_t kShiftL = 0xffe1;

std::shared_ptr<X11Connection> openConnection(const PrivateXDisplay& display)
{
    QString failure;
    auto connection = X11Connection::open(display.name(), &failure);
    EXPECT_TRUE(connection) << failure.toStdString();
    return connection;
}

// Presses and releases keys through XTEST, as the keyboard would.
void typeKeys(X11Connection& typist, const std::vector<std::uint32_t>& press, const std::vector<std::uint32_t>& release)
{
    auto send = [&](std::uint8_t type, std::uint32_t keysym) {
        const auto codes = typist.keycodesFor(keysym);
        ASSERT_FALSE(codes.empty()) << keysym;
        xcb_test_fake_input(typist.xcb(), type, codes.front(), XCB_CURRENT_TIME, typist.root(), 0, 0, 0);
    };
    for (auto keysym : press)
        send(XCB_KEY_PRESS, keysym);
    for (auto keysym : release)
        send(XCB_KEY_RELEASE, keysym);
    // A round trip: the server has handled the input before the test looks for its effect.
    std::free(xcb_get_input_focus_reply(typist.xcb(), xcb_get_input_focus(typist.xcb()), nullptr));
}

// Everything the server sent the listener before now has been read and handed out.
void settle(X11Connection& listener)
{
    std::free(xcb_get_input_focus_reply(listener.xcb(), xcb_get_input_focus(listener.xcb()), nullptr));
    listener.processPendingEvents();
}

int clientCount(X11Connection& probe)
{
    auto* reply = xcb_res_query_clients_reply(probe.xcb(), xcb_res_query_clients(probe.xcb()), nullptr);
    const int count = reply ? int(reply->num_clients) : -1;
    std::free(reply);
    return count;
}

TEST(X11ConnectionTest, TheWindowListAndTheIdleTimeShareOneConnection)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto probe = openConnection(*display);
    ASSERT_TRUE(probe);
    const int before = clientCount(*probe);
    ASSERT_GT(before, 0);

    LinuxProcessTable table;
    auto workspace = X11Workspace::open({display->name(), nullptr, &table});
    ASSERT_TRUE(workspace);
    X11IdleTimeProvider idle; // $DISPLAY names the same display
    ASSERT_TRUE(idle.getSystemIdleTime());
    EXPECT_EQ(X11Connection::forDisplay(display->name()), X11Connection::forDisplay());
    EXPECT_EQ(clientCount(*probe), before + 1);
}

TEST(X11ConnectionTest, AKeyHeldByAnotherClientIsReportedTakenAndFreedWhenItLetsGo)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto first = openConnection(*display);
    auto second = openConnection(*display);
    ASSERT_TRUE(first && second);

    auto held = first->grabKeysym(kF12, XCB_MOD_MASK_CONTROL, [] {});
    ASSERT_EQ(held.result, Grab::grabbed);
    ASSERT_TRUE(held.grab);
    auto refused = second->grabKeysym(kF12, XCB_MOD_MASK_CONTROL, [] {});
    EXPECT_EQ(refused.result, Grab::taken);
    EXPECT_FALSE(refused.grab);
    // Other modifiers are another shortcut.
    EXPECT_EQ(second->grabKeysym(kF12, XCB_MOD_MASK_SHIFT, [] {}).result, Grab::grabbed);

    held.grab.reset();
    settle(*first); // the release has reached the server
    EXPECT_EQ(second->grabKeysym(kF12, XCB_MOD_MASK_CONTROL, [] {}).result, Grab::grabbed);
    // No key of the keyboard produces this symbol.
    EXPECT_EQ(second->grabKeysym(0x10fffff, XCB_MOD_MASK_CONTROL, [] {}).result, Grab::noSuchKey);
}

TEST(X11ConnectionTest, AGrabbedKeyArrivesWithNumLockOnAndOnlyWithItsModifiers)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto listener = openConnection(*display);
    auto typist = openConnection(*display);
    ASSERT_TRUE(listener && typist);
    ASSERT_TRUE(typist->hasExtension(&xcb_test_id));
    ASSERT_NE(listener->numLockMask(), 0);

    int presses = 0;
    auto grab = listener->grabKeysym(kF12, XCB_MOD_MASK_CONTROL, [&] { ++presses; });
    ASSERT_EQ(grab.result, Grab::grabbed);

    typeKeys(*typist, {kControlL, kF12}, {kF12, kControlL});
    ASSERT_TRUE(runEventsUntil([&] { return presses == 1; }));

    typeKeys(*typist, {kNumLock}, {kNumLock}); // Num Lock is on from here
    typeKeys(*typist, {kControlL, kF12}, {kF12, kControlL});
    ASSERT_TRUE(runEventsUntil([&] { return presses == 2; }));

    // Without Control, or with Shift as well, the key is not the shortcut.
    typeKeys(*typist, {kF12}, {kF12});
    typeKeys(*typist, {0xffe1, kControlL, kF12}, {kF12, kControlL, 0xffe1});
    settle(*listener);
    EXPECT_EQ(presses, 2);

    // Released: the key goes to the focused window again.
    grab.grab.reset();
    settle(*listener);
    typeKeys(*typist, {kControlL, kF12}, {kF12, kControlL});
    settle(*listener);
    EXPECT_EQ(presses, 2);
}

// The keys it resolves follow the keyboard's layout group, and that is all of the keyboard's state
// it hears of: a click or a modifier pressed anywhere on the desktop sends it nothing, so an idle
// Orvo is not woken by the user's work in other windows.
TEST(X11ConnectionTest, ALayoutGroupSwitchIsFollowedAndNoPressElsewhereIsHeard)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    QProcess layouts;
    layouts.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display->name(), QStringLiteral("us,de")});
    if (!layouts.waitForFinished(10000) || layouts.exitStatus() != QProcess::NormalExit || layouts.exitCode() != 0)
        GTEST_SKIP() << "setxkbmap could not set two layouts";
    auto listener = openConnection(*display);
    auto typist = openConnection(*display);
    ASSERT_TRUE(listener && typist);
    ASSERT_TRUE(typist->hasExtension(&xcb_test_id));
    const auto usZ = listener->keycodesFor('z');
    ASSERT_FALSE(usZ.empty());
    // XTEST types from a keyboard of its own: the first key it sends announces that keyboard.
    typeKeys(*typist, {kShiftL}, {kShiftL});
    settle(*listener);
    runEventsUntilIdle();
    ASSERT_FALSE(listener->keycodesFor('z').empty());

    int events = 0;
    auto counted = listener->subscribe([&](const xcb_generic_event_t&) { ++events; });
    int changes = 0;
    auto changed = listener->keyboardChanged.subscribe([&] { ++changes; });
    for (int i = 0; i < 3; ++i) {
        xcb_test_fake_input(typist->xcb(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, typist->root(), 0, 0, 0);
        xcb_test_fake_input(typist->xcb(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, typist->root(), 0, 0, 0);
        typeKeys(*typist, {kShiftL, 'a'}, {'a', kShiftL});
    }
    settle(*listener);
    EXPECT_EQ(events, 0) << "presses elsewhere reached the connection";

    // The second layout (German: Z where the US layout has Y) is chosen.
    xcb_xkb_latch_lock_state(typist->xcb(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 1, 0, 0, 0);
    settle(*typist);
    ASSERT_TRUE(runEventsUntil([&] { return changes > 0; })) << "the layout group switch was not heard";
    EXPECT_NE(listener->keycodesFor('z'), usZ);
    xcb_xkb_latch_lock_state(typist->xcb(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 0, 0, 0, 0);
    settle(*typist);
    EXPECT_TRUE(runEventsUntil([&] { return listener->keycodesFor('z') == usZ; }));
}

// The toolkit's own connection asks XKB for every part of the keyboard's state, as Qt does; once
// narrowed it hears the modifiers it reads keys with, and no click anywhere on the desktop; told not
// to hear, it hears no modifier either.
TEST(X11ConnectionTest, TheToolkitsConnectionHearsModifiersButNoClicks)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto typist = openConnection(*display);
    ASSERT_TRUE(typist && typist->hasExtension(&xcb_test_id));
    xcb_connection_t* toolkit = xcb_connect(qPrintable(display->name()), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(toolkit));
    std::free(xcb_xkb_use_extension_reply(toolkit, xcb_xkb_use_extension(toolkit, 1, 0), nullptr));
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    xcb_xkb_select_events(toolkit, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff, nullptr);
    hearKeyStateOn(toolkit, true);
    const std::uint8_t xkbEvent = xcb_get_extension_data(toolkit, &xcb_xkb_id)->first_event;
    // XTEST types from a keyboard of its own: the first key it sends announces that keyboard.
    typeKeys(*typist, {kShiftL}, {kShiftL});

    // What the toolkit heard of the keyboard's state up to now: modifier and button changes.
    const auto heard = [&] {
        std::free(xcb_get_input_focus_reply(toolkit, xcb_get_input_focus(toolkit), nullptr));
        int states = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(toolkit)) {
            if ((event->response_type & 0x7f) == xkbEvent
                && reinterpret_cast<xcb_xkb_state_notify_event_t*>(event)->xkbType == XCB_XKB_STATE_NOTIFY)
                ++states;
            std::free(event);
        }
        return states;
    };
    heard();
    for (int i = 0; i < 3; ++i) {
        xcb_test_fake_input(typist->xcb(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, typist->root(), 0, 0, 0);
        xcb_test_fake_input(typist->xcb(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, typist->root(), 0, 0, 0);
    }
    settle(*typist);
    EXPECT_EQ(heard(), 0) << "clicks reached the toolkit's connection";
    typeKeys(*typist, {kShiftL}, {kShiftL});
    EXPECT_EQ(heard(), 2) << "Shift going down and up";
    hearKeyStateOn(toolkit, false);
    std::free(xcb_get_input_focus_reply(toolkit, xcb_get_input_focus(toolkit), nullptr)); // taken by the server
    typeKeys(*typist, {kShiftL}, {kShiftL});
    EXPECT_EQ(heard(), 0) << "Shift reached a connection told not to hear it";
    xcb_disconnect(toolkit);
}

} // namespace
