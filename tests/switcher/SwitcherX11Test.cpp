#include "platform/DesktopEntryIndex.h"
#include "platform/StoredKeys.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11GlobalButtonGrab.h"
#include "platform/x11/X11GlobalClickMonitor.h"
#include "platform/x11/X11GlobalKeyGrab.h"
#include "platform/x11/X11KeyPresses.h"
#include "platform/x11/X11KeySimulator.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"
#include "settings/UserSettings.h"
#include "switcher/GlobalHotkeyManager.h"
#include "switcher/KeySimulation.h"
#include "switcher/WindowHUDController.h"
#include "switcher/WindowSwitcherModel.h"
#include "windows/WindowManager.h"

#include "support/ManualScheduler.h"
#include "support/XDisplay.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <map>

#include <xcb/xproto.h>
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class ShownFlagPanel final : public SwitcherPanel {
public:
    std::function<void()> onShow;
    bool visible = false;
    void showPanel(bool) override
    {
        visible = true;
        if (onShow)
            onShow();
    }
    void hidePanel() override { visible = false; }
    bool isPanelVisible() const override { return visible; }
};

struct SwitcherRoot : ObservableObject {
    Published<std::shared_ptr<UserSettings>> settings{*this, std::make_shared<UserSettings>()};
    Published<bool> recording{*this, false};
};

void writeSwitcherDesktopEntry(const QString& directory, const QString& id, const QString& name, const QString& wmClass)
{
    QFile file(directory + QLatin1Char('/') + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nStartupWMClass=%3\n").arg(name, id.toLower(), wmClass).toUtf8());
}

} // namespace

// A desktop under openbox with two applications known by their desktop entries (id, name and
// window class each), and Orvo's workspace and window server on it.
struct SwitcherX11Desktop {
    QTemporaryDir applications;
    std::unique_ptr<DesktopEntryIndex> index;
    LinuxProcessTable table;
    std::unique_ptr<X11Workspace> workspace;
    std::shared_ptr<X11Connection> connection;
    std::unique_ptr<X11WindowServer> server;
    QString failure;

    bool open(const QString& display, const std::vector<std::array<QString, 3>>& entries)
    {
        for (const auto& [id, name, wmClass] : entries)
            writeSwitcherDesktopEntry(applications.path(), id, name, wmClass);
        index = std::make_unique<DesktopEntryIndex>(QStringList{applications.path()});
        workspace = X11Workspace::open({display, index.get(), &table, [](pid_t) { return std::optional<QString>(QStringLiteral("test")); }},
                                       &failure);
        connection = X11Connection::forDisplay(display);
        server = X11WindowServer::open(connection, &failure);
        return workspace && server;
    }
};

// Under Xvfb and openbox: Alt+W typed through XTEST reaches the switcher's key grab and shows the
// panel; typing filters, Return switches to a window on another desktop (the desktop follows and
// _NET_ACTIVE_WINDOW names the window); Alt+W again dismisses.
TEST(SwitcherX11, HotKeyShowsThePanelAndReturnSwitchesAcrossDesktops)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    SwitcherX11Desktop desktop;
    ASSERT_TRUE(desktop.open(display->name(), {{QStringLiteral("org.orvo.Notes"), QStringLiteral("Notes"), QStringLiteral("OrvoNotes")},
                                               {QStringLiteral("org.orvo.Shell"), QStringLiteral("Shell"), QStringLiteral("OrvoShell")}}))
        << desktop.failure.toStdString();
    auto& workspace = desktop.workspace;
    auto& server = desktop.server;
    const auto connection = desktop.connection;

    auto notes = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("notes"), QStringLiteral("OrvoNotes"), QStringLiteral("--title"),
                                     QStringLiteral("notes.txt")});
    auto shell = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("shell"), QStringLiteral("OrvoShell"), QStringLiteral("--title"),
                                     QStringLiteral("build log")});
    ASSERT_TRUE(notes->isReady() && shell->isReady()) << notes->error().toStdString();
    std::uint32_t shellWindow = 0;
    ASSERT_TRUE(runEventsUntil([&] {
        for (const auto& w : server->windows())
            if (w.pid == shell->pid())
                shellWindow = w.id;
        return shellWindow != 0 && workspace->bundleIdentifierOf(shell->pid()) == QStringLiteral("org.orvo.Shell");
    }));
    // The shell's window lives on desktop 2; desktop 1 is shown.
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("set_desktop_for_window"), QString::number(shellWindow), QStringLiteral("1")}));
    ASSERT_TRUE(runEventsUntil([&] {
        for (const auto& w : server->windows())
            if (w.id == shellWindow)
                return w.space == 2;
        return false;
    }));
    ASSERT_EQ(server->currentSpace(), 1u);

    WindowManager manager({.server = server.get(), .workspace = workspace.get()});
    SwitcherRoot root;
    WindowHUDController::Services services;
    services.settings = &root.settings;
    services.isRecordingShortcut = &root.recording;
    services.keyGrab = std::make_unique<X11GlobalKeyGrab>(connection);
    services.buttonGrab = std::make_unique<X11GlobalButtonGrab>(connection);
    services.refreshWindows = [&] { manager.refresh(); };
    WindowHUDController controller(std::move(services));
    WindowSwitcherModel model({.manager = &manager,
                               .closePanel = [&] { controller.close(); },
                               .activeWindow = [&] { return server->activeWindow(); }});
    ShownFlagPanel panel;
    panel.onShow = [&] { model.appear(); };
    controller.setPanel(&panel);
    controller.setupHotKey();
    ASSERT_EQ(controller.hotKeyStatus(), WindowHUDController::HotKeyStatus::registered);

    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+w")}));
    ASSERT_TRUE(runEventsUntil([&] { return panel.visible; })) << "Alt+W did not reach the grab";
    // Desktop 1 is shown: the shell's window is listed only when its desktop is chosen or searched on.
    ASSERT_TRUE(runEventsUntil([&] { return !manager.refreshState().isRunning && !manager.appGroups.get().empty(); }));
    model.selectSpace(2); // the tab of desktop 2 switches there and lists its windows
    ASSERT_TRUE(runEventsUntil([&] { return server->currentSpace() == 2u; }));
    ASSERT_TRUE(runEventsUntil([&] { return !controller.hasOpenTransaction() && panel.visible; }));
    model.setSearchText(QStringLiteral("BUILD"));
    ASSERT_TRUE(runEventsUntil([&] {
        model.applyFilter();
        return model.rows().size() == 1;
    }));
    // Back on desktop 1, Return takes the user to the shell's window on desktop 2.
    ASSERT_TRUE(server->switchToSpace(1));
    ASSERT_TRUE(runEventsUntil([&] { return server->currentSpace() == 1u; }));
    model.handleKey(WindowSwitcherModel::Key::down, 0, {});
    model.handleKey(WindowSwitcherModel::Key::returnKey, 0, {});
    EXPECT_FALSE(panel.visible);
    ASSERT_TRUE(runEventsUntil([&] { return server->activeWindow() == shellWindow && server->currentSpace() == 2u; }))
        << "the window did not get the focus on its desktop: active " << server->activeWindow() << ", desktop " << server->currentSpace();

    // Alt+W twice: shown, then dismissed.
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+w")}));
    ASSERT_TRUE(runEventsUntil([&] { return panel.visible; }));
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+w")}));
    ASSERT_TRUE(runEventsUntil([&] { return !panel.visible; }));

    // The mouse trigger: Alt with the middle button, the click itself swallowed by the grab.
    root.settings.get()->windowHUDMouseTrigger = MouseTrigger{2, 0x80000};
    ASSERT_TRUE(runEventsUntil([&] { return controller.hasMouseTrigger(); }));
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("alt"), QStringLiteral("click"), QStringLiteral("2"),
                                                    QStringLiteral("keyup"), QStringLiteral("alt")}));
    ASSERT_TRUE(runEventsUntil([&] { return panel.visible; })) << "Alt+middle click did not reach the grab";
}

// A shortcut another client holds is reported as taken; a layout without the key reports it
// unavailable; neither is silently lost, and the shortcut comes back when the key does.
TEST(SwitcherX11, TakenShortcutsAndLayoutsWithoutTheKeyAreReported)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    QString failure;
    auto other = X11Connection::open(display->name(), &failure);
    ASSERT_TRUE(other) << failure.toStdString();
    int otherPresses = 0;
    auto held = other->grabKeysym('w', XCB_MOD_MASK_1, [&] { ++otherPresses; });
    ASSERT_EQ(held.result, X11Connection::GrabResult::grabbed);

    const auto connection = X11Connection::forDisplay(display->name());
    SwitcherRoot root;
    WindowHUDController::Services services;
    services.settings = &root.settings;
    services.isRecordingShortcut = &root.recording;
    services.keyGrab = std::make_unique<X11GlobalKeyGrab>(connection);
    WindowHUDController controller(std::move(services));
    controller.setupHotKey();
    EXPECT_EQ(controller.hotKeyStatus(), WindowHUDController::HotKeyStatus::taken);

    held.grab.reset();
    root.settings.get()->windowHUDModifiers = std::uint64_t(0x100000); // re-registers, now Super+W
    ASSERT_TRUE(runEventsUntil([&] { return controller.hotKeyStatus() == WindowHUDController::HotKeyStatus::registered; }));

    // A Russian layout has no key for the Latin W.
    ASSERT_TRUE(runTool(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display->name(), QStringLiteral("ru")}));
    ASSERT_TRUE(runEventsUntil([&] { return connection->keycodesFor('w').empty(); }));
    root.settings.get()->windowHUDModifiers = std::uint64_t(0x80000);
    ASSERT_TRUE(runEventsUntil([&] { return controller.hotKeyStatus() == WindowHUDController::HotKeyStatus::unavailable; }));
}

// A held shortcut moves with the layout: on a German layout Z sits where the US layout has Y, and
// the grab follows it there (and back), so the same shortcut still works.
TEST(SwitcherX11, AHeldShortcutFollowsTheKeyboardLayout)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const auto connection = X11Connection::forDisplay(display->name());
    ASSERT_TRUE(connection);
    const auto usZ = connection->keycodesFor('z');
    ASSERT_FALSE(usZ.empty());
    X11GlobalKeyGrab grab(connection);
    int presses = 0;
    ASSERT_EQ(grab.grab(6, 0x80000, [&] { ++presses; }), GlobalKeyGrab::Result::grabbed); // Option+Z
    int changes = 0;
    auto changed = connection->keyboardChanged.subscribe([&] { ++changes; });

    ASSERT_TRUE(runTool(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display->name(), QStringLiteral("de")}));
    ASSERT_TRUE(runEventsUntil([&] { return changes > 0 && connection->keycodesFor('z') != usZ; }));
    const auto deZ = connection->keycodesFor('z');
    ASSERT_FALSE(deZ.empty());
    ASSERT_TRUE(runEventsUntil([&] { return grab.heldKeycode() == deZ.front(); }));
    // Typed by keysym, the press lands on the German layout's Z key. XTEST types from a keyboard of
    // its own, so the server announces a keyboard change just before the press: the keymap read
    // that follows must not keep the press from the grab.
    X11KeySimulator simulator(connection);
    ASSERT_TRUE(simulator.postKeystroke(6, 0x80000));
    ASSERT_TRUE(runEventsUntil([&] { return presses > 0; })) << "the press on the new layout never reached the grab";

    ASSERT_TRUE(runTool(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display->name(), QStringLiteral("us")}));
    ASSERT_TRUE(runEventsUntil([&] { return grab.heldKeycode() == usZ.front(); }));
    ASSERT_TRUE(simulator.postKeystroke(6, 0x80000));
    ASSERT_TRUE(runEventsUntil([&] { return presses > 1; })) << "the press after switching back never reached the grab";
    // One keystroke, one press each time.
    connection->processPendingEvents();
    EXPECT_EQ(presses, 2);
}

// With the layouts US and Russian, every kind of shortcut fires in both: the window switcher's
// Alt+W, the menu-bar panel's Alt+M, a recorded Super+K and an application's Ctrl+Shift+P. Russian
// has no Latin letters, so each is the key that gives its letter in the US layout, as the desktop's
// own shortcuts are. The second layout comes while the keys are held and is chosen as a user
// chooses it (the group locked); keys are typed as raw key codes, since a tool that types symbols
// picks the layout itself. Setting the layouts reads the keymap once; choosing one reads nothing.
TEST(SwitcherX11, EveryShortcutFiresInEachLayoutOfTheKeyboard)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    QString failure;
    auto typist = X11Connection::open(display->name(), &failure);
    ASSERT_TRUE(typist && typist->hasExtension(&xcb_test_id)) << failure.toStdString();
    const auto connection = X11Connection::forDisplay(display->name());
    ASSERT_TRUE(connection);
    const auto roundTrip = [](X11Connection& c) { std::free(xcb_get_input_focus_reply(c.xcb(), xcb_get_input_focus(c.xcb()), nullptr)); };
    const auto fake = [&](std::uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(typist->xcb(), type, code, XCB_CURRENT_TIME, typist->root(), 0, 0, 0);
    };
    // The physical keys, as the US layout (the only one yet) names them.
    std::map<std::uint32_t, xcb_keycode_t> keys;
    for (std::uint32_t keysym : {0xffe9u /* Alt */, 0xffe3u /* Control */, 0xffe1u /* Shift */, 0xffebu /* Super */, std::uint32_t('w'),
                                 std::uint32_t('m'), std::uint32_t('k'), std::uint32_t('p')}) {
        const auto codes = typist->keycodesFor(keysym);
        ASSERT_FALSE(codes.empty()) << keysym;
        keys[keysym] = codes.front();
    }
    const auto press = [&](std::vector<std::uint32_t> modifiers, std::uint32_t key) {
        for (auto modifier : modifiers)
            fake(XCB_KEY_PRESS, keys[modifier]);
        fake(XCB_KEY_PRESS, keys[key]);
        fake(XCB_KEY_RELEASE, keys[key]);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            fake(XCB_KEY_RELEASE, keys[*it]);
        roundTrip(*typist);
    };
    // XTEST types from a keyboard of its own: the first key it sends announces that keyboard.
    press({}, 0xffe1);

    std::map<std::string, int> presses{{"Alt+W", 0}, {"Alt+M", 0}, {"Super+K", 0}, {"Ctrl+Shift+P", 0}};
    X11GlobalKeyGrab switcher(connection), panel(connection), recorded(connection);
    ASSERT_EQ(switcher.grab(13, 0x80000, [&] { ++presses["Alt+W"]; }), GlobalKeyGrab::Result::grabbed);
    ASSERT_EQ(panel.grab(46, 0x80000, [&] { ++presses["Alt+M"]; }), GlobalKeyGrab::Result::grabbed);
    ASSERT_EQ(recorded.grab(40, 0x100000, [&] { ++presses["Super+K"]; }), GlobalKeyGrab::Result::grabbed);
    test::ManualScheduler scheduler;
    auto settings = std::make_shared<UserSettings>();
    AppConfig editor(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    editor.enableProxyTrigger = true;
    editor.proxyKeyCode = 35; // P
    editor.proxyModifiers = 0x40000 | 0x20000;
    auto rules = settings->appConfigs.get();
    rules[editor.bundleIdentifier] = editor;
    settings->appConfigs = rules;
    GlobalHotkeyManager::Services services;
    services.settings = [settings] { return settings; };
    services.makeGrab = [connection] { return std::make_unique<X11GlobalKeyGrab>(connection); };
    services.scheduler = &scheduler;
    services.simulate = [&](std::uint16_t, std::uint64_t, QString, std::function<void()> done) {
        ++presses["Ctrl+Shift+P"];
        done();
    };
    GlobalHotkeyManager proxies(std::move(services));
    proxies.start();
    ASSERT_EQ(proxies.hotkeys().size(), 1u);

    const auto pressEach = [&] {
        const std::map<std::string, int> before = presses;
        press({0xffe9}, 'w');
        press({0xffe9}, 'm');
        press({0xffeb}, 'k');
        press({0xffe3, 0xffe1}, 'p');
        const auto pressedOnce = [&] {
            scheduler.runPending();
            for (const char* name : {"Alt+W", "Alt+M", "Super+K", "Ctrl+Shift+P"})
                if (presses[name] != before.at(name) + 1)
                    return false;
            return true;
        };
        EXPECT_TRUE(runEventsUntil(pressedOnce)) << "Alt+W " << presses["Alt+W"] << ", Alt+M " << presses["Alt+M"] << ", Super+K "
                                                 << presses["Super+K"] << ", Ctrl+Shift+P " << presses["Ctrl+Shift+P"];
        // The application's key takes presses half a second apart.
        scheduler.advance(1);
    };
    pressEach();

    int changes = 0;
    auto changed = connection->keyboardChanged.subscribe([&] { ++changes; });
    const auto readsBefore = connection->keymapReads();
    ASSERT_TRUE(runTool(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display->name(), QStringLiteral("us,ru")}));
    ASSERT_TRUE(runEventsUntil([&] { return changes > 0; })) << "the new layouts were not heard";
    roundTrip(*connection);
    connection->processPendingEvents();
    runEventsUntilIdle();
    EXPECT_EQ(connection->keymapReads(), readsBefore + 1);
    pressEach();

    // Russian is chosen, as a layout switch does it.
    const auto lockGroup = [&](std::uint8_t group) {
        const int before = changes;
        xcb_xkb_latch_lock_state(typist->xcb(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        roundTrip(*typist);
        ASSERT_TRUE(runEventsUntil([&] { return changes > before; })) << "the layout switch was not heard";
    };
    const auto readsInUs = connection->keymapReads();
    lockGroup(1);
    // In use now: the key of the US M gives the soft sign.
    const auto softSign = connection->keycodesFor(0x6d8);
    ASSERT_TRUE(!softSign.empty() && softSign.front() == keys['m']);
    pressEach();
    lockGroup(0);
    pressEach();
    EXPECT_EQ(connection->keymapReads(), readsInUs) << "choosing a layout read the keymap again";
    EXPECT_EQ(switcher.heldKeycode(), keys['w']);
    EXPECT_EQ(panel.heldKeycode(), keys['m']);
}

// A key pressed in Orvo's windows is named as the global grab finds keys: by the symbol the layout
// in use gives it or, where that is none of a shortcut's (Cyrillic), by the first other layout that
// gives one. So a key records the shortcut whose grab lands on that very key, in every layout, and
// Alt with the key of K is Alt+K while Russian is in use. Layouts us, ru and de (where Z and Y
// change places); the keys are named by the US layout.
TEST(SwitcherX11, KeysAreNamedInEveryLayoutAsTheGrabFindsThem)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const auto connection = X11Connection::forDisplay(display->name());
    ASSERT_TRUE(connection);
    std::map<char, xcb_keycode_t> us;
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz1,/")) {
        const auto codes = connection->keycodesFor(std::uint8_t(c));
        ASSERT_FALSE(codes.empty()) << c;
        us[c] = codes.front();
    }
    const xcb_keycode_t alt = connection->keycodesFor(0xffe9).front();
    int changes = 0;
    auto changed = connection->keyboardChanged.subscribe([&] { ++changes; });
    ASSERT_TRUE(runTool(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display->name(), QStringLiteral("us,ru,de")}));
    ASSERT_TRUE(runEventsUntil([&] { return changes > 0; }));

    struct Case {
        std::uint8_t group;
        char key;
        std::uint16_t stored;
    };
    const Case cases[] = {
        {0, 'k', 40}, {1, 'k', 40}, {2, 'k', 40},
        {1, 'y', 16}, // н in Russian: the US layout, the first, names it
        {2, 'y', 6},  {2, 'z', 16}, // German names them itself
        {1, '1', 18}, {1, '/', 47}, // Russian's own 1, and its full stop on the key of the US slash
        {1, ',', 43}, // б in Russian
    };
    for (const std::uint8_t group : {0, 1, 2}) {
        SCOPED_TRACE(int(group));
        const int before = changes;
        xcb_xkb_latch_lock_state(connection->xcb(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection->xcb(), xcb_get_input_focus(connection->xcb()), nullptr));
        if (group != 0)
            ASSERT_TRUE(runEventsUntil([&] { return changes > before; })) << "the layout switch was not heard";
        for (const Case& c : cases)
            if (c.group == group)
                EXPECT_EQ(keypresses::storedKeyCodeOn(*connection, us[c.key]), c.stored) << c.key;
        for (const auto& [name, key] : us)
            if (name >= 'a' && name <= 'z') {
                const auto stored = keypresses::storedKeyCodeOn(*connection, key);
                ASSERT_TRUE(stored && *stored != storedkeys::kNoKey) << name;
                EXPECT_EQ(keypresses::shortcutKeyOn(*connection, *stored), key) << name;
            }
        EXPECT_EQ(keypresses::storedKeyCodeOn(*connection, alt), storedkeys::kNoKey);
    }

    // A keyboard whose only layout is Russian names no Latin letter.
    ASSERT_TRUE(runTool(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display->name(), QStringLiteral("ru")}));
    ASSERT_TRUE(runEventsUntil([&] { return connection->keycodesFor('k').empty(); }));
    EXPECT_EQ(keypresses::storedKeyCodeOn(*connection, us['k']), storedkeys::kNoKey);
    EXPECT_EQ(keypresses::shortcutKeyOn(*connection, 40), std::nullopt);
}

// While watched, clicks anywhere are seen with the modifiers held, in the stored numbering (X 8 is
// back, 3); the wheel is not a click; once stopped nothing more comes.
TEST(SwitcherX11, TheClickMonitorSeesClicksAnywhereWhileWatching)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    QString failure;
    auto other = X11Connection::open(display->name(), &failure);
    ASSERT_TRUE(other) << failure.toStdString();
    const auto alt = other->keycodesFor(0xffe9);
    ASSERT_FALSE(alt.empty());
    const auto fake = [&](std::uint8_t type, std::uint8_t detail) {
        xcb_test_fake_input(other->xcb(), type, detail, XCB_CURRENT_TIME, other->root(), 0, 0, 0);
        xcb_flush(other->xcb());
    };
    const auto watcher = X11Connection::forDisplay(display->name());
    // The server has handled what `other` sent, and what it sent us because of it is read.
    const auto settle = [&] {
        for (const auto& c : {other, watcher})
            std::free(xcb_get_input_focus_reply(c->xcb(), xcb_get_input_focus(c->xcb()), nullptr));
        watcher->processPendingEvents();
    };

    X11GlobalClickMonitor monitor(watcher);
    std::vector<std::pair<std::int64_t, std::uint64_t>> seen;
    ASSERT_TRUE(monitor.start([&](std::int64_t button, std::uint64_t flags) { seen.emplace_back(button, flags); }));
    settle();
    fake(XCB_KEY_PRESS, alt.front());
    fake(XCB_BUTTON_PRESS, 2);
    ASSERT_TRUE(runEventsUntil([&] { return !seen.empty(); }));
    fake(XCB_BUTTON_RELEASE, 2);
    fake(XCB_KEY_RELEASE, alt.front());
    fake(XCB_BUTTON_PRESS, 4); // the wheel
    fake(XCB_BUTTON_RELEASE, 4);
    fake(XCB_BUTTON_PRESS, 8);
    fake(XCB_BUTTON_RELEASE, 8);
    ASSERT_TRUE(runEventsUntil([&] { return seen.size() >= 2; }));
    settle();
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{2, 0x80000}, {3, 0}}));

    monitor.stop();
    settle();
    fake(XCB_BUTTON_PRESS, 2);
    fake(XCB_BUTTON_RELEASE, 2);
    settle();
    EXPECT_EQ(seen.size(), 2u);
}

// XTEST keystrokes press their modifiers explicitly: another client's grab of Ctrl+Shift+K sees
// the simulated key with both modifiers held.
TEST(SwitcherX11, SimulatedKeystrokesCarryTheirModifiers)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    QString failure;
    auto other = X11Connection::open(display->name(), &failure);
    ASSERT_TRUE(other) << failure.toStdString();
    int presses = 0;
    auto held = other->grabKeysym('k', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, [&] { ++presses; });
    ASSERT_EQ(held.result, X11Connection::GrabResult::grabbed);
    int plain = 0;
    auto plainK = other->grabKeysym('k', 0, [&] { ++plain; });
    ASSERT_EQ(plainK.result, X11Connection::GrabResult::grabbed);

    X11KeySimulator simulator(X11Connection::forDisplay(display->name()));
    ASSERT_TRUE(simulator.postKeystroke(40, 0x40000 | 0x20000));
    ASSERT_TRUE(runEventsUntil([&] { return presses == 1; }));
    EXPECT_EQ(plain, 0);
    ASSERT_TRUE(simulator.postKeystroke(40, 0));
    ASSERT_TRUE(runEventsUntil([&] { return plain == 1; }));
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(simulator.postKeystroke(10, 0)); // no key for this code
}

// A held shortcut is one press: the key's repeats while it is held trigger nothing more (the panel
// would open and close with each); pressed again, it triggers again.
TEST(SwitcherX11, AHeldShortcutTriggersOnce)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    QString failure;
    auto grabber = X11Connection::open(display->name(), &failure);
    ASSERT_TRUE(grabber) << failure.toStdString();
    int presses = 0;
    auto held = grabber->grabKeysym('w', XCB_MOD_MASK_1, [&] { ++presses; });
    ASSERT_EQ(held.result, X11Connection::GrabResult::grabbed);
    auto typist = X11Connection::open(display->name(), &failure);
    ASSERT_TRUE(typist) << failure.toStdString();
    const auto alt = typist->keycodesFor(0xffe9);
    const auto w = typist->keycodesFor('w');
    ASSERT_FALSE(alt.empty() || w.empty());
    const auto fake = [&](std::uint8_t type, std::uint8_t detail) {
        xcb_test_fake_input(typist->xcb(), type, detail, XCB_CURRENT_TIME, typist->root(), 0, 0, 0);
        std::free(xcb_get_input_focus_reply(typist->xcb(), xcb_get_input_focus(typist->xcb()), nullptr));
    };
    fake(XCB_KEY_PRESS, alt.front());
    fake(XCB_KEY_PRESS, w.front());
    ASSERT_TRUE(runEventsUntil([&] { return presses == 1; }));
    // Held: a key pressed again while it is down is a repeat, as the server's own repeats are.
    for (int repeat = 0; repeat < 12; ++repeat)
        fake(XCB_KEY_PRESS, w.front());
    fake(XCB_KEY_RELEASE, w.front());
    // A press at the very moment of a release is a repeat too: the next press comes once the
    // server's clock has moved on, as a window property of our own shows it.
    xcb_connection_t* clock = xcb_connect(qPrintable(display->name()), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(clock));
    const xcb_window_t probe = xcb_generate_id(clock);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(clock, XCB_COPY_FROM_PARENT, probe, typist->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const auto serverTime = [&]() -> xcb_timestamp_t {
        xcb_change_property(clock, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(clock);
        while (xcb_generic_event_t* event = xcb_wait_for_event(clock)) {
            const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            const xcb_timestamp_t time = changed ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
            std::free(event);
            if (changed)
                return time;
        }
        return 0;
    };
    const xcb_timestamp_t released = serverTime();
    while (serverTime() == released) {
    }
    xcb_disconnect(clock);
    fake(XCB_KEY_PRESS, w.front());
    fake(XCB_KEY_RELEASE, w.front());
    fake(XCB_KEY_RELEASE, alt.front());
    // The events come in order: once the second press is seen, so were the repeats before it.
    ASSERT_TRUE(runEventsUntil([&] { return presses >= 2; }));
    EXPECT_EQ(presses, 2) << "the repeats of a held key triggered too";
}

// A proxy shortcut pressed while another application has the focus brings the rule's application
// forward and types the keystroke into it, modifiers and all; our own grab of the same key is
// released around it, so the keystroke is not taken by us again.
TEST(SwitcherX11, ProxyShortcutTypesItsKeystrokeIntoItsApplication)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    SwitcherX11Desktop desktop;
    ASSERT_TRUE(desktop.open(display->name(), {{QStringLiteral("org.orvo.Editor"), QStringLiteral("Editor"), QStringLiteral("OrvoEditor")},
                                               {QStringLiteral("org.orvo.Notes"), QStringLiteral("Notes"), QStringLiteral("OrvoNotes")}}))
        << desktop.failure.toStdString();
    auto& workspace = desktop.workspace;
    auto& server = desktop.server;
    const auto connection = desktop.connection;

    auto editor = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("editor"), QStringLiteral("OrvoEditor"), QStringLiteral("--print-keys")});
    auto notes = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("notes"), QStringLiteral("OrvoNotes")});
    ASSERT_TRUE(editor->isReady() && notes->isReady()) << editor->error().toStdString();
    std::uint32_t notesWindow = 0;
    ASSERT_TRUE(runEventsUntil([&] {
        for (const auto& w : server->windows())
            if (w.pid == notes->pid())
                notesWindow = w.id;
        return notesWindow != 0 && !workspace->runningApplications(QStringLiteral("org.orvo.Editor")).empty();
    }));
    ASSERT_TRUE(server->activateWindow(notesWindow));
    ASSERT_TRUE(runEventsUntil([&] { return server->activeWindow() == notesWindow; }));

    auto settings = std::make_shared<UserSettings>();
    AppConfig rule(QStringLiteral("org.orvo.Editor"), QStringLiteral("Editor"));
    rule.enableProxyTrigger = true;
    rule.proxyKeyCode = 40;                // K
    rule.proxyModifiers = 0x40000 | 0x20000; // Control and Shift
    settings->appConfigs = std::map<QString, AppConfig>{{QStringLiteral("org.orvo.Editor"), rule}};

    X11KeySimulator simulator(connection);
    std::unique_ptr<GlobalHotkeyManager> hotkeys;
    KeySimulation simulation({.simulator = &simulator,
                              .runningApplications = [&](const QString& id) { return workspace->runningApplications(id); },
                              .activeWindowOwner = [&]() -> pid_t {
                                  const auto window = server->activeWindow();
                                  return window ? server->ownerOf(window) : 0;
                              },
                              .suspendHotKeys = [&](bool suspended) { hotkeys->setSuspended(suspended); }});
    int sent = 0;
    hotkeys = std::make_unique<GlobalHotkeyManager>(GlobalHotkeyManager::Services{
        .settings = [&] { return settings; },
        .makeGrab = [&] { return std::make_unique<X11GlobalKeyGrab>(connection); },
        .simulate = [&](std::uint16_t key, std::uint64_t mods, QString id, std::function<void()> done) {
            [](KeySimulation& s, std::uint16_t key, std::uint64_t mods, QString id, std::function<void()> done, int& sent) -> QCoro::Task<void> {
                if (co_await s.simulateKeystroke(key, mods, id, false))
                    ++sent;
                done();
            }(simulation, key, mods, std::move(id), std::move(done), sent);
        }});
    hotkeys->start();
    ASSERT_EQ(hotkeys->hotkeys().size(), 1u);

    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+k")}));
    ASSERT_TRUE(runEventsUntil([&] { return sent == 1; })) << "the keystroke was not sent";
    EXPECT_EQ(server->ownerOf(server->activeWindow()), editor->pid());
    QByteArray typed;
    ASSERT_TRUE(runEventsUntil([&] {
        typed += editor->process().readAllStandardOutput();
        return typed.contains("key ");
    }));
    // Control and Shift pressed first (the modifier keys themselves arrive too), then K with both
    // held (Shift 1 + Control 4), once: our grab did not take the keystroke again.
    ASSERT_TRUE(runEventsUntil([&] {
        typed += editor->process().readAllStandardOutput();
        return typed.contains("state 5");
    })) << typed.toStdString();
    EXPECT_EQ(typed.count("state 5"), 1) << typed.toStdString();
    EXPECT_EQ(typed.count("key "), 3) << typed.toStdString();
    EXPECT_TRUE(hotkeys->hotkeys().size() == 1u);
}
