// The window switcher as a user works it in the running orvo under openbox: Alt+W, Down to the
// window wanted, Return, and that window has the focus and keeps it, time after time.
#include "OrvoProcess.h"

#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <xcb/xcb.h>
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <array>
#include <cstdlib>

namespace orvo::test {
namespace {

constexpr std::uint32_t kSwitcherAlt = 0xffe9;
constexpr std::uint32_t kSwitcherDown = 0xff54;
constexpr std::uint32_t kSwitcherReturn = 0xff0d;

using OrvoSwitcherEndToEndTest = ReturningUserTest;

xcb_window_t switcherActiveWindow(X11Connection& x)
{
    const auto words = x.property(x.root(), x.atom("_NET_ACTIVE_WINDOW"), 1).words();
    return words.empty() ? 0 : words.front();
}

xcb_window_t switcherInputFocus(X11Connection& x)
{
    auto* focus = xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr);
    const xcb_window_t window = focus ? focus->focus : 0;
    std::free(focus);
    return window;
}

void pressAltW(X11Connection& x)
{
    const auto alt = x.keycodesFor(kSwitcherAlt);
    const auto w = x.keycodesFor('w');
    ASSERT_FALSE(alt.empty() || w.empty());
    xcb_test_fake_input(x.xcb(), XCB_KEY_PRESS, alt.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    xcb_test_fake_input(x.xcb(), XCB_KEY_PRESS, w.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    xcb_test_fake_input(x.xcb(), XCB_KEY_RELEASE, w.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    xcb_test_fake_input(x.xcb(), XCB_KEY_RELEASE, alt.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

// Three terminals, each an application of its own, listed by name: Alpha, Bravo, Kilo. Each opening
// starts without a choice, so Down n times chooses the n-th, whichever was chosen the time before.
TEST_F(OrvoSwitcherEndToEndTest, DownAndReturnGiveTheChosenTerminalTheFocusAndItKeepsIt)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    const std::array<QString, 3> names{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Kilo")};
    std::vector<std::unique_ptr<TestWindowApp>> apps;
    std::array<xcb_window_t, 3> windows{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QString title = names[i].toLower() + QStringLiteral(": ~");
        apps.push_back(startTestWindowApp({QStringLiteral("--wm-class"), names[i].toLower(), names[i], QStringLiteral("--title"), title}));
        ASSERT_TRUE(apps.back()->isReady()) << apps.back()->error().toStdString();
        ASSERT_TRUE(runEventsWithin(30, [&] { return !windowsTitled(*x, title).empty(); }));
        windows[i] = windowsTitled(*x, title).front();
    }
    Orvo orvo(environment());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("Grabbing the global shortcut")) << orvo.err().toStdString();
    // Started without a tray, orvo shows its menu-bar panel once; the switcher is opened after it,
    // as a user would, not in the moment the panel takes the focus.
    ASSERT_TRUE(orvo.waitForLog("menu bar view loaded")) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(30, [&] {
        const auto panel = windowsTitled(*x, QStringLiteral("Orvo Menu Bar"));
        return !panel.empty() && switcherActiveWindow(*x) == panel.front();
    })) << "the menu-bar panel never had the focus\n" << orvo.err().toStdString();

    // Each run goes to another terminal than the one that has the focus.
    const std::array<std::size_t, 6> targets{0, 1, 2, 1, 0, 2};
    int shows = 0;
    for (std::size_t run = 0; run < targets.size(); ++run) {
        SCOPED_TRACE(run);
        const std::size_t target = targets[run];
        pressAltW(*x);
        ++shows;
        ASSERT_TRUE(orvo.waitForLog("[WindowHUD] first frame", shows)) << orvo.err().toStdString();
        // Shown and holding the keyboard.
        ASSERT_TRUE(runEventsWithin(30, [&] {
            const auto panel = windowsTitled(*x, QStringLiteral("Orvo"));
            return !panel.empty() && switcherActiveWindow(*x) == panel.front();
        })) << "panels " << windowsTitled(*x, QStringLiteral("Orvo")).size() << ", active " << switcherActiveWindow(*x) << "\n"
             << orvo.err().toStdString();
        std::vector<std::uint32_t> keys(target + 1, kSwitcherDown);
        keys.push_back(kSwitcherReturn);
        typeKeys(*x, keys);
        ASSERT_TRUE(runEventsWithin(30, [&] { return switcherActiveWindow(*x) == windows[target]; }))
            << "active " << switcherActiveWindow(*x) << ", wanted " << windows[target] << "\n" << orvo.err().toStdString();
        // It stays: nothing hands the focus back a moment later. Orvo looks again after that
        // moment and says so; then the focus is where it found it.
        ASSERT_TRUE(orvo.waitForLog("[WindowHUD][Switch] raise ok", qsizetype(run + 1))) << orvo.err().toStdString();
        EXPECT_EQ(switcherActiveWindow(*x), windows[target]) << orvo.err().toStdString();
        EXPECT_EQ(switcherInputFocus(*x), windows[target]);
        EXPECT_TRUE(windowsTitled(*x, QStringLiteral("Orvo")).empty()) << "the panel has gone";
    }
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
}

// A user with the layouts US and Russian, the Russian one in use: Alt+W and Alt+M still open the
// window switcher and the menu-bar panel, through the keys that give W and M in the US layout, and
// do so again once the US layout is back. Layouts are chosen as a layout switch does it and keys go
// in as raw key codes (a tool that types symbols picks the layout itself).
TEST_F(OrvoSwitcherEndToEndTest, AltWAndAltMWorkInEachLayout)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    // The physical keys, named by the US layout before the second one comes.
    const auto keyOf = [&](std::uint32_t keysym) {
        const auto codes = x->keycodesFor(keysym);
        return codes.empty() ? xcb_keycode_t(0) : codes.front();
    };
    const xcb_keycode_t alt = keyOf(kSwitcherAlt), w = keyOf('w'), m = keyOf('m'), escape = keyOf(0xff1b);
    ASSERT_TRUE(alt && w && m && escape);
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display->name(), QStringLiteral("us,ru")});
    if (!setxkbmap.waitForFinished(10000) || setxkbmap.exitStatus() != QProcess::NormalExit || setxkbmap.exitCode() != 0)
        GTEST_SKIP() << "setxkbmap could not set two layouts";
    const auto fake = [&](std::uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(x->xcb(), type, code, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
    };
    const auto roundTrip = [&] { std::free(xcb_get_input_focus_reply(x->xcb(), xcb_get_input_focus(x->xcb()), nullptr)); };
    const auto press = [&](std::vector<xcb_keycode_t> keys) {
        for (auto key : keys)
            fake(XCB_KEY_PRESS, key);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            fake(XCB_KEY_RELEASE, *it);
        roundTrip();
    };

    Orvo orvo(environment());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("Grabbing the global shortcut")) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("menu bar view loaded")) << orvo.err().toStdString();

    int round = 0;
    for (const std::uint8_t group : {1, 0}) {
        SCOPED_TRACE(int(group));
        ++round;
        xcb_xkb_latch_lock_state(x->xcb(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        roundTrip();
        press({alt, m});
        ASSERT_TRUE(orvo.waitForLog("Action dispatched for ID 2", round)) << "Alt+M\n" << orvo.err().toStdString();
        press({alt, w});
        ASSERT_TRUE(orvo.waitForLog("Action dispatched for ID 1", round)) << "Alt+W\n" << orvo.err().toStdString();
        ASSERT_TRUE(orvo.waitForLog("[WindowHUD] first frame", round)) << orvo.err().toStdString();
        // The switcher holds the keyboard while it is shown: Escape closes it before the next round.
        ASSERT_TRUE(runEventsWithin(30, [&] {
            const auto panel = windowsTitled(*x, QStringLiteral("Orvo"));
            return !panel.empty() && switcherActiveWindow(*x) == panel.front();
        })) << orvo.err().toStdString();
        press({escape});
        ASSERT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Orvo")).empty(); })) << orvo.err().toStdString();
    }
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
}

} // namespace
} // namespace orvo::test
