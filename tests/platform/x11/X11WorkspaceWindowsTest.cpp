#include "platform/x11/X11Workspace.h"
#include "platform/x11/EwmhReader.h"
#include "platform/x11/X11WindowServer.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <unistd.h>

using namespace orvo;
using namespace orvo::test;
using WindowKind = WorkspaceWindow::Kind;

namespace {

std::optional<WorkspaceWindow> windowOf(Workspace& workspace, pid_t pid)
{
    for (const WorkspaceWindow& w : workspace.windows())
        if (w.pid == pid)
            return w;
    return std::nullopt;
}

// A client message to the window manager about a window, as a pager sends it.
void askWindowManager(X11Connection& connection, xcb_window_t window, const char* type, std::array<std::uint32_t, 4> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = connection.atom(type);
    for (std::size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(connection.xcb(), 0, connection.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection.xcb());
}

// Asks the window manager to add or remove a _NET_WM_STATE, as a pager would.
void changeState(X11Connection& connection, xcb_window_t window, bool add, const char* state)
{
    askWindowManager(connection, window, "_NET_WM_STATE", {add ? 1u : 0u, connection.atom(state), 0, 2});
}

TEST(X11WorkspaceWindowsTest, StatesTypesGeometryAndSpacesFollowTheWindowManager)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    LinuxProcessTable table;
    DesktopEntryIndex index(QStringList{});
    auto workspace = X11Workspace::open({display->name(), &index, &table, [](pid_t) { return std::optional<QString>(QStringLiteral("test")); }});
    ASSERT_TRUE(workspace);
    int windowChanges = 0;
    int spaceChanges = 0;
    Subscription windowsChanged = workspace->didChangeWindows.subscribe([&] { ++windowChanges; });
    Subscription spaceChanged = workspace->activeSpaceDidChange.subscribe([&] { ++spaceChanges; });

    auto full = startTestWindowApp({QStringLiteral("--fullscreen")});
    auto dialog = startTestWindowApp({QStringLiteral("--type"), QStringLiteral("dialog")});
    auto utility = startTestWindowApp({QStringLiteral("--type"), QStringLiteral("utility")});
    ASSERT_TRUE(full->isReady() && dialog->isReady() && utility->isReady()) << full->error().toStdString();
    ASSERT_TRUE(runEventsUntil([&] {
        const auto w = windowOf(*workspace, full->pid());
        return w && w->fullScreen && w->geometry == QRect(0, 0, 1280, 800) && windowOf(*workspace, dialog->pid())
            && windowOf(*workspace, utility->pid());
    }));
    const WorkspaceWindow fullWindow = *windowOf(*workspace, full->pid());
    EXPECT_EQ(fullWindow.kind, WindowKind::normal);
    EXPECT_FALSE(fullWindow.hidden);
    EXPECT_EQ(fullWindow.geometry, QRect(0, 0, 1280, 800));
    EXPECT_EQ(fullWindow.space, 1u);
    EXPECT_EQ(workspace->currentSpace(), 1u);
    EXPECT_EQ(windowOf(*workspace, dialog->pid())->kind, WindowKind::dialog);
    EXPECT_FALSE(windowOf(*workspace, dialog->pid())->fullScreen);
    EXPECT_EQ(windowOf(*workspace, utility->pid())->kind, WindowKind::other);
    EXPECT_EQ(windowOf(*workspace, dialog->pid())->geometry.size(), QSize(200, 120));
    // The window server, reading afresh, describes every window as the workspace lists it.
    EXPECT_TRUE(runEventsUntil([&] {
        const auto server = X11WindowServer::open(X11Connection::open(display->name()));
        return server && server->windows() == workspace->windows();
    }));

    // Each change arrives as an event: the list read inside the callback already shows it.
    auto connection = X11Connection::forDisplay(display->name());
    ASSERT_TRUE(connection);
    std::optional<WorkspaceWindow> seen;
    Subscription reader = workspace->didChangeWindows.subscribe([&] { seen = windowOf(*workspace, full->pid()); });
    changeState(*connection, fullWindow.id, false, "_NET_WM_STATE_FULLSCREEN");
    ASSERT_TRUE(runEventsUntil([&] { return seen && !seen->fullScreen && seen->geometry.width() < 1280; }));

    auto app = workspace->runningApplication(dialog->pid());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->hide());
    ASSERT_TRUE(runEventsUntil([&] { return windowOf(*workspace, dialog->pid())->hidden; }));

    ASSERT_TRUE(workspace->switchToSpace(2));
    ASSERT_TRUE(runEventsUntil([&] { return spaceChanges > 0 && workspace->currentSpace() == 2u; }));
    EXPECT_GT(windowChanges, 0);
    EXPECT_FALSE(workspace->switchToSpace(0));

    // The names a pager gives the desktops, read back in desktop order (the window manager may add
    // its own for desktops left without one).
    const QByteArray names = QByteArray("Mail\0Web\0\xce\xa9 Code\0", 17);
    xcb_change_property(connection->xcb(), XCB_PROP_MODE_REPLACE, connection->root(), connection->atom("_NET_DESKTOP_NAMES"),
                        connection->atom("UTF8_STRING"), 8, std::uint32_t(names.size()), names.constData());
    xcb_flush(connection->xcb());
    ASSERT_TRUE(runEventsUntil([&] {
        const auto read = workspace->spaceNames();
        return read.size() >= 3 && read[0] == QStringLiteral("Mail") && read[1] == QStringLiteral("Web")
            && read[2] == QStringLiteral("\u03A9 Code");
    }));
}

// Some window managers write the same stacking list again at every click: that is no change, and
// announcing one would wake the program at each click on the desktop.
TEST(X11WorkspaceWindowsTest, TheSameWindowListWrittenAgainAnnouncesNothing)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    LinuxProcessTable table;
    DesktopEntryIndex index(QStringList{});
    auto workspace = X11Workspace::open({display->name(), &index, &table, [](pid_t) { return std::optional<QString>(QStringLiteral("test")); }});
    ASSERT_TRUE(workspace);
    auto app = startTestWindowApp({QStringLiteral("--title"), QStringLiteral("listed")});
    ASSERT_TRUE(app->isReady()) << app->error().toStdString();
    ASSERT_TRUE(runEventsUntil([&] {
        const auto running = workspace->runningApplication(app->pid());
        return running && running->isActive() && windowOf(*workspace, app->pid());
    }));
    int windowChanges = 0;
    int spaceChanges = 0;
    Subscription windowsChanged = workspace->didChangeWindows.subscribe([&] { ++windowChanges; });
    Subscription spaceChanged = workspace->activeSpaceDidChange.subscribe([&] { ++spaceChanges; });

    auto connection = X11Connection::forDisplay(display->name());
    ASSERT_TRUE(connection);
    xcb_connection_t* c = connection->xcb();
    const auto rewrite = [&](const char* name) {
        const X11Property value = connection->property(connection->root(), connection->atom(name), 1024);
        const std::vector<std::uint32_t> words = value.words();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection->root(), connection->atom(name), value.type, 32,
                            std::uint32_t(words.size()), words.data());
    };
    rewrite("_NET_CLIENT_LIST_STACKING");
    rewrite("_NET_CLIENT_LIST");
    rewrite("_NET_ACTIVE_WINDOW");
    // Announced after what came before it: the mark that the rewrites were read.
    rewrite("_NET_CURRENT_DESKTOP");
    xcb_flush(c);
    ASSERT_TRUE(runEventsUntil([&] { return spaceChanges > 0; }));
    EXPECT_EQ(windowChanges, 0);
}

// A window manager slower than us still lists a window after it was destroyed. The server gives
// its id to the next client's window, which must then be read as new, not taken for the gone one.
TEST(X11WorkspaceWindowsTest, AnIdStillListedAfterItsWindowWentIsReadAgainForTheNextWindow)
{
    auto display = startPrivateXDisplayWithoutWindowManager();
    if (!display->isReady()) {
        if (display->isUnavailable())
            GTEST_SKIP() << display->error().toStdString();
        FAIL() << display->error().toStdString();
    }
    LinuxProcessTable table;
    DesktopEntryIndex index(QStringList{});
    auto workspace = X11Workspace::open({display->name(), &index, &table, [](pid_t) { return std::optional<QString>(QStringLiteral("test")); }});
    ASSERT_TRUE(workspace);
    int spaceChanges = 0;
    Subscription spaceChanged = workspace->activeSpaceDidChange.subscribe([&] { ++spaceChanges; });

    // The test is the window manager: it writes the list.
    auto manager = X11Connection::forDisplay(display->name());
    ASSERT_TRUE(manager);
    const auto list = [&](xcb_window_t window) {
        xcb_change_property(manager->xcb(), XCB_PROP_MODE_REPLACE, manager->root(), manager->atom("_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, 1, &window);
        // Announced after the list: the mark that it was read.
        const std::uint32_t desktop = 0;
        xcb_change_property(manager->xcb(), XCB_PROP_MODE_REPLACE, manager->root(), manager->atom("_NET_CURRENT_DESKTOP"),
                            XCB_ATOM_CARDINAL, 32, 1, &desktop);
        xcb_flush(manager->xcb());
    };
    const auto titled = [&](const QString& title) {
        const auto windows = workspace->windows();
        return std::any_of(windows.begin(), windows.end(), [&](const WorkspaceWindow& w) { return w.title == title; });
    };
    // A client's window with a title, done before the list names it.
    const auto open = [&](const char* title) {
        xcb_connection_t* c = xcb_connect(display->name().toLocal8Bit().constData(), nullptr);
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, manager->root(), 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::uint32_t(std::strlen(title)), title);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return std::pair{c, w};
    };

    const auto [first, window] = open("first");
    ASSERT_FALSE(xcb_connection_has_error(first));
    list(window);
    ASSERT_TRUE(runEventsUntil([&] { return titled(QStringLiteral("first")); }));
    // Its client ends; the list still names the window.
    xcb_disconnect(first);
    ASSERT_TRUE(runEventsUntil([&] { return !titled(QStringLiteral("first")); }));

    const auto [second, reused] = open("second");
    ASSERT_FALSE(xcb_connection_has_error(second));
    ASSERT_EQ(reused, window) << "the server gave the next client another slot";
    list(reused);
    ASSERT_TRUE(runEventsUntil([&] { return spaceChanges == 2; }));
    EXPECT_TRUE(titled(QStringLiteral("second")));
    xcb_disconnect(second);
}

// The window list keeps what it read of the windows that did not change: after titles, places,
// desktops and states changed, a window closed and one opened, it still equals the list a new
// reader (on a connection of its own) reads from scratch.
TEST(X11WindowServerList, KeptWindowsFollowTheirChangesAndEqualAFreshReading)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto server = X11WindowServer::open(X11Connection::forDisplay(display->name()));
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<TestWindowApp>> apps;
    for (const char* title : {"first", "second", "third"}) {
        apps.push_back(startTestWindowApp({QStringLiteral("--title"), QString::fromLatin1(title)}));
        ASSERT_TRUE(apps.back()->isReady()) << apps.back()->error().toStdString();
    }
    const auto windowOf = [&](pid_t pid) -> std::optional<WorkspaceWindow> {
        for (const WorkspaceWindow& w : server->windows())
            if (w.pid == pid)
                return w;
        return std::nullopt;
    };
    ASSERT_TRUE(runEventsUntil([&] { return windowOf(apps[0]->pid()) && windowOf(apps[1]->pid()) && windowOf(apps[2]->pid()); }));
    const WorkspaceWindow first = *windowOf(apps[0]->pid());
    const WorkspaceWindow second = *windowOf(apps[1]->pid());
    EXPECT_EQ(first.title, QStringLiteral("first"));

    auto other = X11Connection::open(display->name());
    ASSERT_TRUE(other);
    const QByteArray title = QByteArray("renamed \xce\xa9");
    xcb_change_property(other->xcb(), XCB_PROP_MODE_REPLACE, first.id, other->atom("_NET_WM_NAME"), other->atom("UTF8_STRING"), 8,
                        std::uint32_t(title.size()), title.constData());
    const std::uint32_t place[] = {std::uint32_t(second.geometry.x() + 37), std::uint32_t(second.geometry.y() + 23)};
    xcb_configure_window(other->xcb(), second.id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    askWindowManager(*other, second.id, "_NET_WM_DESKTOP", {2, 2, 0, 0});
    changeState(*other, first.id, true, "_NET_WM_STATE_FULLSCREEN");
    xcb_flush(other->xcb());
    const pid_t closed = apps[2]->pid();
    apps[2].reset();
    apps.push_back(startTestWindowApp({QStringLiteral("--title"), QStringLiteral("fourth")}));
    ASSERT_TRUE(apps.back()->isReady()) << apps.back()->error().toStdString();

    ASSERT_TRUE(runEventsUntil([&] {
        const auto renamed = windowOf(apps[0]->pid());
        const auto moved = windowOf(apps[1]->pid());
        return renamed && renamed->title == QStringLiteral("renamed \u03A9") && renamed->fullScreen && moved && moved->space == 3
            && moved->geometry.topLeft() != second.geometry.topLeft() && windowOf(apps.back()->pid()) && !windowOf(closed);
    }));
    // Once the window manager is done, both readers agree on every window.
    EXPECT_TRUE(runEventsUntil([&] {
        const auto fresh = X11WindowServer::open(X11Connection::open(display->name()));
        return fresh && server->windows() == fresh->windows();
    }));
    EXPECT_EQ(server->windows().size(), 3u);
}

} // namespace

// The desktop's own components: a panel by its window type, the window manager and the system tray
// host by what they own on the display.
TEST(X11WorkspaceWindowsTest, PanelsTheWindowManagerAndTheTrayHostArePartOfTheDesktop)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    LinuxProcessTable table;
    DesktopEntryIndex index(QStringList{});
    auto workspace = X11Workspace::open({display->name(), &index, &table, [](pid_t) { return std::optional<QString>(QStringLiteral("test")); }});
    ASSERT_TRUE(workspace);
    auto panel = startTestWindowApp({QStringLiteral("--type"), QStringLiteral("dock")});
    auto editor = startTestWindowApp();
    ASSERT_TRUE(panel->isReady() && editor->isReady());
    ASSERT_TRUE(runEventsUntil([&] { return windowOf(*workspace, panel->pid()) && windowOf(*workspace, editor->pid()); }));
    EXPECT_TRUE(windowOf(*workspace, panel->pid())->desktopComponent);
    EXPECT_FALSE(windowOf(*workspace, editor->pid())->desktopComponent);

    // This process plays the tray host: it owns the screen's tray selection.
    auto connection = X11Connection::open(display->name());
    ASSERT_TRUE(connection);
    xcb_connection_t* c = connection->xcb();
    const xcb_window_t tray = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, tray, connection->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, tray, connection->atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    xcb_flush(c);

    // The answer follows what the X server announces: the new owner counts once its event is in.
    std::vector<pid_t> services;
    runEventsUntil([&] {
        services = workspace->desktopServiceProcesses();
        return std::find(services.begin(), services.end(), ::getpid()) != services.end();
    });
    EXPECT_NE(std::find(services.begin(), services.end(), display->windowManagerPid()), services.end()) << "the window manager";
    EXPECT_NE(std::find(services.begin(), services.end(), ::getpid()), services.end()) << "the tray host";
    const auto all = workspace->desktopComponentProcesses();
    EXPECT_TRUE(all.count(panel->pid()));
    EXPECT_FALSE(all.count(editor->pid()));

    // The answer is kept between listings, and follows the tray host as it goes and comes back.
    const auto servesTray = [&] {
        const auto now = workspace->desktopServiceProcesses();
        return std::find(now.begin(), now.end(), ::getpid()) != now.end();
    };
    xcb_destroy_window(c, tray);
    xcb_flush(c);
    EXPECT_TRUE(runEventsUntil([&] { return !servesTray(); })) << "a tray host whose window went";
    const xcb_window_t again = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, again, connection->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, again, connection->atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    xcb_flush(c);
    EXPECT_TRUE(runEventsUntil(servesTray)) << "a tray host that came back";
    const auto windowManager = workspace->desktopServiceProcesses();
    EXPECT_NE(std::find(windowManager.begin(), windowManager.end(), display->windowManagerPid()), windowManager.end());
}
