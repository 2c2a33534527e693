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
#include <cstdio>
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

// Sets the keyboard's layouts as a user's setting does; false when setxkbmap could not.
bool setLayouts(const QString& display, const QString& layouts)
{
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display, layouts});
    return setxkbmap.waitForFinished(10000) && setxkbmap.exitStatus() == QProcess::NormalExit && setxkbmap.exitCode() == 0;
}

void roundTrip(X11Connection& x) { std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr)); }

// Chooses a layout as a layout switch does it (the group locked).
void lockGroup(X11Connection& x, std::uint8_t group)
{
    xcb_xkb_latch_lock_state(x.xcb(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
    roundTrip(x);
}

// Presses the keys in order and releases them in reverse, as raw key codes: a tool that types
// symbols would pick the layout itself.
void pressKeys(X11Connection& x, const std::vector<xcb_keycode_t>& keys)
{
    for (auto key : keys)
        xcb_test_fake_input(x.xcb(), XCB_KEY_PRESS, key, XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        xcb_test_fake_input(x.xcb(), XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, x.root(), 0, 0, 0);
    roundTrip(x);
}

// The physical key of a symbol in the layout in use; 0 when none.
xcb_keycode_t keyOf(X11Connection& x, std::uint32_t keysym)
{
    const auto codes = x.keycodesFor(keysym);
    return codes.empty() ? xcb_keycode_t(0) : codes.front();
}

// Whether the panel titled so is shown and has the focus (the switcher then holds the keyboard).
bool isShownAndActive(X11Connection& x, const QString& title)
{
    const auto panel = windowsTitled(x, title);
    return !panel.empty() && switcherActiveWindow(x) == panel.front();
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
    const xcb_keycode_t alt = keyOf(*x, kSwitcherAlt), w = keyOf(*x, 'w'), m = keyOf(*x, 'm'), escape = keyOf(*x, 0xff1b);
    ASSERT_TRUE(alt && w && m && escape);
    if (!setLayouts(display->name(), QStringLiteral("us,ru")))
        GTEST_SKIP() << "setxkbmap could not set two layouts";

    Orvo orvo(environment());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("Grabbing the global shortcut")) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("menu bar view loaded")) << orvo.err().toStdString();

    int round = 0;
    for (const std::uint8_t group : {1, 0}) {
        SCOPED_TRACE(int(group));
        ++round;
        lockGroup(*x, group);
        pressKeys(*x, {alt, m});
        ASSERT_TRUE(orvo.waitForLog("Action dispatched for ID 2", round)) << "Alt+M\n" << orvo.err().toStdString();
        pressKeys(*x, {alt, w});
        ASSERT_TRUE(orvo.waitForLog("Action dispatched for ID 1", round)) << "Alt+W\n" << orvo.err().toStdString();
        ASSERT_TRUE(orvo.waitForLog("[WindowHUD] first frame", round)) << orvo.err().toStdString();
        // The switcher holds the keyboard while it is shown: Escape closes it before the next round.
        ASSERT_TRUE(runEventsWithin(30, [&] { return isShownAndActive(*x, QStringLiteral("Orvo")); })) << orvo.err().toStdString();
        pressKeys(*x, {escape});
        ASSERT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Orvo")).empty(); })) << orvo.err().toStdString();
    }
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
}

// The trial of a user with the layouts US and Russian who records the switcher's shortcut while
// Russian is in use: Alt and the key of K in Settings → Advanced store Alt+K, as they do in US.
// With the settings window still open, that shortcut opens the switcher and, pressed again while
// the switcher holds the keyboard, closes it, in Russian and then in US; Alt+M opens and closes the
// menu-bar panel in both.
TEST_F(OrvoSwitcherEndToEndTest, AShortcutRecordedInRussianOpensAndClosesTheSwitcherInEachLayout)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    storeSettings([](UserSettings& settings) {
        settings.advancedMode = true;
        settings.enableExternalControl = true;
    });
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    const xcb_keycode_t alt = keyOf(*x, kSwitcherAlt), k = keyOf(*x, 'k'), m = keyOf(*x, 'm'), tab = keyOf(*x, 0xff09),
                        space = keyOf(*x, ' '), escape = keyOf(*x, 0xff1b);
    ASSERT_TRUE(alt && k && m && tab && space && escape);
    if (!setLayouts(display->name(), QStringLiteral("us,ru")))
        GTEST_SKIP() << "setxkbmap could not set two layouts";

    // Where the settings window's keyboard focus is, and where that item is drawn, in the log.
    auto values = environment();
    values.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.brumix.Orvo.UI.debug=true"));
    Orvo orvo(values);
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("Grabbing the global shortcut Alt+W")) << orvo.err().toStdString();
    // Started without a tray, orvo shows its menu-bar panel once: it goes first.
    ASSERT_TRUE(runEventsWithin(30, [&] { return isShownAndActive(*x, QStringLiteral("Orvo Menu Bar")); })) << orvo.err().toStdString();
    pressKeys(*x, {escape});
    ASSERT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Orvo Menu Bar")).empty(); }))
        << orvo.err().toStdString();

    Orvo request(values, {QStringLiteral("orvo://ui/settings?tab=advanced")});
    EXPECT_EQ(request.waitForExit(), 0) << request.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("settings window shown: advanced")) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(30, [&] { return isShownAndActive(*x, QStringLiteral("Settings")); })) << orvo.err().toStdString();
    lockGroup(*x, 1);

    // Tab leads to the switcher's recorder (the first with an edit button); Space starts it.
    const QByteArray focusLine = "settings window focus: ";
    const auto focusedItem = [&] {
        const QByteArray& log = orvo.err();
        const qsizetype at = log.lastIndexOf(focusLine);
        return at < 0 ? QByteArray() : log.mid(at + focusLine.size(), log.indexOf('\n', at) - at - focusLine.size());
    };
    for (int tabs = 0; !focusedItem().startsWith("editButton "); ++tabs) {
        ASSERT_LT(tabs, 80) << "no edit button in the tab order\n" << orvo.err().toStdString();
        const qsizetype moves = orvo.err().count(focusLine);
        pressKeys(*x, {tab});
        ASSERT_TRUE(orvo.waitForLog(focusLine, moves + 1)) << orvo.err().toStdString();
    }
    pressKeys(*x, {space});
    ASSERT_TRUE(orvo.waitForLog("settings window focus: captureBox ")) << orvo.err().toStdString();
    pressKeys(*x, {alt, k});
    ASSERT_TRUE(orvo.waitForLog("[Recording] Key Down: 40, Flags: 524288")) << orvo.err().toStdString();

    // The confirm button is drawn right of the capture box.
    int boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0;
    ASSERT_EQ(std::sscanf(focusedItem().constData(), "captureBox at %d,%d %dx%d", &boxX, &boxY, &boxWidth, &boxHeight), 4) << focusedItem().toStdString();
    const xcb_window_t settingsWindow = windowsTitled(*x, QStringLiteral("Settings")).front();
    auto* origin = xcb_translate_coordinates_reply(x->xcb(), xcb_translate_coordinates(x->xcb(), settingsWindow, x->root(), 0, 0), nullptr);
    ASSERT_TRUE(origin);
    const int clickX = origin->dst_x + boxX + boxWidth + 8 + 8, clickY = origin->dst_y + boxY + boxHeight / 2;
    std::free(origin);
    xcb_test_fake_input(x->xcb(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x->root(), std::int16_t(clickX), std::int16_t(clickY), 0);
    xcb_test_fake_input(x->xcb(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
    xcb_test_fake_input(x->xcb(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
    roundTrip(*x);
    ASSERT_TRUE(orvo.waitForLog("Grabbing the global shortcut Alt+K: KeyCode=40, ModifierFlags=524288")) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(30, [&] {
        const auto stored = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()));
        return stored && stored->windowHUDKeyCode.get() == std::uint16_t(40) && stored->windowHUDModifiers.get() == std::uint64_t(0x80000);
    })) << "Alt+K was not stored";

    int shows = 0;
    for (const std::uint8_t group : {1, 0}) {
        SCOPED_TRACE(int(group));
        lockGroup(*x, group);
        pressKeys(*x, {alt, k});
        ASSERT_TRUE(orvo.waitForLog("[WindowHUD] first frame", ++shows)) << orvo.err().toStdString();
        ASSERT_TRUE(runEventsWithin(30, [&] { return isShownAndActive(*x, QStringLiteral("Orvo")); })) << orvo.err().toStdString();
        pressKeys(*x, {alt, k});
        ASSERT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Orvo")).empty(); }))
            << "Alt+K pressed again left the switcher open\n" << orvo.err().toStdString();

        pressKeys(*x, {alt, m});
        ASSERT_TRUE(runEventsWithin(30, [&] { return !windowsTitled(*x, QStringLiteral("Orvo Menu Bar")).empty(); })) << orvo.err().toStdString();
        pressKeys(*x, {alt, m});
        ASSERT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Orvo Menu Bar")).empty(); }))
            << "Alt+M pressed again left the panel open\n" << orvo.err().toStdString();
    }
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
}

} // namespace
} // namespace orvo::test
