// The popover as the desktop's own pop-up menus behave, on the window managers and panels users
// have: a press anywhere outside closes it and still reaches what it was pressed on; it stays over
// what maps over it, or closes; it follows the screen's work area; and its first open waits for the
// tray's item and opens at the panel's tray end. The user's presses are played through XTEST.
#include "appcore/AppState.h"
#include "menubar/MenuBarContentWindow.h"
#include "menubar/MenuBarController.h"
#include "menubar/SystemTrayIcon.h"
#include "platform/UserDefaults.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11PopupWatch.h"
#include "menubar/shell/ShellDisplay.h"
#include "support/XDisplay.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickView>
#include <QScreen>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

namespace orvo::test {
namespace {

using WindowManager = PrivateXDisplay::WindowManager;

// Another client of the display: the user's pointer, and windows of other applications.
class Desktop {
public:
    Desktop() : x_(X11Connection::open(qEnvironmentVariable("DISPLAY")))
    {
        if (x_)
            events_ = x_->subscribe([this](const xcb_generic_event_t& event) {
                if ((event.response_type & 0x7f) == XCB_BUTTON_PRESS)
                    ++presses_[reinterpret_cast<const xcb_button_press_event_t&>(event).event];
                if ((event.response_type & 0x7f) == XCB_KEY_PRESS)
                    ++keys_[reinterpret_cast<const xcb_key_press_event_t&>(event).event];
                if ((event.response_type & 0x7f) == XCB_CONFIGURE_NOTIFY)
                    ++configures_[reinterpret_cast<const xcb_configure_notify_event_t&>(event).window];
            });
    }
    bool isValid() const { return x_ && !x_->hasError(); }

    // A press and release of the left button there, handled by the server when this returns.
    void click(QPoint at)
    {
        moveTo(at);
        xcb_test_fake_input(x_->xcb(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, x_->root(), 0, 0, 0);
        xcb_test_fake_input(x_->xcb(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, x_->root(), 0, 0, 0);
        sync();
    }
    // A press and release of the key, handled by the server when this returns.
    void type(std::uint32_t keysym)
    {
        const auto codes = x_->keycodesFor(keysym);
        if (codes.empty())
            return;
        xcb_test_fake_input(x_->xcb(), XCB_KEY_PRESS, codes.front(), XCB_CURRENT_TIME, x_->root(), 0, 0, 0);
        xcb_test_fake_input(x_->xcb(), XCB_KEY_RELEASE, codes.front(), XCB_CURRENT_TIME, x_->root(), 0, 0, 0);
        sync();
    }
    void moveTo(QPoint at)
    {
        xcb_test_fake_input(x_->xcb(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->root(), std::int16_t(at.x()), std::int16_t(at.y()), 0);
        sync();
    }
    xcb_window_t focus()
    {
        auto* reply = xcb_get_input_focus_reply(x_->xcb(), xcb_get_input_focus(x_->xcb()), nullptr);
        const xcb_window_t focused = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focused;
    }
    // A window of another application; override-redirect ones need no window manager and stack
    // where they are mapped, on top.
    xcb_window_t window(QRect at, bool overrideRedirect)
    {
        const xcb_window_t window = xcb_generate_id(x_->xcb());
        const std::uint32_t values[] = {x_->screen().white_pixel, overrideRedirect ? 1u : 0u,
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(x_->xcb(), XCB_COPY_FROM_PARENT, window, x_->root(), std::int16_t(at.x()), std::int16_t(at.y()),
                          std::uint16_t(at.width()), std::uint16_t(at.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, x_->screen().root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        // Placed where asked, as the user placed it (WM_NORMAL_HINTS: USPosition and USSize).
        std::uint32_t hints[18] = {1 | 2, std::uint32_t(at.x()), std::uint32_t(at.y()), std::uint32_t(at.width()), std::uint32_t(at.height())};
        xcb_change_property(x_->xcb(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(x_->xcb(), window);
        sync();
        return window;
    }
    // The middle of the window as it is on screen (inside whatever frame its window manager gave it).
    QPoint centreOf(xcb_window_t window)
    {
        auto* geometry = xcb_get_geometry_reply(x_->xcb(), xcb_get_geometry(x_->xcb(), window), nullptr);
        QPoint centre;
        if (geometry) {
            auto* at = xcb_translate_coordinates_reply(
                x_->xcb(), xcb_translate_coordinates(x_->xcb(), window, x_->root(), std::int16_t(geometry->width / 2), std::int16_t(geometry->height / 2)),
                nullptr);
            if (at)
                centre = QPoint(at->dst_x, at->dst_y);
            std::free(at);
        }
        std::free(geometry);
        return centre;
    }
    bool isViewable(xcb_window_t window)
    {
        auto* attributes = xcb_get_window_attributes_reply(x_->xcb(), xcb_get_window_attributes(x_->xcb(), window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }
    void raise(xcb_window_t window)
    {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x_->xcb(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }
    void destroy(xcb_window_t window)
    {
        xcb_destroy_window(x_->xcb(), window);
        sync();
    }
    // Whether `upper` stands above `lower` among the root's children.
    bool isAbove(xcb_window_t upper, xcb_window_t lower)
    {
        auto* tree = xcb_query_tree_reply(x_->xcb(), xcb_query_tree(x_->xcb(), x_->root()), nullptr);
        if (!tree)
            return false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        const auto upperAt = std::find(children, children + count, upper) - children;
        const auto lowerAt = std::find(children, children + count, lower) - children;
        std::free(tree);
        return upperAt < count && lowerAt < count && upperAt > lowerAt;
    }
    // Asks its window manager to show the window full screen, as the application does itself.
    void makeFullScreen(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = x_->atom("_NET_WM_STATE");
        event.data.data32[0] = 1; // add
        event.data.data32[1] = x_->atom("_NET_WM_STATE_FULLSCREEN");
        event.data.data32[3] = 1; // from an application
        xcb_send_event(x_->xcb(), 0, x_->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        sync();
    }
    // Presses the window got, as the event loop reads them.
    int pressesOn(xcb_window_t window) { return presses_[window]; }
    // Keys typed in it, as the event loop reads them.
    int keysOn(xcb_window_t window) { return keys_[window]; }
    // Waits until the window manager has read all that was sent before: it answers a request to
    // resize a window it manages in its turn, and the window hears of its new size.
    bool windowManagerCaughtUp(xcb_window_t managed)
    {
        auto* geometry = xcb_get_geometry_reply(x_->xcb(), xcb_get_geometry(x_->xcb(), managed), nullptr);
        if (!geometry)
            return false;
        const std::uint32_t width = geometry->width % 2 ? geometry->width - 1u : geometry->width + 1u;
        std::free(geometry);
        const int before = configures_[managed];
        xcb_configure_window(x_->xcb(), managed, XCB_CONFIG_WINDOW_WIDTH, &width);
        sync();
        return runEventsWithin(15, [&] { return configures_[managed] > before; });
    }
    xcb_window_t root() const { return x_->root(); }

private:
    void sync()
    {
        std::free(xcb_get_input_focus_reply(x_->xcb(), xcb_get_input_focus(x_->xcb()), nullptr));
        x_->postProcessEvents();
    }

    std::shared_ptr<X11Connection> x_;
    Subscription events_;
    std::map<xcb_window_t, int> presses_;
    std::map<xcb_window_t, int> keys_;
    std::map<xcb_window_t, int> configures_;
};

// Tells of the mouse presses a window gets.
class PressProbe final : public QObject {
public:
    explicit PressProbe(QWindow* window) { window->installEventFilter(this); }
    bool pressed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        pressed = pressed || event->type() == QEvent::MouseButtonPress;
        return QObject::eventFilter(watched, event);
    }
};

class PopoverEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!shellDisplayReady)
            GTEST_SKIP() << "no private display: " << shellDisplayProblem.toStdString();
        ASSERT_TRUE(desktop.isValid());
        AppState::shared().createServices(std::make_shared<UserDefaults>());
    }
    void TearDown() override { popover.reset(); }

    // Shown at `at`, with the keyboard focus as the server has it.
    void open(QPoint at)
    {
        if (!popover)
            popover = std::make_unique<MenuBarContentWindow>(AppState::shared(), MenuBarWindow::Kind::popover);
        popover->show([at](QSize) { return at; });
        ASSERT_TRUE(runEventsWithin(15, [&] { return desktop.focus() == xcb_window_t(popover->view()->winId()); }))
            << "the popover takes the focus";
    }
    xcb_window_t popoverWindow() const { return xcb_window_t(popover->view()->winId()); }
    bool closes() { return runEventsWithin(15, [&] { return !popover->isShown(); }); }

    Desktop desktop;
    std::unique_ptr<MenuBarContentWindow> popover;
};

struct DesktopCase {
    const char* name;
    WindowManager manager;
    // tint2 as its panel; fluxbox brings its own toolbar.
    bool tint2;
};

class PopoverDesktopsEndToEndTest : public PopoverEndToEndTest, public ::testing::WithParamInterface<DesktopCase> {
protected:
    // The desktop of the case, with its panel: false (and the test skipped or failed) when it does
    // not come up.
    bool startDesktop()
    {
        const DesktopCase& c = GetParam();
        if (!PrivateXDisplay::isInstalled(c.manager) || (c.tint2 && QStandardPaths::findExecutable(QStringLiteral("tint2")).isEmpty())) {
            skipped = true;
            return false;
        }
        shellDisplay->stopWindowManager();
        EXPECT_TRUE(shellDisplay->startWindowManager(c.manager, true)) << shellDisplay->error().toStdString();
        if (c.tint2) {
            EXPECT_TRUE(shellDisplay->startPanel()) << shellDisplay->error().toStdString();
        }
        EXPECT_TRUE(runEventsWithin(15, [&] { return !(panel = shellDisplay->panelArea()).isEmpty(); })) << "the panel keeps its room";
        return !panel.isEmpty();
    }
    // A new window of another application there, which its window manager shows with the keyboard,
    // pressed once as the user does before typing (that press reaches it).
    xcb_window_t typingWindow(QRect at)
    {
        const xcb_window_t window = desktop.window(at, false);
        // Waited for: the focus a new window gets does not come later, over the popover.
        EXPECT_TRUE(runEventsWithin(15, [&] { return desktop.isViewable(window) && desktop.focus() == window; }))
            << "the window manager shows it with the focus";
        const int before = desktop.pressesOn(window);
        desktop.click(desktop.centreOf(window));
        EXPECT_TRUE(runEventsWithin(15, [&] { return desktop.pressesOn(window) > before && desktop.focus() == window; }))
            << "a press on it reaches it, which keeps the focus";
        // Done with that press (xfwm4 gives the focus once more after it): a popover opened now
        // comes after it, as one opened from the tray does.
        EXPECT_TRUE(desktop.windowManagerCaughtUp(window)) << "the window manager answers";
        return window;
    }
    // The user types in a new window at `typingAt` again: after a press elsewhere, some window
    // managers give the window that had the keyboard none for a press on it.
    void typeAnew()
    {
        desktop.destroy(typing);
        typing = typingWindow(typingAt);
    }
    // The keys typed now reach that window.
    void expectKeysReach(xcb_window_t window)
    {
        EXPECT_TRUE(runEventsWithin(15, [&] { return desktop.focus() == window; }))
            << "the keyboard is on " << desktop.focus() << ", not on " << window;
        const int before = desktop.keysOn(window);
        desktop.type('k');
        EXPECT_TRUE(runEventsWithin(15, [&] { return desktop.keysOn(window) == before + 1; })) << "a key typed reaches it";
    }
    // A press at `at` while the user types in `typing`, first with no popover and then with one
    // open over it: the press closes it, and the keyboard ends where the window manager put it
    // without it.
    void expectKeyboardAsWithoutIt(QPoint at, const char* what)
    {
        SCOPED_TRACE(what);
        desktop.click(at);
        ASSERT_TRUE(desktop.windowManagerCaughtUp(other)) << "the window manager answers";
        const xcb_window_t focus = desktop.focus();
        const bool keptByTyping = focus == typing;
        typeAnew();
        // The window typed in is a new one, in the same place.
        const xcb_window_t withoutPopover = keptByTyping ? typing : focus;

        open(QPoint(200, 120));
        desktop.click(at);
        EXPECT_TRUE(closes()) << "the press closes it";
        ASSERT_TRUE(desktop.windowManagerCaughtUp(other)) << "the window manager answers";
        EXPECT_TRUE(runEventsWithin(15, [&] { return desktop.focus() == withoutPopover; }))
            << "the keyboard is on " << desktop.focus() << ", not on " << withoutPopover << " where the window manager puts it"
            << " (the root is " << desktop.root() << ")";
        if (withoutPopover == typing || withoutPopover == other)
            expectKeysReach(withoutPopover);
        typeAnew();
    }

    QRect panel;
    bool skipped = false;
    const QRect typingAt{700, 100, 300, 150};
    xcb_window_t other = XCB_NONE;
    xcb_window_t typing = XCB_NONE;
};

// The press moves no focus on the desktop or a panel under most window managers, so a popover
// that closed only with its focus stayed open there; a press on another window closes it and still
// reaches that window; a press on the popover itself leaves it open. The keyboard goes where the
// window manager puts it without the popover, never to the root in its place: the next keys would
// go to whatever window the pointer rests on.
TEST_P(PopoverDesktopsEndToEndTest, APressOnTheDesktopOrThePanelClosesItAndOneOnAWindowReachesIt)
{
    const DesktopCase& c = GetParam();
    if (!startDesktop() && skipped)
        GTEST_SKIP() << c.name << " or its panel is not installed (scripts/setup installs it)";
    ASSERT_FALSE(panel.isEmpty());
    other = typingWindow(QRect(700, 450, 300, 150));
    // The user types in the last window opened; the popover opens over it.
    typing = typingWindow(typingAt);

    expectKeyboardAsWithoutIt(QPoint(900, 380), "a press on the desktop");
    expectKeyboardAsWithoutIt(QPoint(panel.left() + panel.width() * 45 / 100, panel.center().y()), "a press on an empty spot of the panel");
    expectKeyboardAsWithoutIt(desktop.centreOf(typing), "a press on the window typed in");

    open(QPoint(200, 120));
    PressProbe probe(popover->view());
    desktop.click(QPoint(220, 140));
    ASSERT_TRUE(runEventsWithin(15, [&] { return probe.pressed; }));
    runEventsUntilIdle();
    EXPECT_TRUE(popover->isShown()) << "a press on the popover itself leaves it open";
    // Closed by the program (Escape, the tray icon, a menu entry): the keyboard goes back.
    popover->close();
    expectKeysReach(typing);

    open(QPoint(200, 120));
    const int before = desktop.pressesOn(other);
    desktop.click(desktop.centreOf(other));
    EXPECT_TRUE(closes()) << "a press on another window closes it";
    EXPECT_TRUE(runEventsWithin(15, [&] { return desktop.pressesOn(other) > before; })) << "and still reaches that window";
    EXPECT_TRUE(runEventsWithin(15, [&] { return desktop.focus() == other; })) << "which takes the focus as ever";
    runEventsUntilIdle();
    expectKeysReach(other);
    desktop.destroy(typing);
    desktop.destroy(other);
}

// Some window managers stack a window that goes full screen below windows past the manager: the
// popover closes all the same, and the keys go to the window the user sees.
TEST_P(PopoverDesktopsEndToEndTest, AWindowGoingFullScreenOverItClosesItAndGetsTheKeys)
{
    if (!startDesktop() && skipped)
        GTEST_SKIP() << GetParam().name << " or its panel is not installed (scripts/setup installs it)";
    ASSERT_FALSE(panel.isEmpty());
    const xcb_window_t window = typingWindow(QRect(500, 100, 300, 150));
    open(QPoint(200, 120));
    desktop.makeFullScreen(window);
    EXPECT_TRUE(closes()) << "a window that goes full screen over it closes it";
    for (int key = 0; key < 3; ++key)
        expectKeysReach(window);
    desktop.destroy(window);
}

INSTANTIATE_TEST_SUITE_P(Desktops, PopoverDesktopsEndToEndTest,
                         ::testing::Values(DesktopCase{"openbox", WindowManager::openbox, true}, DesktopCase{"xfwm4", WindowManager::xfwm4, true},
                                           DesktopCase{"fluxbox", WindowManager::fluxbox, false}),
                         [](const ::testing::TestParamInfo<DesktopCase>& info) { return std::string(info.param.name); });

// A panel's tool tip or a notification maps over the popover: the popover goes back on top of it.
// A window that keeps coming back over it, or one that covers it whole (a full-screen window, a
// screen locker), is not fought: the popover closes and no longer takes the keys the user cannot
// see it take.
TEST_F(PopoverEndToEndTest, ItStaysOverWhatMapsOverItAndClosesForWhatCoversItOrKeepsComingBack)
{
    const QPoint at(200, 120);
    open(at);
    const xcb_window_t tip = desktop.window(QRect(at + QPoint(120, 10), QSize(160, 30)), true);
    EXPECT_TRUE(runEventsWithin(15, [&] { return desktop.isAbove(popoverWindow(), tip); })) << "back over the tool tip";
    EXPECT_TRUE(popover->isShown());
    // Mapped again (the pointer rests on the icon once more): no fight, just over it again.
    desktop.destroy(tip);
    for (int shown = 0; shown < x11panel::PopupWatch::kMostRaisesOverOne + 1; ++shown) {
        const xcb_window_t again = desktop.window(QRect(at + QPoint(120, 10), QSize(160, 30)), true);
        ASSERT_TRUE(runEventsWithin(15, [&] { return desktop.isAbove(popoverWindow(), again); }));
        ASSERT_TRUE(popover->isShown());
        desktop.destroy(again);
    }

    const xcb_window_t pushy = desktop.window(QRect(at + QPoint(40, 40), QSize(100, 100)), true);
    int raised = 0;
    while (popover->isShown() && raised <= x11panel::PopupWatch::kMostRaisesOverOne + 1) {
        ASSERT_TRUE(runEventsWithin(15, [&] { return desktop.isAbove(popoverWindow(), pushy) || !popover->isShown(); }));
        if (popover->isShown()) {
            desktop.raise(pushy);
            ++raised;
        }
    }
    EXPECT_TRUE(closes()) << "a window that keeps raising itself over it wins";
    EXPECT_EQ(raised, x11panel::PopupWatch::kMostRaisesOverOne);
    desktop.destroy(pushy);

    open(at);
    const xcb_window_t locker = desktop.window(QRect(0, 0, 1280, 800), true);
    EXPECT_TRUE(closes()) << "a full-screen window over it closes it";
    EXPECT_NE(desktop.focus(), popoverWindow());
    desktop.destroy(locker);
}

// The work area changes under the open popover (a panel starts): its owner places it again, in
// the new area; placed where no screen holds it, it closes rather than stay out of sight with the
// keys.
TEST_F(PopoverEndToEndTest, ItFollowsTheScreensWorkAreaAndClosesWhereNoScreenHoldsIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tint2")).isEmpty())
        GTEST_SKIP() << "tint2 is not installed (scripts/setup installs it)";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect before = screen->availableGeometry();
    bool nowhere = false;
    popover = std::make_unique<MenuBarContentWindow>(AppState::shared(), MenuBarWindow::Kind::popover);
    // At the bottom right of the work area, as under an icon in a bottom panel.
    popover->show([&](QSize size) {
        const QRect area = screen->availableGeometry();
        return nowhere ? QPoint(area.right() - 20, area.top()) : QPoint(area.right() + 1 - size.width(), area.bottom() + 1 - size.height());
    });
    ASSERT_TRUE(runEventsWithin(15, [&] { return desktop.focus() == popoverWindow(); }));
    ASSERT_TRUE(shellDisplay->startPanel()) << shellDisplay->error().toStdString();
    ASSERT_TRUE(runEventsWithin(15, [&] { return screen->availableGeometry() != before; })) << "Qt hears of the new work area";
    EXPECT_TRUE(runEventsWithin(15, [&] { return screen->availableGeometry().contains(popover->view()->geometry()); }))
        << "moved up, clear of the panel";
    EXPECT_TRUE(popover->isShown());

    nowhere = true;
    shellDisplay->stopPanel();
    EXPECT_TRUE(closes()) << "placed where no screen holds it whole, it closes";
    EXPECT_NE(desktop.focus(), popoverWindow());
}

// At start-up the popover opens by itself before the panel's status area has taken the item and
// while the pointer rests anywhere: it waits for the item and opens at the panel's tray end, where
// the icon is, not at the pointer. A press on the panel closes it, and the click the panel then
// reports as the item's activation does not open it again.
TEST_F(PopoverEndToEndTest, TheFirstOpenWaitsForTheTrayItemAndOpensAtThePanelsTrayEnd)
{
    if (!shellWatcher)
        GTEST_SKIP() << "no status-area watcher was started (run this test by its own name)";
    if (QStandardPaths::findExecutable(QStringLiteral("tint2")).isEmpty())
        GTEST_SKIP() << "tint2 is not installed (scripts/setup installs it)";
    ASSERT_TRUE(shellDisplay->startPanel()) << shellDisplay->error().toStdString();
    QRect panel;
    ASSERT_TRUE(runEventsWithin(15, [&] { return !(panel = shellDisplay->panelArea()).isEmpty(); }));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(runEventsWithin(15, [&] { return screen->availableGeometry().bottom() < panel.top(); }));
    desktop.moveTo(screen->geometry().center());

    QByteArray watcherOut;
    const auto registeredItem = [&] {
        shellWatcher->waitForReadyRead(20);
        watcherOut += shellWatcher->readAllStandardOutput();
        const int at = watcherOut.indexOf("item ");
        return at >= 0 && watcherOut.indexOf('\n', at) > at;
    };
    MenuBarController controller(AppState::shared(),
                                 MenuBarController::Platform{[] { return std::make_unique<SystemTrayIcon>(); }, nullptr, {},
                                                             [](MenuBarWindow::Kind kind) -> std::unique_ptr<MenuBarWindow> {
                                                                 return std::make_unique<MenuBarContentWindow>(AppState::shared(), kind);
                                                             },
                                                             {}});
    controller.setupMenuBar();
    controller.togglePopover(); // as the start-up does
    ASSERT_TRUE(runEventsWithin(15, [&] { return controller.isPopoverShown(); })) << "it opens once the item is taken";
    EXPECT_TRUE(registeredItem());
    const QRect shown(controller.popover()->position(), controller.popover()->currentSize());
    const QRect area = screen->availableGeometry();
    EXPECT_EQ(shown.bottom(), area.bottom()) << "right above the panel";
    EXPECT_GT(shown.right(), area.right() - 60) << "at its tray end, not at the pointer in the middle";

    const QString item = QString::fromUtf8(watcherOut.mid(watcherOut.indexOf("item ") + 5).split('\n').value(0));
    const auto activate = [&] {
        auto call = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                                                   QStringLiteral("Activate"));
        call << 0 << 0;
        QDBusConnection::sessionBus().asyncCall(call);
    };
    const QPoint icon(panel.right() - 10, panel.center().y());
    bool activated = false;
    auto seen = controller.trayIcon()->activated.subscribe([&] { activated = true; });
    desktop.click(icon);
    ASSERT_TRUE(runEventsWithin(15, [&] { return !controller.isPopoverShown(); })) << "the press on the panel closes it";
    activate(); // the panel reports the same click
    ASSERT_TRUE(runEventsWithin(15, [&] { return activated; }));
    runEventsUntilIdle();
    EXPECT_FALSE(controller.isPopoverShown()) << "that click opens nothing";
    desktop.moveTo(icon - QPoint(30, 0));
    activate(); // the next click, on the icon beside
    EXPECT_TRUE(runEventsWithin(15, [&] { return controller.isPopoverShown(); }));
}

} // namespace
} // namespace orvo::test
