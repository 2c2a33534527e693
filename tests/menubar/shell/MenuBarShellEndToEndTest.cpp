// The tray icon, popover and HUD panel of the running program's menu-bar interface, on a private
// X display and session bus, with the desktop's applications played by the test window app.
#include "appcore/AppState.h"
#include "menubar/MenuBarAppListModel.h"
#include "menubar/MenuBarContentWindow.h"
#include "menubar/MenuBarController.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "platform/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "menubar/SystemTrayIcon.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11GlobalKeyGrab.h"
#include "settings/UserSettings.h"
#include "processes/ProcessMonitor.h"
#include "platform/freedesktop/StatusNotifierItem.h"
#include "settings/SceneConfigManager.h"
#include "support/FakeDBusService.h"
#include "menubar/shell/ShellDisplay.h"
#include "support/XDisplay.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QProcess>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QAbstractNativeEventFilter>
#include <QQuickView>
#include <QWindow>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvo::test {
namespace {

// The popover and panel as the interface module makes them.
std::unique_ptr<MenuBarWindow> contentWindow(MenuBarWindow::Kind kind)
{
    return std::make_unique<MenuBarContentWindow>(AppState::shared(), kind);
}

class MenuBarShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!shellDisplayReady)
            GTEST_SKIP() << "no private display: " << shellDisplayProblem.toStdString();
    }
    void TearDown() override
    {
        controller.reset();
        apps.clear();
    }

    void startServices()
    {
        auto& state = AppState::shared();
        state.createServices(std::make_shared<UserDefaults>());
        state.processMonitor->refreshApps();
    }
    TestWindowApp* startApp(const QString& title)
    {
        apps.push_back(startTestWindowApp({QStringLiteral("--title"), title}));
        return apps.back().get();
    }
    void makeController()
    {
        controller = std::make_unique<MenuBarController>(
            AppState::shared(), MenuBarController::Platform{[] { return std::make_unique<SystemTrayIcon>(); }, nullptr, {}, contentWindow, {}});
        controller->setupMenuBar();
    }
    std::vector<int> listedPids() const
    {
        std::vector<int> pids;
        for (const auto& row : controller->popover()->bridge()->apps()->rows())
            pids.push_back(row.pid);
        return pids;
    }

    std::vector<std::unique_ptr<TestWindowApp>> apps;
    std::unique_ptr<MenuBarController> controller;
};

TEST_F(MenuBarShellTest, TheTrayItemTogglesThePopoverThatQuitsAnApplication)
{
    // The desktop's status area: a watcher that items register with, in a process of its own.
    if (!shellWatcher)
        GTEST_SKIP() << "no status-area watcher was started (run this test by its own name)";
    QByteArray watcherOut;
    QString item;
    const auto registeredItem = [&] {
        // The watcher's process was started before the application's event loop existed, so its
        // output is read by waiting, not by notifiers.
        shellWatcher->waitForReadyRead(20);
        watcherOut += shellWatcher->readAllStandardOutput();
        const int at = watcherOut.indexOf("item ");
        if (at >= 0 && watcherOut.indexOf('\n', at) > at)
            item = QString::fromUtf8(watcherOut.mid(at + 5, watcherOut.indexOf('\n', at) - at - 5));
        return !item.isEmpty();
    };

    auto* first = startApp(QStringLiteral("First Window"));
    auto* second = startApp(QStringLiteral("Second Window"));
    ASSERT_TRUE(first->isReady() && second->isReady());
    startServices();
    makeController();
    ASSERT_TRUE(controller->hasStatusButton()) << "the watcher makes a status area";
    ASSERT_TRUE(runEventsWithin(15, registeredItem)) << "orvo registers its item";
    EXPECT_FALSE(controller->popover() && controller->popover()->isBuilt()) << "no Qt Quick window before the first open";

    const auto activate = [&] {
        auto call = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                   QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        call << 0 << 0;
        QDBusConnection::sessionBus().asyncCall(call);
    };
    activate();
    ASSERT_TRUE(runEventsWithin(15, [&] { return controller->isPopoverShown(); })) << "activating the item opens the popover";
    EXPECT_TRUE(AppState::shared().isMenuBarVisible.get());
    ASSERT_TRUE(runEventsWithin(15, [&] {
        const auto pids = listedPids();
        return std::count(pids.begin(), pids.end(), int(first->pid())) && std::count(pids.begin(), pids.end(), int(second->pid()));
    })) << "the popover lists both window applications";

    controller->popover()->bridge()->requestQuit(int(first->pid()));
    EXPECT_TRUE(runEventsWithin(20, [&] { return first->hasExited(); })) << "the row's quit ends it gracefully";
    EXPECT_TRUE(runEventsWithin(20, [&] {
        const auto pids = listedPids();
        return std::count(pids.begin(), pids.end(), int(first->pid())) == 0;
    })) << "its row leaves the list once the quit is confirmed";
    EXPECT_FALSE(second->hasExited());

    activate();
    EXPECT_TRUE(runEventsWithin(15, [&] { return !controller->isPopoverShown(); })) << "activating again closes it";
    EXPECT_FALSE(AppState::shared().isMenuBarVisible.get());
}

// The desktop's status area, played on the private bus as a panel's watcher and host: it takes the
// watcher's name, records the items that register, and reads their properties and menu.
class StatusArea {
public:
    StatusArea() : service_(QString::fromLatin1(StatusNotifierItem::watcherService))
    {
        service_.setMethod(QStringLiteral("/StatusNotifierWatcher"), QString::fromLatin1(StatusNotifierItem::watcherService),
                           QStringLiteral("RegisterStatusNotifierItem"), [this](const QDBusMessage& call) {
                               items.push_back(call.arguments().value(0).toString());
                               return FakeDBusService::Answer{};
                           });
        // LayoutUpdated is counted through a slot every timer has.
        layoutUpdated_.setSingleShot(true);
        QObject::connect(&layoutUpdated_, &QTimer::timeout, [this] { ++layoutUpdates; });
    }
    bool isValid() const { return service_.isValid(); }

    QDBusMessage call(const QString& item, const QString& path, const QString& interface, const QString& member, const QVariantList& arguments)
    {
        auto message = QDBusMessage::createMethodCall(item, path, interface, member);
        message.setArguments(arguments);
        // Asynchronous: the item answers from this process's own event loop.
        QDBusPendingCall pending = service_.connection().asyncCall(message, 10'000);
        runEventsWithin(10, [&] { return pending.isFinished(); });
        return pending.reply();
    }
    QVariant property(const QString& item, const QString& name)
    {
        const auto reply = call(item, QString::fromLatin1(StatusNotifierItem::itemPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // The whole menu, read as a host that never announces that it opens it.
    DBusMenuLayoutItem layout(const QString& item)
    {
        const auto reply = call(item, QString::fromLatin1(StatusNotifierItem::menuPath), QStringLiteral("com.canonical.dbusmenu"),
                                QStringLiteral("GetLayout"), {0, -1, QStringList()});
        return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().value(1));
    }
    void followLayout(const QString& item)
    {
        service_.connection().connect(item, QString::fromLatin1(StatusNotifierItem::menuPath), QStringLiteral("com.canonical.dbusmenu"),
                                      QStringLiteral("LayoutUpdated"), &layoutUpdated_, SLOT(start()));
    }

    std::vector<QString> items;
    int layoutUpdates = 0;

private:
    FakeDBusService service_;
    QTimer layoutUpdated_;
};

// A panel that starts after Orvo (the order at login is arbitrary) gets the item, with its themed
// icon, its pixmaps and its whole menu even though it never asks AboutToShow; a menu change is
// announced; the panel restarted gets the item again, and in between the panel stands in.
TEST_F(MenuBarShellTest, AStatusAreaThatComesAfterOrvoGetsTheItemAndGetsItAgainAfterARestart)
{
    QTemporaryDir icons;
    ASSERT_TRUE(QDir().mkpath(icons.filePath(QStringLiteral("hicolor/symbolic/apps"))));
    QFile icon(icons.filePath(QStringLiteral("hicolor/symbolic/apps/%1.svg").arg(QLatin1String(SystemTrayIcon::symbolicIconName))));
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.close();
    startServices();
    auto& scenes = *AppState::shared().sceneManager;
    const auto reading = SceneConfig::templatesByName().at(QStringLiteral("Reading"));
    scenes.scenes = {reading};
    controller = std::make_unique<MenuBarController>(
        AppState::shared(), MenuBarController::Platform{[&] {
                                                            return std::make_unique<SystemTrayIcon>(
                                                                SystemTrayIcon::appearance({icons.filePath(QStringLiteral("none")), icons.path()}));
                                                        },
                                                        nullptr, {}, contentWindow, {}});
    controller->setupMenuBar();
    ASSERT_FALSE(controller->hasStatusButton()) << "no watcher and no tray yet";

    auto area = std::make_unique<StatusArea>();
    ASSERT_TRUE(area->isValid());
    ASSERT_TRUE(runEventsWithin(10, [&] { return !area->items.empty(); })) << "the item registers with the late watcher";
    EXPECT_TRUE(controller->hasStatusButton());
    const QString item = area->items.back();
    EXPECT_EQ(area->property(item, QStringLiteral("IconName")).toString(), QLatin1String(SystemTrayIcon::symbolicIconName));
    EXPECT_EQ(area->property(item, QStringLiteral("IconThemePath")).toString(), QDir(icons.path()).absolutePath());
    const auto pixmaps = qdbus_cast<StatusNotifierPixmaps>(area->property(item, QStringLiteral("IconPixmap")));
    ASSERT_EQ(pixmaps.size(), 1);
    EXPECT_EQ(pixmaps[0].width, 36);
    EXPECT_EQ(pixmaps[0].bytes.size(), 36 * 36 * 4);
    EXPECT_TRUE(qdbus_cast<StatusNotifierPixmaps>(area->property(item, QStringLiteral("OverlayIconPixmap"))).isEmpty());

    // The whole menu, every entry of it, without AboutToShow.
    area->followLayout(item);
    auto menu = area->layout(item);
    const auto entries = controller->contextMenuEntries();
    ASSERT_EQ(menu.children.size(), qsizetype(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& properties = menu.children[qsizetype(i)].properties;
        if (entries[i].title.isEmpty())
            EXPECT_EQ(properties.value(QStringLiteral("type")).toString(), QStringLiteral("separator"));
        else
            EXPECT_EQ(properties.value(QStringLiteral("label")).toString(), entries[i].title);
    }
    const auto& scene = menu.children.front().properties;
    EXPECT_EQ(scene.value(QStringLiteral("toggle-type")).toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(scene.value(QStringLiteral("toggle-state")).toInt(), 0);

    // Clicked from the host's copy: the scene goes on, the host hears the layout changed, and the
    // menu checks it; the icon carries its badge.
    area->call(item, QString::fromLatin1(StatusNotifierItem::menuPath), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
               {menu.children.front().id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(runEventsWithin(10, [&] { return scenes.activeSceneId.get() == reading.id && area->layoutUpdates > 0; }));
    menu = area->layout(item);
    EXPECT_EQ(menu.children.front().properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    EXPECT_EQ(qdbus_cast<StatusNotifierPixmaps>(area->property(item, QStringLiteral("OverlayIconPixmap"))).size(), 1);

    // Calls with other arguments than their methods declare are refused, never taken as a click.
    for (const auto& [member, arguments] : std::vector<std::pair<QString, QVariantList>>{
             {QStringLiteral("Activate"), {QStringLiteral("1"), QStringLiteral("2")}},
             {QStringLiteral("SecondaryActivate"), {1}},
             {QStringLiteral("ContextMenu"), {1u, 2u}}}) {
        const auto refused = area->call(item, QString::fromLatin1(StatusNotifierItem::itemPath), QStringLiteral("org.kde.StatusNotifierItem"),
                                        member, arguments);
        EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage) << member.toStdString();
        EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) << member.toStdString();
    }
    EXPECT_EQ(area->call(item, QString::fromLatin1(StatusNotifierItem::menuPath), QStringLiteral("com.canonical.dbusmenu"),
                         QStringLiteral("Event"), {menu.children.front().id, QStringLiteral("clicked"), 0, 0u})
                  .errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // A host that has the item show its own menu: the scene that is on has a check mark.
    area->call(item, QString::fromLatin1(StatusNotifierItem::itemPath), QStringLiteral("org.kde.StatusNotifierItem"),
               QStringLiteral("ContextMenu"), {40, 40});
    QMenu* shown = nullptr;
    ASSERT_TRUE(runEventsWithin(10, [&] { return (shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
    ASSERT_FALSE(shown->actions().isEmpty());
    const QAction* sceneEntry = shown->actions().front();
    EXPECT_TRUE(sceneEntry->isCheckable() && sceneEntry->isChecked());
    EXPECT_TRUE(sceneEntry->icon().isNull()) << "an icon would show the check as a faint frame round it";
    shown->close();

    // The panel goes: the panel of Alt+M stands in; it comes back: the item registers again.
    area.reset();
    ASSERT_TRUE(runEventsWithin(10, [&] { return !controller->hasStatusButton(); }));
    controller->togglePopover();
    EXPECT_TRUE(controller->isHUDPanelShown());
    controller->togglePopover();
    area = std::make_unique<StatusArea>();
    ASSERT_TRUE(runEventsWithin(10, [&] { return !area->items.empty(); })) << "the item registers with the restarted watcher";
    EXPECT_EQ(area->items.back(), item);
    EXPECT_TRUE(controller->hasStatusButton());
}

// An XEmbed tray of the X display, played by a client that takes the tray selection of screen 0 and
// announces it on the root window as a tray does; it reads the dock requests sent to it. It may offer
// its icons a visual of a given depth (0: none) before it announces itself, as trays do.
class EmbeddingTray {
public:
    explicit EmbeddingTray(int visualDepth = 0)
    {
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        selection_ = atom(QStringLiteral("_NET_SYSTEM_TRAY_S%1").arg(screenNumber).toLatin1());
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        window_ = xcb_generate_id(c_);
        const uint32_t values[] = {1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
        if (visualDepth)
            setVisualDepth(visualDepth);
        xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = screen->root;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection_;
        manager.data.data32[2] = window_;
        xcb_send_event(c_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        xcb_flush(c_);
    }
    ~EmbeddingTray() { xcb_disconnect(c_); }
    bool isValid() const { return window_ != XCB_NONE; }
    // Publishes the colour its icons are to be drawn in (and the error, warning and success ones).
    void setColors(const QColor& normal)
    {
        std::vector<std::uint32_t> channels;
        for (int i = 0; i < 4; ++i)
            for (const int value : {normal.red(), normal.green(), normal.blue()})
                channels.push_back(std::uint32_t(value) * 257);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 32,
                            std::uint32_t(channels.size()), channels.data());
        xcb_flush(c_);
    }
    // Offers its icons the screen's first visual of that depth (_NET_SYSTEM_TRAY_VISUAL), none at 0.
    void setVisualDepth(int depth)
    {
        const xcb_atom_t property = atom("_NET_SYSTEM_TRAY_VISUAL");
        xcb_visualid_t visual = XCB_NONE;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem && !visual; xcb_visualtype_next(&v))
                if (d.data->depth == depth && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                    visual = v.data->visual_id;
        if (visual)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, property, XCB_ATOM_VISUALID, 32, 1, &visual);
        else
            xcb_delete_property(c_, window_, property);
        xcb_flush(c_);
    }
    // Whether an icon has asked to be docked since the tray started.
    bool dockRequested()
    {
        readRequests();
        return !docked_.empty();
    }
    // The depth of the window the icon last asked to dock (0: none, or gone since).
    int dockedDepth()
    {
        readRequests();
        if (docked_.empty())
            return 0;
        auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, docked_.back()), nullptr);
        const int depth = geometry ? geometry->depth : 0;
        std::free(geometry);
        return depth;
    }

private:
    void readRequests()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == opcode_ && message->data.data32[1] == 0) // SYSTEM_TRAY_REQUEST_DOCK
                    docked_.push_back(message->data.data32[2]);
            }
            std::free(event);
        }
    }
    xcb_atom_t atom(const QByteArray& name)
    {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t selection_ = XCB_NONE;
    xcb_atom_t opcode_ = XCB_NONE;
    std::vector<xcb_window_t> docked_;
};

// Where the desktop's tray is an XEmbed one, started after Orvo: the icon docks in it; when the
// tray goes, the Alt+M panel stands in again.
TEST_F(MenuBarShellTest, AnEmbeddingTrayThatComesAfterOrvoGetsTheIcon)
{
    startServices();
    makeController();
    ASSERT_FALSE(controller->hasStatusButton());
    auto tray = std::make_unique<EmbeddingTray>();
    ASSERT_TRUE(tray->isValid());
    ASSERT_TRUE(runEventsWithin(10, [&] { return controller->hasStatusButton(); })) << "the late tray is seen";
    EXPECT_TRUE(runEventsWithin(10, [&] { return tray->dockRequested(); })) << "the icon asks to be docked";
    tray.reset();
    EXPECT_TRUE(runEventsWithin(10, [&] { return !controller->hasStatusButton(); })) << "the tray's end is seen";
}

// A tray that offers its icons a visual with an alpha channel gets the icon in a window of that
// visual, drawn over the panel as the panel is; a tray that offers another visual later (its
// compositor stopped, or started) gets the icon embedded again in that one.
TEST_F(MenuBarShellTest, TheIconIsEmbeddedInTheVisualTheTrayOffers)
{
    startServices();
    auto tray = std::make_unique<EmbeddingTray>(32);
    ASSERT_TRUE(tray->isValid());
    makeController();
    ASSERT_TRUE(runEventsWithin(10, [&] { return tray->dockedDepth() == 32; })) << "embedded in the tray's 32-bit visual";
    tray->setVisualDepth(0);
    EXPECT_TRUE(runEventsWithin(10, [&] { return tray->dockedDepth() == 24; })) << "embedded again in the screen's own visual";
    tray->setVisualDepth(32);
    EXPECT_TRUE(runEventsWithin(10, [&] { return tray->dockedDepth() == 32; })) << "and again in the 32-bit one";
    // The display has no tray again before the next case.
    tray.reset();
    EXPECT_TRUE(runEventsWithin(10, [&] { return !controller->hasStatusButton(); }));
}

// A tray that says in which colour its icons are drawn (_NET_SYSTEM_TRAY_COLORS) gets the icon in
// that colour, and again when its theme changes it, without Orvo looking on a timer.
TEST_F(MenuBarShellTest, TheIconTakesTheColourTheTrayPublishesAndFollowsItsChanges)
{
    startServices();
    auto tray = std::make_unique<EmbeddingTray>();
    ASSERT_TRUE(tray->isValid());
    const QColor light(0xf0, 0xe8, 0xe0), dark(0x20, 0x24, 0x28);
    tray->setColors(light);
    SystemTrayIcon* icon = nullptr;
    controller = std::make_unique<MenuBarController>(AppState::shared(), MenuBarController::Platform{[&icon] {
        auto made = std::make_unique<SystemTrayIcon>();
        icon = made.get();
        return made;
    }, nullptr, {}, contentWindow, {}});
    controller->setupMenuBar();
    ASSERT_TRUE(icon);
    ASSERT_TRUE(runEventsWithin(10, [&] { return icon->foregroundColor() == light; }));
    tray->setColors(dark);
    EXPECT_TRUE(runEventsWithin(10, [&] { return icon->foregroundColor() == dark; })) << "the tray's new colour is followed";
    // The display has no tray again before the next case.
    tray.reset();
    EXPECT_TRUE(runEventsWithin(10, [&] { return !controller->hasStatusButton(); }));
    EXPECT_TRUE(runEventsWithin(10, [&] { return !icon->foregroundColor(); })) << "no tray, no colour of its";
}

TEST_F(MenuBarShellTest, WithoutAStatusAreaTheShowRequestAndToggleUseTheHUDPanel)
{
    startServices();
    makeController();
    ASSERT_FALSE(controller->hasStatusButton()) << "no watcher and no tray on this display";

    controller->showPopoverIfHidden();
    ASSERT_TRUE(runEventsWithin(10, [&] { return controller->isHUDPanelShown(); }));
    EXPECT_TRUE(AppState::shared().isMenuBarVisible.get());
    const QSize size = controller->hudPanel()->currentSize();
    EXPECT_GE(size.width(), 300);
    EXPECT_GE(size.height(), 180);

    controller->togglePopover(); // what the URL command calls
    EXPECT_FALSE(controller->isHUDPanelShown());
    EXPECT_FALSE(AppState::shared().isMenuBarVisible.get());
    controller->togglePopover();
    EXPECT_TRUE(controller->isHUDPanelShown());
}

// Holds back the server's FocusIn events for one window, as a busy server or window manager
// delivers them late, and delivers them when released (sent again by the server, as they were).
class FocusInHold final : public QAbstractNativeEventFilter {
public:
    explicit FocusInHold(WId window) : window_(std::uint32_t(window)) { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~FocusInHold() override { release(); }
    void release()
    {
        if (!std::exchange(holding_, false))
            return;
        QCoreApplication::instance()->removeNativeEventFilter(this);
        auto* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        for (const xcb_focus_in_event_t& event : held_)
            xcb_send_event(c, 0, window_, XCB_EVENT_MASK_FOCUS_CHANGE, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (type != "xcb_generic_event_t" || (event->response_type & 0x7f) != XCB_FOCUS_IN)
            return false;
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        if (focus->event != window_)
            return false;
        held_.push_back(*focus);
        return true;
    }
    std::size_t heldCount() const { return held_.size(); }

private:
    std::uint32_t window_;
    bool holding_ = true;
    std::vector<xcb_focus_in_event_t> held_;
};

// Shown again right after a close, the popover's FocusIn may reach Qt only after Qt, which waits
// 0.4 s for one after a FocusOut, has called the hidden window inactive: that inactivity belongs to
// the close, so the popover stays open and takes the focus. Focus that goes elsewhere later still
// closes it.
TEST_F(MenuBarShellTest, APopoverShownAgainRightAfterACloseStaysOpenUntilTheFocusLeavesIt)
{
    startServices();
    MenuBarContentWindow popover(AppState::shared(), MenuBarWindow::Kind::popover);
    const auto place = [](QSize) { return QPoint(40, 40); };
    popover.show(place);
    ASSERT_TRUE(runEventsWithin(15, [&] { return popover.view()->isActive(); })) << "the popover takes the focus";

    popover.close();
    bool deactivated = false;
    QObject::connect(popover.view(), &QWindow::activeChanged, [&] { deactivated = deactivated || !popover.view()->isActive(); });
    FocusInHold late(popover.view()->winId());
    popover.show(place);
    ASSERT_TRUE(runEventsWithin(15, [&] { return deactivated; })) << "Qt gives up waiting for the FocusIn";
    EXPECT_TRUE(popover.isShown()) << "the close's inactivity does not close the new show";
    ASSERT_TRUE(runEventsWithin(15, [&] { return late.heldCount() > 0; })) << "the server gave the focus to the new show";
    late.release();
    EXPECT_TRUE(runEventsWithin(15, [&] { return popover.view()->isActive(); })) << "the late FocusIn makes it active";
    EXPECT_TRUE(popover.isShown());

    QWindow elsewhere;
    elsewhere.setGeometry(400, 400, 120, 80);
    elsewhere.show();
    elsewhere.requestActivate();
    EXPECT_TRUE(runEventsWithin(15, [&] { return !popover.isShown(); })) << "the focus going elsewhere closes it";
}

// In place of the display's openbox, which it stops, a window manager that holds every map request
// of a managed window and handles none, as one still working through a desktop full of new windows
// does for minutes. openbox comes back for the tests after.
class BusyWindowManager {
public:
    BusyWindowManager() : c_(xcb_connect(nullptr, nullptr))
    {
        shellDisplay->stopWindowManager();
        // The server lets go of openbox's redirection once it has seen openbox leave.
        redirecting_ = !xcb_connection_has_error(c_) && runEventsWithin(15, [&] { return redirect(); });
    }
    ~BusyWindowManager()
    {
        xcb_disconnect(c_);
        shellDisplay->startWindowManager();
    }
    BusyWindowManager(const BusyWindowManager&) = delete;
    BusyWindowManager& operator=(const BusyWindowManager&) = delete;

    bool isRedirecting() const { return redirecting_; }

    // A window that needs no manager, mapped and given the keyboard focus, as a click gives it to a
    // window the user then types in.
    xcb_window_t focusedWindow()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t window = xcb_generate_id(c_);
        const std::uint32_t overrideRedirect = 1;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, 600, 400, 160, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        xcb_map_window(c_, window);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        focus();
        return window;
    }
    xcb_window_t focus()
    {
        auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t focused = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focused;
    }

private:
    bool redirect()
    {
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_generic_error_t* error = xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root, XCB_CW_EVENT_MASK, &events));
        const bool taken = !error;
        std::free(error);
        return taken;
    }

    xcb_connection_t* c_;
    bool redirecting_ = false;
};

// The popover opens without waiting for a window manager that has not got to it: it is drawn and
// takes the keys all the same.
TEST_F(MenuBarShellTest, ThePopoverOpensAndTakesTheKeysWhileTheWindowManagerIsBusy)
{
    ASSERT_TRUE(shellDisplay);
    startServices();
    BusyWindowManager manager;
    ASSERT_TRUE(manager.isRedirecting());

    MenuBarContentWindow popover(AppState::shared(), MenuBarWindow::Kind::popover);
    bool drawn = false;
    auto frames = popover.frameSwapped.subscribe([&] { drawn = true; });
    popover.show([](QSize) { return QPoint(40, 40); });
    EXPECT_TRUE(runEventsWithin(15, [&] { return drawn; })) << "no first frame: the popover waits for the window manager";
    EXPECT_TRUE(runEventsWithin(15, [&] { return popover.view()->isActive(); })) << "the popover does not take the keys";
    popover.close();
}

// The window manager never knew of the popover, nor does it see where the focus goes when it
// closes: the popover hands the focus back to the window the user was typing in, unless the focus
// went elsewhere meanwhile.
TEST_F(MenuBarShellTest, AClosingPopoverHandsTheFocusBackUnlessItWentElsewhere)
{
    ASSERT_TRUE(shellDisplay);
    startServices();
    BusyWindowManager manager;
    ASSERT_TRUE(manager.isRedirecting());
    const xcb_window_t typing = manager.focusedWindow();
    const auto place = [](QSize) { return QPoint(40, 40); };

    MenuBarContentWindow popover(AppState::shared(), MenuBarWindow::Kind::popover);
    // As the server has it: Qt still calls a window active for a moment after it lost the focus.
    const auto focused = [&] { return manager.focus() == xcb_window_t(popover.view()->winId()); };
    popover.show(place);
    ASSERT_TRUE(runEventsWithin(15, focused));
    popover.close();
    EXPECT_EQ(manager.focus(), typing);

    popover.show(place);
    ASSERT_TRUE(runEventsWithin(15, focused));
    const xcb_window_t clicked = manager.focusedWindow();
    ASSERT_TRUE(runEventsWithin(15, [&] { return !popover.isShown(); })) << "the focus leaving closes it";
    EXPECT_EQ(manager.focus(), clicked) << "the focus stays where it went";
}

TEST_F(MenuBarShellTest, ATakenShortcutIsReportedAndTheKeyStillWorksInsideOrvo)
{
    startServices();
    // Another client holds Alt+M (the default panel shortcut) first.
    auto other = X11Connection::open(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(other);
    auto held = other->grabKeysym('m', XCB_MOD_MASK_1, [] {});
    ASSERT_EQ(held.result, X11Connection::GrabResult::grabbed);

    std::vector<QVariantMap> reports;
    auto observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(MenuBarController::hotKeyRegistrationNotification),
        [&reports](const Notification& n) { reports.push_back(n.userInfo); });
    controller = std::make_unique<MenuBarController>(
        AppState::shared(), MenuBarController::Platform{[] { return std::make_unique<SystemTrayIcon>(); },
                                                        std::make_unique<X11GlobalKeyGrab>(), {}, contentWindow, {}});
    controller->setupMenuBar();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().value(QStringLiteral("registered")), QVariant(false)) << "taken, not silently lost";

    // Once the other client lets go, a new shortcut is ours.
    held.grab.reset();
    other->processPendingEvents();
    AppState::shared().settings.get()->menuBarPopoverKeyCode = std::uint16_t(40); // K
    EXPECT_TRUE(runEventsWithin(5, [&] { return reports.back().value(QStringLiteral("registered")) == QVariant(true); }));

    // While a shortcut is recorded the panel's key stands aside.
    AppState::shared().isRecordingShortcut = true;
    EXPECT_TRUE(runEventsWithin(5, [&] { return reports.back().isEmpty(); }));
}

} // namespace
} // namespace orvo::test
