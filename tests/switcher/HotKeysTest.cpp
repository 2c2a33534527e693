/*
 * Checks the path from a stored shortcut, a key code with a mask of modifier flags, to its names
 * and X values, and from there to a held grab, a toggled panel or a keystroke typed into another
 * application. The table tests call pure translations. The fixtures build a controller, a hot key
 * manager or a key simulation out of callbacks and fakes, with a shared grab ledger standing for
 * the keys held and taken. Time is driven by hand: after a setting changes or a key is pressed, a
 * test runs the pending work or advances the scheduler before it looks at the outcome.
 */
#include "platform/StoredKeys.h"
#include "platform/StringTables.h"
#include "platform/Observable.h"
#include "platform/x11/X11GlobalButtonGrab.h"
#include "platform/x11/X11GlobalKeyGrab.h"
#include "settings/UserSettings.h"
#include "switcher/GlobalHotKey.h"
#include "switcher/GlobalHotkeyManager.h"
#include "switcher/KeySimulation.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/WindowHUDController.h"

#include "support/FakeHotKeys.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/StringBundleFixture.h"

#include <xcb/xproto.h>

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// One bit per modifier, so masks combine with a bitwise or. Shift, Control, Option and Command
// together make 0x1E0000, the literal used in the table below; Caps Lock is the bit beneath them
// and is not part of that sum.
constexpr std::uint64_t kShiftFlag = 0x20000;
constexpr std::uint64_t kControlFlag = 0x40000;
constexpr std::uint64_t kOptionFlag = 0x80000;
constexpr std::uint64_t kCommandFlag = 0x100000;
constexpr std::uint64_t kCapsLockFlag = 0x10000;

// ---- the stored form and its translations --------------------------------------------------

TEST(ShortcutKeyTables, ModifierMasksAndTheirNames)
{
    // One stored mask with its three translations, so that a single row shows whether the stored,
    // the X11 and the displayed forms still agree.
    struct Case {
        std::uint64_t flags;
        std::uint32_t carbon;
        std::uint16_t x11;
        const char* shown; // in the desktop's words, never glyphs
    };
    // The words come in the fixed order Ctrl, Alt, Shift, Super, whatever the order of the bits.
    // With the four modifiers set, the Carbon mask is 0x100 + 0x200 + 0x800 + 0x1000 = 0x1B00.
    // Caps Lock adds nothing to any of the three forms, so a shortcut stored with it equals the
    // one without.
    const Case cases[] = {
        {kOptionFlag, 0x800, XCB_MOD_MASK_1, "Alt+W"},
        {kCommandFlag, 0x100, XCB_MOD_MASK_4, "Super+W"},
        {kCommandFlag | kOptionFlag, 0x900, XCB_MOD_MASK_1 | XCB_MOD_MASK_4, "Alt+Super+W"},
        {kControlFlag, 0x1000, XCB_MOD_MASK_CONTROL, "Ctrl+W"},
        {kShiftFlag | kControlFlag, 0x1200, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, "Ctrl+Shift+W"},
        {0x1E0000, 0x1B00, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4, "Ctrl+Alt+Shift+Super+W"},
        {kCapsLockFlag, 0, 0, "W"},
        {0x800000 | kOptionFlag, 0x800, XCB_MOD_MASK_1, "Alt+W"}, // Fn dropped
        {0, 0, 0, "W"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortcutkeys::carbonModifiers(c.flags), c.carbon) << std::hex << c.flags;
        EXPECT_EQ(X11GlobalKeyGrab::xModifiers(c.flags), c.x11) << std::hex << c.flags;
        // Key code 13 is W throughout, so the rows differ only in the modifier part of the text.
        EXPECT_EQ(shortcutkeys::displayText(13, c.flags), QString::fromUtf8(c.shown)) << std::hex << c.flags;
    }
}

// Installs small English and German tables, so that the expected names depend on this test alone
// and not on the translations that are shipped.
class ShortcutKeyNames : public test::StringBundleFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so that nothing it installs can replace the tables set after
        // it.
        StringBundleFixture::SetUp();
        // The German table has no entry for Alt, and the English one none for any modifier. The
        // tests still expect "Alt+W" and "Ctrl+Shift+K", so a word without an entry is shown as
        // its own key.
        StringTables::setTablesForTesting({{"en", {{"Return", "Return"}, {"Escape", "Escape"}, {"Space", "Space"}}},
                                         {"de", {{"Return", "Eingabe"}, {"Escape", "Escape"}, {"Space", "Leertaste"}, {"Ctrl", "Strg"}, {"Shift", "Umschalt"}}}});
    }
};

TEST_F(ShortcutKeyNames, KeyCodesMapToUSLayoutNamesAndKeysyms)
{
    // The keysym is optional because some codes have no key in X. The code itself needs no such
    // marker: 0 is a real key, A.
    struct Case {
        std::uint16_t code;
        const char* name;
        std::optional<std::uint32_t> keysym;
    };
    // Name and keysym can be missing independently. Code 122 has a keysym but no name and falls
    // back to "Key 122", while 10 and 200 have neither. Letters are named in upper case but map to
    // the lower-case keysym, since Shift is carried by the modifiers. The key named Delete gives
    // X's BackSpace keysym, and Forward Delete gives X's Delete.
    const Case cases[] = {
        {13, "W", 'w'},       {0, "A", 'a'},         {46, "M", 'm'},         {1, "S", 's'},          {29, "0", '0'},
        {18, "1", '1'},       {22, "6", '6'},        {23, "5", '5'},         {27, "-", '-'},         {50, "`", '`'},
        {42, "\\", '\\'},     {36, "Return", 0xff0d}, {53, "Escape", 0xff1b}, {49, "Space", ' '},    {123, "←", 0xff51},
        {126, "↑", 0xff52},   {122, "Key 122", 0xffbe}, {10, "Key 10", std::nullopt}, {200, "Key 200", std::nullopt},
        {51, "Delete", 0xff08}, {117, "Forward Delete", 0xffff},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortcutkeys::keyName(c.code), QString::fromUtf8(c.name)) << c.code;
        EXPECT_EQ(storedkeys::keysymOf(c.code), c.keysym) << c.code;
    }
    EXPECT_EQ(shortcutkeys::displayText(13, kOptionFlag), QStringLiteral("Alt+W"));
    EXPECT_EQ(shortcutkeys::displayText(40, kControlFlag | kShiftFlag), QStringLiteral("Ctrl+Shift+K"));
    // From here to the end of the test, names are looked up in the German table; the checks above
    // ran before the switch.
    const ScopedPresentationBundle german(StringTables::languageBundle(QStringLiteral("de")));
    EXPECT_EQ(shortcutkeys::keyName(36), QStringLiteral("Eingabe"));
    EXPECT_EQ(shortcutkeys::displayText(13, kOptionFlag), QStringLiteral("Alt+W")); // characters never follow the language
    EXPECT_EQ(shortcutkeys::displayText(36, kControlFlag | kShiftFlag), QStringLiteral("Strg+Umschalt+Eingabe"));
}

// A fixed shortcut another program holds is tried again every few seconds while the program runs;
// the log says so once, not at every try, and again once the key was held and lost.
TEST(GlobalHotKeyLog, ARetriedKeyThatStaysTakenIsWarnedOfOnce)
{
    // The ledger is shared, so the test can still change which keys are taken after the hot key
    // has become the owner of its grab.
    auto ledger = std::make_shared<test::FakeGrabLedger>();
    ledger->taken.push_back({46, 0x80000});
    GlobalHotKey key(7, std::make_unique<test::FakeKeyGrab>(ledger));
    test::LogCapture log;
    // Counts warnings only, each matching entry adding one, so that log lines of other levels do
    // not disturb the numbers expected below.
    const auto warnings = [&] {
        int n = 0;
        for (const auto& e : log.entries())
            n += e.type == QtWarningMsg;
        return n;
    };
    // Five failures in a row must each report that the key is taken, yet leave one warning in the
    // log.
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(key.registerKey(46, 0x80000, {}), GlobalKeyGrab::Result::taken);
    EXPECT_EQ(warnings(), 1);
    // Once the key is free the next try succeeds, and that success is what allows a later failure
    // to be warned of again.
    ledger->taken.clear();
    EXPECT_EQ(key.registerKey(46, 0x80000, {}), GlobalKeyGrab::Result::grabbed);
    ledger->taken.push_back({46, 0x80000});
    // The key is let go before the next try, which then finds it taken by the other holder. That
    // gives the second warning: one for the five early tries and one for this loss.
    key.unregister();
    EXPECT_EQ(key.registerKey(46, 0x80000, {}), GlobalKeyGrab::Result::taken);
    EXPECT_EQ(warnings(), 2);
}

TEST(ShortcutKeyTables, MouseButtonsMapToXButtons)
{
    // Stored buttons count left, right, middle from 0, while X counts left, middle, right from 1,
    // so 1 becomes 3 and 2 stays 2. X uses 4 to 7 for scrolling, so from the stored button 3 on
    // the offset is five: 3 becomes 8 and 5 becomes 10. Values out of range, negative ones
    // included, give 0, which is no real button's number in X.
    const std::pair<std::int64_t, std::uint8_t> cases[] = {{0, 1}, {1, 3}, {2, 2}, {3, 8}, {4, 9}, {5, 10}, {-1, 0}, {9999, 0}};
    for (const auto& [button, x] : cases)
        EXPECT_EQ(X11GlobalButtonGrab::xButton(button), x) << button;
}

// ---- the switcher's triggers, presentation and dismissal -----------------------------------

class FakePanel final : public SwitcherPanel {
public:
    bool visible = false;
    int shows = 0;
    // Empty until the first show, so a panel that was never shown differs from one shown without
    // following the mouse.
    std::optional<bool> lastFollowMouse;
    void showPanel(bool followMouse) override
    {
        visible = true;
        ++shows;
        lastFollowMouse = followMouse;
    }
    void hidePanel() override { visible = false; }
    bool isPanelVisible() const override { return visible; }
};

// The two observable values the controller is given by address. Changing them in a test is how a
// settings change or the start of a recording reaches it.
struct FakeAppRoot : ObservableObject {
    Published<std::shared_ptr<UserSettings>> settings{*this, std::make_shared<UserSettings>()};
    Published<bool> recording{*this, false};
};

// Builds the controller around fakes but does not register the triggers. A test first arranges its
// settings and taken keys, then calls setupHotKey itself.
class SwitcherControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowHUDController::Services services;
        services.settings = &root.settings;
        services.isRecordingShortcut = &root.recording;
        services.keyGrab = std::make_unique<test::FakeKeyGrab>(ledger);
        auto button = std::make_unique<test::FakeButtonGrab>();
        // The plain pointer is kept before ownership moves on, because the test still has to read
        // what is held and fire the press callback. It is valid only as long as the grab's owner
        // keeps the grab.
        buttons = button.get();
        services.buttonGrab = std::move(button);
        services.refreshWindows = [this] { ++refreshes; };
        controller = std::make_unique<WindowHUDController>(std::move(services));
        controller->setPanel(&panel);
    }
    UserSettings& settings() { return *root.settings.get(); }
    // A press of the key as the X server delivers it: the toggle follows in a later turn.
    void press(std::uint16_t key, std::uint64_t mods)
    {
        // A fatal assertion leaves only this helper, not the calling test, so a key that is not
        // held is reported here and the test then runs on.
        ASSERT_TRUE(ledger->press(key, mods)) << "key " << key << " is not held";
        scheduler.runPending();
    }

    // Declared first, so it exists before the other members are built and is destroyed after them.
    test::ManualScheduler scheduler;
    FakeAppRoot root;
    std::shared_ptr<test::FakeGrabLedger> ledger = std::make_shared<test::FakeGrabLedger>();
    test::FakeButtonGrab* buttons = nullptr;
    FakePanel panel;
    int refreshes = 0;
    // Declared last and so destroyed first, while the panel, the settings and the scheduler it
    // works with are still alive.
    std::unique_ptr<WindowHUDController> controller;
};

TEST_F(SwitcherControllerTest, DefaultShortcutTogglesThePanelAndAsksForARefresh)
{
    test::LogCapture logs;
    controller->setupHotKey();
    EXPECT_TRUE(ledger->isHeld(13, kOptionFlag));
    EXPECT_EQ(controller->hotKeyStatus(), WindowHUDController::HotKeyStatus::registered);
    // The log writes the mask in decimal: 524288 is 0x80000, the Option bit alone.
    EXPECT_TRUE(logs.contains(QStringLiteral("Grabbing the global shortcut Alt+W: KeyCode=13, ModifierFlags=524288")));

    press(13, kOptionFlag);
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(refreshes, 0); // after the first frame
    scheduler.advance(0.1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(panel.lastFollowMouse, false);
    EXPECT_TRUE(logs.contains(QStringLiteral("Action dispatched for ID 1")));
    // The same key closes the panel again, which shows that a press toggles and does not merely
    // show.
    press(13, kOptionFlag);
    EXPECT_FALSE(panel.visible);
    // The grab's own shortcut, pressed while the panel holds the keyboard, is recognised on the four
    // modifier bits alone (Caps Lock ignored, Shift not).
    const auto isW = [](std::uint16_t code) { return code == 13; };
    EXPECT_TRUE(controller->isOwnShortcut(isW, kOptionFlag | kCapsLockFlag));
    EXPECT_FALSE(controller->isOwnShortcut(isW, kOptionFlag | kShiftFlag));
}

TEST_F(SwitcherControllerTest, ATakenOrUntypableShortcutIsReportedNotLost)
{
    // The default shortcut is marked as held by another program before the controller first asks
    // for it.
    ledger->taken.emplace_back(13, kOptionFlag);
    int changes = 0;
    auto sub = controller->hotKeyStatusChanged.subscribe([&] { ++changes; });
    controller->setupHotKey();
    EXPECT_EQ(controller->hotKeyStatus(), WindowHUDController::HotKeyStatus::taken);
    EXPECT_EQ(changes, 1);
    // The panel's own handling still knows the shortcut.
    EXPECT_TRUE(controller->isOwnShortcut([](std::uint16_t code) { return code == 13; }, kOptionFlag));

    settings().windowHUDKeyCode = std::uint16_t(250); // no key for it on this layout
    scheduler.runPending();
    EXPECT_EQ(controller->hotKeyStatus(), WindowHUDController::HotKeyStatus::unavailable);
    settings().windowHUDKeyCode = std::uint16_t(46);
    scheduler.runPending();
    EXPECT_EQ(controller->hotKeyStatus(), WindowHUDController::HotKeyStatus::registered);
    // Moving to a usable key needs no new call to setupHotKey; the change of the setting is
    // enough. The modifier was not touched and still applies.
    EXPECT_TRUE(ledger->isHeld(46, kOptionFlag));
    // Exactly one key is held, so the earlier shortcuts have left no grab behind.
    EXPECT_EQ(ledger->held.size(), 1u);
}

TEST_F(SwitcherControllerTest, TriggersFollowTheSwitchTheRecordingAndTheSettings)
{
    // Caps Lock is stored with the trigger on purpose: the grab below must be asked for with the
    // Option bit alone.
    settings().windowHUDMouseTrigger = MouseTrigger{2, kOptionFlag | kCapsLockFlag};
    controller->setupHotKey();
    ASSERT_TRUE(buttons->held);
    EXPECT_EQ(*buttons->held, (std::pair<std::int64_t, std::uint64_t>{2, kOptionFlag}));

    // Turning the feature off releases the key and the button, and turning it on again takes both
    // back from the unchanged settings.
    settings().enableWindowManager = false;
    scheduler.runPending();
    EXPECT_TRUE(ledger->held.empty());
    EXPECT_FALSE(buttons->held);
    settings().enableWindowManager = true;
    scheduler.runPending();
    EXPECT_TRUE(ledger->isHeld(13, kOptionFlag));
    EXPECT_TRUE(buttons->held);

    // A recording releases both triggers. A key that stayed grabbed would go to the grab instead
    // of the recorder.
    root.recording = true;
    scheduler.runPending();
    EXPECT_TRUE(ledger->held.empty());
    EXPECT_FALSE(buttons->held);
    // The shortcut changes while nothing is held. When the recording ends, the new key has to be
    // taken and the old one must not come back.
    settings().windowHUDKeyCode = std::uint16_t(1);
    settings().windowHUDModifiers = std::optional<std::uint64_t>{};
    root.recording = false;
    scheduler.runPending();
    EXPECT_TRUE(ledger->isHeld(1, 0)); // none counts as no modifier
    EXPECT_FALSE(ledger->isHeld(13, kOptionFlag));

    // Without a key code there is nothing to grab, and the status is off, as distinct from taken
    // or unavailable.
    settings().windowHUDKeyCode = std::nullopt;
    scheduler.runPending();
    EXPECT_TRUE(ledger->held.empty());
    EXPECT_EQ(controller->hotKeyStatus(), WindowHUDController::HotKeyStatus::off);
}

TEST_F(SwitcherControllerTest, MouseTriggerTogglesAndAPlainLeftOrRightClickIsRefused)
{
    settings().windowHUDMouseTrigger = MouseTrigger{3, 0};
    controller->setupHotKey();
    // Stops the test here if no callback was installed, since calling an empty std::function
    // throws.
    ASSERT_TRUE(buttons->onPress);
    buttons->onPress();
    scheduler.runPending();
    EXPECT_TRUE(panel.visible);

    // A grab on a bare left or right button would take ordinary clicks away from the applications
    // under the pointer, so neither is held.
    for (std::int64_t button : {0, 1}) {
        settings().windowHUDMouseTrigger = MouseTrigger{button, 0};
        scheduler.runPending();
        EXPECT_FALSE(buttons->held) << button;
    }
    // With a modifier even the left button is accepted, since plain clicks stay untouched.
    settings().windowHUDMouseTrigger = MouseTrigger{0, kCommandFlag};
    scheduler.runPending();
    EXPECT_TRUE(buttons->held);

    // The answer is set before the setting changes, because the new grab is requested when the
    // pending work runs.
    buttons->answer = GlobalButtonGrab::Result::taken;
    settings().windowHUDMouseTrigger = MouseTrigger{2, kOptionFlag};
    scheduler.runPending();
    EXPECT_EQ(controller->mouseTriggerStatus(), GlobalButtonGrab::Result::taken);
    EXPECT_FALSE(controller->hasMouseTrigger());
}

TEST_F(SwitcherControllerTest, LosingTheFocusDismissesExceptJustAfterShowing)
{
    settings().windowHUDFollowMouse = true;
    controller->show();
    EXPECT_EQ(panel.lastFollowMouse, true);
    // The first loss of focus comes 0.2 s after showing and is ignored; the second comes at 0.5 s
    // and dismisses. The grace period therefore ends somewhere between the two.
    scheduler.advance(0.2);
    controller->panelDeactivated();
    EXPECT_TRUE(panel.visible);
    scheduler.advance(0.3);
    controller->panelDeactivated();
    EXPECT_FALSE(panel.visible);

    controller->show();
    // At 0.1 s a loss of focus would still be ignored, so it is the click that closes the panel.
    scheduler.advance(0.1);
    controller->clickedOutside(); // a click is never held off
    EXPECT_FALSE(panel.visible);
}

TEST_F(SwitcherControllerTest, SpaceSwitchTransactionHidesThePanelUntilTheDesktopChangesOrTimesOut)
{
    test::LogCapture logs;
    controller->show();
    // The first transaction would time out at 1.6 s. The second replaces it at 1.0 s and would
    // time out at 2.6 s. The desktop changes at 1.8 s, after the first limit and before the
    // second, so the replaced timer has had its chance to interfere.
    const QUuid first = controller->beginSpaceSwitchTransaction(1.6);
    EXPECT_FALSE(panel.visible);
    scheduler.advance(1.0);
    controller->panelDeactivated(); // still suppressed
    const QUuid second = controller->beginSpaceSwitchTransaction(1.6);
    EXPECT_TRUE(logs.contains(QStringLiteral("reason=replace")));
    EXPECT_FALSE(panel.visible);
    // Ending by an identifier that has been replaced must leave the newer transaction open;
    // otherwise a late answer to the first switch would cut the second one short.
    controller->endSpaceSwitchTransaction(first, QStringLiteral("stale")); // not the open one
    EXPECT_TRUE(controller->hasOpenTransaction());
    scheduler.advance(0.8);
    controller->activeSpaceChanged();
    EXPECT_TRUE(panel.visible);
    EXPECT_TRUE(logs.contains(QStringLiteral("reason=active_space_changed restoredWindows=1")));
    // This moves the clock to 3.8 s, past both limits.
    scheduler.advance(2.0); // the old timeout does nothing
    EXPECT_TRUE(panel.visible);
    // Checked before the last transaction starts, because the captured log keeps growing and that
    // one does end by timeout.
    EXPECT_FALSE(logs.contains(QStringLiteral("reason=timeout")));
    (void)second;

    // Without a change of desktop the timeout brings the panel back; its suppression lasts at least 0.6 s.
    controller->beginSpaceSwitchTransaction(0.2);
    scheduler.advance(0.2);
    EXPECT_TRUE(panel.visible);
    EXPECT_TRUE(logs.contains(QStringLiteral("reason=timeout")));
}

// ---- proxy hot keys ----------------------------------------------------------------------------

class ProxyHotkeysTest : public ::testing::Test {
protected:
    // The manager is built but not started, so a test can write its rules first and have them read
    // by start.
    void SetUp() override
    {
        GlobalHotkeyManager::Services services;
        // Hands out the settings on each call, so the manager can read rules as they are at the
        // moment of a press.
        services.settings = [this] { return settings; };
        // Each grab is a separate object, but they share one ledger, where the tests see the held
        // keys together.
        services.makeGrab = [this] { return std::make_unique<test::FakeKeyGrab>(ledger); };
        // Records the keystroke and keeps its completion callback instead of calling it, so a
        // delivery lasts until the test calls pendingDone.
        services.simulate = [this](std::uint16_t key, std::uint64_t mods, QString bundleId, std::function<void()> done) {
            sent.push_back({key, mods, bundleId});
            pendingDone = std::move(done);
        };
        manager = std::make_unique<GlobalHotkeyManager>(std::move(services));
    }
    void rule(const QString& bundleId, std::optional<std::uint16_t> key, std::optional<std::uint64_t> mods, bool on = true)
    {
        // The whole map is copied, changed and assigned back, because a change is published by
        // assigning the setting, not by editing an entry in place. A second rule for the same
        // application replaces the first.
        auto configs = settings->appConfigs.get();
        AppConfig config;
        config.enableProxyTrigger = on;
        config.proxyKeyCode = key;
        config.proxyModifiers = mods;
        configs[bundleId] = config;
        settings->appConfigs = configs;
    }
    struct Sent {
        std::uint16_t key;
        std::uint64_t mods;
        QString bundleId;
    };

    test::ManualScheduler scheduler;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    std::shared_ptr<test::FakeGrabLedger> ledger = std::make_shared<test::FakeGrabLedger>();
    std::vector<Sent> sent;
    std::function<void()> pendingDone;
    std::unique_ptr<GlobalHotkeyManager> manager;
};

TEST_F(ProxyHotkeysTest, RulesWithAKeyAndTheSwitchOnAreHeldAndPressesSendTheirKeystroke)
{
    rule(QStringLiteral("org.example.editor"), 7, kCommandFlag);
    rule(QStringLiteral("org.example.bare"), 8, std::nullopt);
    rule(QStringLiteral("org.example.off"), 9, 0, false);
    rule(QStringLiteral("org.example.nokey"), std::nullopt, 0);
    manager->start();
    // Of the four rules two are held. One is switched off and one has no key; the rule without
    // modifiers counts, with a mask of 0.
    EXPECT_EQ(manager->hotkeys().size(), 2u);
    EXPECT_TRUE(ledger->isHeld(7, kCommandFlag));
    EXPECT_TRUE(ledger->isHeld(8, 0));

    ASSERT_TRUE(ledger->press(7, kCommandFlag));
    scheduler.runPending();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].key, 7);
    EXPECT_EQ(sent[0].mods, kCommandFlag);
    EXPECT_EQ(sent[0].bundleId, QStringLiteral("org.example.editor"));
    // The completion callback has not been called, so the keystroke still counts as being
    // delivered.
    EXPECT_TRUE(manager->isProcessing());
}

TEST_F(ProxyHotkeysTest, PressesAreDebouncedWhileAKeystrokeIsDeliveredAndIgnoredWhileRecording)
{
    rule(QStringLiteral("org.example.editor"), 7, kCommandFlag);
    manager->start();
    // There is one rule, so the first entry is its hot key. The identifier lets the test call the
    // handler directly, without going through a grab.
    const std::uint32_t id = manager->hotkeys().begin()->first;
    manager->handleHotkey(id);
    scheduler.advance(0.3);
    manager->handleHotkey(id); // within 0.5 s
    scheduler.advance(0.3);
    manager->handleHotkey(id); // after 0.5 s, but the first keystroke is still being delivered
    EXPECT_EQ(sent.size(), 1u);
    pendingDone();
    // The end of a delivery is checked 0.2 s after the callback, so the busy state need not clear
    // in the same instant.
    scheduler.advance(0.2);
    EXPECT_FALSE(manager->isProcessing());
    // A key changed after the last refresh: the press sends the new one.
    auto configs = settings->appConfigs.get();
    configs[QStringLiteral("org.example.editor")].proxyKeyCode = 9;
    settings->appConfigs = configs;
    manager->handleHotkey(id);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].key, 9);
    // The second delivery is finished and a full second passes, so neither the debounce nor a
    // pending keystroke can explain the refusal that follows.
    pendingDone();
    scheduler.advance(1);

    manager->isEnabled = false;
    manager->handleHotkey(id);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ProxyHotkeysTest, TakenKeysAreReportedAndIdsNeverMeetTheFixedOnes)
{
    ledger->taken.emplace_back(7, kCommandFlag);
    rule(QStringLiteral("org.example.editor"), 7, kCommandFlag);
    rule(QStringLiteral("org.example.other"), 8, kCommandFlag);
    manager->start();
    // Failures are kept by application identifier, and a rule that failed is not counted among the
    // hot keys.
    EXPECT_EQ(manager->failures().count(QStringLiteral("org.example.editor")), 1u);
    EXPECT_EQ(manager->hotkeys().size(), 1u);
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("org.example.editor")}) {
        // The identifier is computed from the name and must avoid the fixed numbers, or a press
        // could not be told apart by its number. Number 1, for example, is the one the switcher
        // logs for its own shortcut.
        const auto id = GlobalHotkeyManager::derivedId(name);
        EXPECT_NE(id, 1u);
        EXPECT_NE(id, 2u);
        EXPECT_NE(id, 998u);
        EXPECT_NE(id, 101u);
    }
    // Released while our own keystroke is typed, taken again after.
    manager->setSuspended(true);
    EXPECT_TRUE(ledger->held.empty());
    manager->setSuspended(false);
    // Only key 8 is looked for, since the other rule's key is still taken by another program.
    EXPECT_TRUE(ledger->isHeld(8, kCommandFlag));
}

// ---- key simulation ------------------------------------------------------------------------

class KeySimulationTest : public ::testing::Test {
protected:
    // The simulation points back into the fixture, so a test can change the active owner or the
    // launch outcome after calling this.
    KeySimulation make()
    {
        KeySimulation::Services services;
        services.simulator = &simulator;
        services.runningApplications = [this](const QString& id) { return workspace.runningApplications(id); };
        services.activeWindowOwner = [this] { return activeOwner; };
        services.launch = [this](QString id) -> QCoro::Task<bool> {
            launches.push_back(id);
            if (launchable) {
                // The launched application is running and owns the active window at once, so any
                // wait a test sees after a launch comes from the simulation itself.
                workspace.launch({.pid = 77, .bundleIdentifier = id});
                activeOwner = 77;
            }
            co_return launchable;
        };
        services.suspendHotKeys = [this](bool suspended) { suspensions.push_back(suspended); };
        // Samples the suspension at the moment a key is posted. Afterwards the list ends in false
        // again and could not show whether the hot keys were released in time.
        simulator.onPost = [this] { suspendedAtPost = !suspensions.empty() && suspensions.back(); };
        return KeySimulation(std::move(services));
    }
    // Starts the task, lets the given number of seconds pass on the fake clock and returns its
    // result. An empty result means that the task had not finished by then, which is different
    // from false.
    template <typename Task>
    std::optional<bool> run(Task task, double seconds)
    {
        std::optional<bool> result;
        // The task is a parameter and not a capture: a coroutine keeps its parameters in its own
        // frame, while captures would die with the temporary lambda.
        [](Task t, std::optional<bool>& out) -> QCoro::Task<void> { out = co_await std::move(t); }(std::move(task), result);
        scheduler.advance(seconds);
        return result;
    }

    test::ManualScheduler scheduler;
    test::FakeWorkspace workspace;
    test::FakeKeySimulator simulator;
    pid_t activeOwner = 0;
    bool launchable = true;
    std::vector<QString> launches;
    std::vector<bool> suspensions;
    bool suspendedAtPost = false;
};

TEST_F(KeySimulationTest, ARunningTargetIsActivatedAndTypedIntoOnceItOwnsTheActiveWindow)
{
    workspace.addApp({.pid = 42, .bundleIdentifier = QStringLiteral("org.example.editor")});
    // The target already owns the active window, so 0.1 s is enough, yet the activation is still
    // requested.
    activeOwner = 42;
    auto simulation = make();
    const auto sent = run(simulation.simulateKeystroke(7, kCommandFlag | kOptionFlag, QStringLiteral("org.example.editor"), true), 0.1);
    EXPECT_EQ(sent, true);
    EXPECT_EQ(workspace.activateRequests, std::vector<pid_t>{42});
    ASSERT_EQ(simulator.sent.size(), 1u);
    EXPECT_EQ(simulator.sent[0].second, kCommandFlag | kOptionFlag);
    EXPECT_TRUE(suspendedAtPost);
    // One suspension and one release, in this order, so the hot keys are given back after typing.
    EXPECT_EQ(suspensions, (std::vector<bool>{true, false}));
}

TEST_F(KeySimulationTest, NothingIsTypedIntoAnotherApplicationsWindow)
{
    workspace.addApp({.pid = 42, .bundleIdentifier = QStringLiteral("org.example.editor")});
    // The fake activation does not move the focus, so the target never owns the active window and
    // the attempt ends in false.
    activeOwner = 99; // the focus stays elsewhere
    auto simulation = make();
    EXPECT_EQ(run(simulation.simulateKeystroke(7, 0, QStringLiteral("org.example.editor"), true), 2.0), false);
    EXPECT_TRUE(simulator.sent.empty());
    // Identifiers are compared exactly.
    EXPECT_EQ(run(simulation.simulateKeystroke(7, 0, QStringLiteral("ORG.EXAMPLE.EDITOR"), false), 2.0), false);
    // Without a target the keystroke goes to whatever has the focus.
    EXPECT_EQ(run(simulation.simulateKeystroke(7, 0, std::nullopt, false), 0), true);
}

TEST_F(KeySimulationTest, AnInstalledTargetIsLaunchedFirstAndAMissingOneGetsNothing)
{
    auto simulation = make();
    // After 0.5 s the task is still waiting, hence the empty result; the further 0.1 s below
    // completes the 0.6 s.
    EXPECT_EQ(run(simulation.simulateKeystroke(5, 0, QStringLiteral("org.example.new"), true), 0.5), std::nullopt);
    EXPECT_TRUE(simulator.sent.empty()); // 0.6 s after the launch, not before
    scheduler.advance(0.1);
    EXPECT_EQ(simulator.sent.size(), 1u);

    // Now the launch fails: the result is false, the count of sent keystrokes stays at one, and
    // the second launch entry shows that the attempt was made.
    launchable = false;
    EXPECT_EQ(run(simulation.simulateKeystroke(5, 0, QStringLiteral("org.example.missing"), true), 2.0), false);
    EXPECT_EQ(simulator.sent.size(), 1u);
    EXPECT_EQ(launches.size(), 2u);
}

} // namespace
