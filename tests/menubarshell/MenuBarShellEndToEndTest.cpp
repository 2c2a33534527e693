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
#include "support/FakeDBusService.h"
#include "support/XDisplay.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo::test {

// Drives the menu-bar interface from outside: through D-Bus calls to the tray item, through the
// controller's public calls, and through a second X11 client that competes for a key. The fixture
// creates the services, starts window applications and builds the controller, and each test checks
// what the controller shows against the flags in the shared AppState. Services have to exist
// before the controller is set up, and the watcher, where a test needs one, before both. Bus
// calls, process exits and most window changes finish later, so they are awaited by running the
// event loop up to a limit in seconds.
extern bool shellDisplayReady;
extern QString shellDisplayProblem;
extern QProcess* shellWatcher;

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
        // Skipping here keeps the test body from running, so no test touches X11 or the tray
        // without a display. TearDown still runs then, and copes with a null controller and an
        // empty list.
        if (!shellDisplayReady)
            GTEST_SKIP() << "no private display: " << shellDisplayProblem.toStdString();
    }
    void TearDown() override
    {
        // The controller goes first, while the applications its popover may list are still
        // running.
        controller.reset();
        apps.clear();
    }

    void startServices()
    {
        auto& state = AppState::shared();
        // The next line dereferences processMonitor, so the services have to be created before it.
        // Tests that want their windows listed start them before calling this, so that the first
        // refresh can find them.
        state.createServices(std::make_shared<UserDefaults>());
        state.processMonitor->refreshApps();
    }
    TestWindowApp* startApp(const QString& title)
    {
        // The vector holds pointers, so the raw pointer returned stays valid when a later call
        // makes the vector grow. It dies with TearDown's clear().
        apps.push_back(startTestWindowApp({QStringLiteral("--title"), title}));
        return apps.back().get();
    }
    void makeController()
    {
        // The null second slot means that no key grab is passed in. The shortcut test needs one
        // there and so builds its controller itself.
        controller = std::make_unique<MenuBarController>(
            AppState::shared(), MenuBarController::Platform{[] { return std::make_unique<SystemTrayIcon>(); }, nullptr, {}, contentWindow, {}});
        controller->setupMenuBar();
    }
    // Neither the popover nor its bridge is checked for null, so call this only after the popover
    // has been opened.
    std::vector<int> listedPids() const
    {
        std::vector<int> pids;
        for (const auto& row : controller->popover()->bridge()->apps()->rows())
            pids.push_back(row.pid);
        return pids;
    }

    // Members are destroyed in reverse order, so declaring the applications before the controller
    // gives the same order as TearDown.
    std::vector<std::unique_ptr<TestWindowApp>> apps;
    std::unique_ptr<MenuBarController> controller;
};

TEST_F(MenuBarShellTest, TheTrayItemTogglesThePopoverThatQuitsAnApplication)
{
    // The desktop's status area: a watcher that items register with, in a process of its own.
    if (!shellWatcher)
        GTEST_SKIP() << "no status-area watcher was started (run this test by its own name)";
    // Kept outside the lambda because a line may arrive in pieces: each poll appends to what
    // earlier polls have read.
    QByteArray watcherOut;
    QString item;
    const auto registeredItem = [&] {
        // The watcher's process was started before the application's event loop existed, so its
        // output is read by waiting, not by notifiers.
        shellWatcher->waitForReadyRead(20);
        watcherOut += shellWatcher->readAllStandardOutput();
        const int at = watcherOut.indexOf("item ");
        // A name is taken only once its line is complete. For "item :1.5\n", at is 0 and the
        // newline is at 9, so mid(5, 4) gives ":1.5"; without the newline check a cut-off name
        // could be used as the address.
        if (at >= 0 && watcherOut.indexOf('\n', at) > at)
            item = QString::fromUtf8(watcherOut.mid(at + 5, watcherOut.indexOf('\n', at) - at - 5));
        return !item.isEmpty();
    };

    // Two applications, so that quitting one can be shown to leave the other alone.
    auto* first = startApp(QStringLiteral("First Window"));
    auto* second = startApp(QStringLiteral("Second Window"));
    ASSERT_TRUE(first->isReady() && second->isReady());
    startServices();
    makeController();
    ASSERT_TRUE(controller->hasStatusButton()) << "the watcher makes a status area";
    ASSERT_TRUE(runEventsWithin(15, registeredItem)) << "orvo registers its item";
    // Passes both when there is no popover object yet and when there is one whose window has not
    // been built.
    EXPECT_FALSE(controller->popover() && controller->popover()->isBuilt()) << "no Qt Quick window before the first open";

    const auto activate = [&] {
        // The registered name is the bus address of the tray item, which lives in this same
        // process. The call is therefore sent without waiting for a reply, and the waits that
        // follow run the event loop that has to serve it.
        auto call = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                   QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        // Activate takes the x and y of the click as two integers.
        call << 0 << 0;
        QDBusConnection::sessionBus().asyncCall(call);
    };
    activate();
    ASSERT_TRUE(runEventsWithin(15, [&] { return controller->isPopoverShown(); })) << "activating the item opens the popover";
    EXPECT_TRUE(AppState::shared().isMenuBarVisible.get());
    // The rows are read afresh on each poll, since they may fill in after the popover is already
    // shown.
    ASSERT_TRUE(runEventsWithin(15, [&] {
        const auto pids = listedPids();
        return std::count(pids.begin(), pids.end(), int(first->pid())) && std::count(pids.begin(), pids.end(), int(second->pid()));
    })) << "the popover lists both window applications";

    controller->popover()->bridge()->requestQuit(int(first->pid()));
    EXPECT_TRUE(runEventsWithin(20, [&] { return first->hasExited(); })) << "the row's quit ends it gracefully";
    // Waited for separately from the exit, because the process can be gone before the list has
    // dropped its row.
    EXPECT_TRUE(runEventsWithin(20, [&] {
        const auto pids = listedPids();
        return std::count(pids.begin(), pids.end(), int(first->pid())) == 0;
    })) << "its row leaves the list once the quit is confirmed";
    EXPECT_FALSE(second->hasExited());

    activate();
    EXPECT_TRUE(runEventsWithin(15, [&] { return !controller->isPopoverShown(); })) << "activating again closes it";
    EXPECT_FALSE(AppState::shared().isMenuBarVisible.get());
}

TEST_F(MenuBarShellTest, WithoutAStatusAreaTheShowRequestAndToggleUseTheHUDPanel)
{
    startServices();
    makeController();
    // Fatal on failure, because with a status area the calls below would not be exercising the
    // panel.
    ASSERT_FALSE(controller->hasStatusButton()) << "no watcher and no tray on this display";

    controller->showPopoverIfHidden();
    ASSERT_TRUE(runEventsWithin(10, [&] { return controller->isHUDPanelShown(); }));
    EXPECT_TRUE(AppState::shared().isMenuBarVisible.get());
    // Lower bounds rather than exact sizes, so the layout may change while an empty or collapsed
    // panel still fails.
    const QSize size = controller->hudPanel()->currentSize();
    EXPECT_GE(size.width(), 300);
    EXPECT_GE(size.height(), 180);

    controller->togglePopover(); // what the URL command calls
    // Only the first showing is given time. Hiding and showing again must take effect before
    // togglePopover() returns, as no events are run between the call and the check.
    EXPECT_FALSE(controller->isHUDPanelShown());
    EXPECT_FALSE(AppState::shared().isMenuBarVisible.get());
    controller->togglePopover();
    EXPECT_TRUE(controller->isHUDPanelShown());
}

TEST_F(MenuBarShellTest, ATakenShortcutIsReportedAndTheKeyStillWorksInsideOrvo)
{
    startServices();
    // Another client holds Alt+M (the default panel shortcut) first.
    auto other = X11Connection::open(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(other);
    // The grab has to be in place before the controller exists, since X11 gives a key combination
    // to one client at a time. It lasts until held.grab is reset.
    auto held = other->grabKeysym('m', XCB_MOD_MASK_1, [] {});
    ASSERT_EQ(held.result, X11Connection::GrabResult::grabbed);

    std::vector<QVariantMap> reports;
    // Added before setupMenuBar(), which already posts the first result; a later observer would
    // miss it. The vector is declared ahead of the observer so that it outlives it.
    auto observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(MenuBarController::hotKeyRegistrationNotification),
        [&reports](const Notification& n) { reports.push_back(n.userInfo); });
    controller = std::make_unique<MenuBarController>(
        AppState::shared(), MenuBarController::Platform{[] { return std::make_unique<SystemTrayIcon>(); },
                                                        std::make_unique<X11GlobalKeyGrab>(), {}, contentWindow, {}});
    controller->setupMenuBar();
    // No events have run since setupMenuBar(), so the failed registration must have been reported
    // from within that call. This also makes the later uses of back() valid.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().value(QStringLiteral("registered")), QVariant(false)) << "taken, not silently lost";

    // Once the other client lets go, a new shortcut is ours.
    held.grab.reset();
    other->processPendingEvents();
    // Changing the setting is all that is done: the controller has to notice it and register the
    // new key by itself.
    AppState::shared().settings.get()->menuBarPopoverKeyCode = std::uint16_t(40); // K
    EXPECT_TRUE(runEventsWithin(5, [&] { return reports.back().value(QStringLiteral("registered")) == QVariant(true); }));

    // While a shortcut is recorded the panel's key stands aside.
    AppState::shared().isRecordingShortcut = true;
    // An empty report has no "registered" entry at all, which sets a key that was let go on
    // purpose apart from one that was refused (false).
    EXPECT_TRUE(runEventsWithin(5, [&] { return reports.back().isEmpty(); }));
}

} // namespace
} // namespace orvo::test
