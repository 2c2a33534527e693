// The window switcher as a user works it in the running orvo under openbox: Alt+W, a few letters of
// the window's title, Return, and that window has the focus, and keeps it, each time of twenty.
#include "OrvoProcess.h"

#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>
#include <cstdlib>

namespace orvo::test {
namespace {

constexpr std::uint32_t kAltKey = 0xffe9;
constexpr std::uint32_t kReturnKey = 0xff0d;

using OrvoSwitcherEndToEndTest = ReturningUserTest;

xcb_window_t activeWindow(X11Connection& x)
{
    const auto words = x.property(x.root(), x.atom("_NET_ACTIVE_WINDOW"), 1).words();
    return words.empty() ? 0 : words.front();
}

// The window that has the keyboard: the focus, or the top-level window that holds it.
xcb_window_t focusedTopLevel(X11Connection& x)
{
    auto* focus = xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr);
    xcb_window_t window = focus ? focus->focus : 0;
    std::free(focus);
    return window;
}

void holdAltAndPress(X11Connection& x, std::uint32_t keysym)
{
    const auto alt = x.keycodesFor(kAltKey);
    const auto key = x.keycodesFor(keysym);
    ASSERT_FALSE(alt.empty() || key.empty());
    xcb_test_fake_input(x.xcb(), XCB_KEY_PRESS, alt.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    xcb_test_fake_input(x.xcb(), XCB_KEY_PRESS, key.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    xcb_test_fake_input(x.xcb(), XCB_KEY_RELEASE, key.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    xcb_test_fake_input(x.xcb(), XCB_KEY_RELEASE, alt.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

TEST_F(OrvoSwitcherEndToEndTest, ReturnGivesTheChosenWindowTheFocusAndItKeepsIt)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    const std::array<QString, 3> titles{QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("kilo")};
    std::vector<std::unique_ptr<TestWindowApp>> apps;
    std::array<xcb_window_t, 3> windows{};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        apps.push_back(startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("term"), QStringLiteral("Term"), QStringLiteral("--title"),
                                           titles[i]}));
        ASSERT_TRUE(apps.back()->isReady()) << apps.back()->error().toStdString();
        ASSERT_TRUE(runEventsWithin(30, [&] { return !windowsTitled(*x, titles[i]).empty(); }));
        windows[i] = windowsTitled(*x, titles[i]).front();
    }
    Orvo orvo(environment());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("Registering Carbon HotKey")) << orvo.err().toStdString();

    int shows = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const std::size_t target = std::size_t(run) % windows.size();
        // The focus starts on another window.
        ASSERT_TRUE(runEventsWithin(30, [&] { return activeWindow(*x) != windows[target]; })) << "the last run's window kept nothing else from it";
        holdAltAndPress(*x, 'w');
        ++shows;
        ASSERT_TRUE(orvo.waitForLog("[WindowHUD] show", shows)) << orvo.err().toStdString();
        ASSERT_TRUE(runEventsWithin(30, [&] { return !windowsTitled(*x, QStringLiteral("Orvo")).empty(); }));
        std::vector<std::uint32_t> keys;
        for (const QChar c : titles[target])
            keys.push_back(c.unicode());
        keys.push_back(0xff54); // Down
        keys.push_back(kReturnKey);
        typeKeys(*x, keys);
        ASSERT_TRUE(runEventsWithin(30, [&] { return activeWindow(*x) == windows[target]; }))
            << "active " << activeWindow(*x) << ", wanted " << windows[target] << "\n" << orvo.err().toStdString();
        // It stays: nothing hands the focus back a moment later.
        runEventsWithin(0.6, [] { return false; });
        EXPECT_EQ(activeWindow(*x), windows[target]) << orvo.err().toStdString();
        EXPECT_EQ(focusedTopLevel(*x), windows[target]);
        EXPECT_TRUE(windowsTitled(*x, QStringLiteral("Orvo")).empty()) << "the panel has gone";
    }
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
}

} // namespace
} // namespace orvo::test
