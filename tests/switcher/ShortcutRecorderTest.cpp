#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "switcher/ShortcutRecorder.h"

#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/StringBundleFixture.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

constexpr std::uint64_t kRecOption = 0x80000;
constexpr std::uint64_t kRecShift = 0x20000;
constexpr std::uint64_t kRecCapsLock = 0x10000;

struct RecorderRoot : ObservableObject {
    Published<bool> recording{*this, false};
};

class ShortcutRecorderTest : public test::StringBundleFixture {
protected:
    void SetUp() override
    {
        StringBundleFixture::SetUp();
        StringTables::setTablesForTesting({{"en", {}}});
        recorder = std::make_unique<ShortcutRecorder>(ShortcutRecorder::Services{
            &root.recording, [this] { return stored; }, [this](const RecordedShortcut& s) {
                stored = s;
                ++writes;
            }, nullptr, {}, nullptr});
    }
    RecorderRoot root;
    RecordedShortcut stored{std::uint16_t(46), std::uint64_t(kRecOption), std::nullopt};
    int writes = 0;
    std::unique_ptr<ShortcutRecorder> recorder;
};

TEST_F(ShortcutRecorderTest, AKeyWithModifiersIsWrittenInTheStoredFormOnConfirm)
{
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Alt+M"));
    recorder->start();
    EXPECT_TRUE(root.recording.get()); // the global shortcuts stand aside
    EXPECT_FALSE(recorder->canConfirm());
    recorder->flagsChanged(kRecOption | kRecCapsLock);
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Alt+"));
    recorder->keyDown(13, kRecOption | kRecCapsLock);
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Alt+W"));
    recorder->flagsChanged(0); // releasing after the key changes nothing
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Alt+W"));
    EXPECT_EQ(writes, 0);
    recorder->confirm();
    EXPECT_EQ(stored, (RecordedShortcut{std::uint16_t(13), std::uint64_t(kRecOption), std::nullopt}));
    EXPECT_FALSE(root.recording.get());
}

TEST_F(ShortcutRecorderTest, LastCaptureWinsPlainClicksPassAndCancelKeepsTheStoredShortcut)
{
    recorder->start();
    recorder->flagsChanged(kRecShift);
    recorder->flagsChanged(0);
    EXPECT_EQ(recorder->displayText(), QString());
    EXPECT_FALSE(recorder->canConfirm());
    EXPECT_FALSE(recorder->mouseDown(0, 0)); // a plain click presses the buttons
    EXPECT_FALSE(recorder->mouseDown(1, 0));
    recorder->keyDown(53, 0); // Escape is a key like any other
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Escape"));
    EXPECT_TRUE(recorder->mouseDown(2, kRecOption));
    recorder->confirm();
    EXPECT_EQ(stored, (RecordedShortcut{std::nullopt, std::nullopt, MouseTrigger{2, kRecOption}}));

    recorder->start();
    recorder->keyDown(10, 0);
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Key 10"));
    recorder->cancel();
    EXPECT_EQ(stored.mouseTrigger, (MouseTrigger{2, kRecOption}));
    EXPECT_FALSE(root.recording.get());
    recorder->clear();
    EXPECT_EQ(stored, RecordedShortcut{});
}

TEST_F(ShortcutRecorderTest, ARecordingEndsWhenTheRecorderGoes)
{
    recorder->start();
    recorder->keyDown(13, kRecOption);
    recorder.reset();
    EXPECT_FALSE(root.recording.get());
    EXPECT_EQ(writes, 0);
}

// Clicks elsewhere on the screen, as the display would report them.
struct FakeClickMonitor final : GlobalClickMonitor {
    bool start(std::function<void(std::int64_t, std::uint64_t)> onClick) override
    {
        watching = std::move(onClick);
        ++starts;
        return true;
    }
    void stop() override { watching = nullptr; }
    std::function<void(std::int64_t, std::uint64_t)> watching;
    int starts = 0;
};

// A middle, back or forward click in another application is recorded, with the modifiers held;
// left and right clicks there are not; the monitor watches only while recording. Without trust
// (no XTEST or no window manager) the start says so and the monitor is still tried.
TEST_F(ShortcutRecorderTest, ClicksElsewhereAreRecordedOnlyWhileRecording)
{
    test::ManualScheduler scheduler;
    FakeClickMonitor monitor;
    bool trusted = false;
    recorder = std::make_unique<ShortcutRecorder>(ShortcutRecorder::Services{
        &root.recording, [this] { return stored; }, [this](const RecordedShortcut& s) { stored = s; }, &monitor,
        [&] { return trusted; }, nullptr});
    EXPECT_FALSE(recorder->isTrusted());
    test::LogCapture log;
    recorder->start();
    EXPECT_TRUE(log.contains("🚨 [Recording] No window control on this display (an EWMH window manager and XTEST are needed): clicks elsewhere may not be seen."));
    ASSERT_TRUE(monitor.watching);

    recorder->keyDown(13, kRecOption);
    monitor.watching(1, kRecOption); // a right click in another window is the user's own
    scheduler.runPending();
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Alt+W"));
    monitor.watching(2, kRecShift | kRecCapsLock);
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Alt+W")); // taken in a later turn
    scheduler.runPending();
    EXPECT_TRUE(recorder->showsMouseTrigger());
    recorder->confirm();
    EXPECT_EQ(stored, (RecordedShortcut{std::nullopt, std::nullopt, MouseTrigger{2, kRecShift}}));
    EXPECT_FALSE(monitor.watching);

    trusted = true;
    recorder->refreshTrust();
    EXPECT_TRUE(recorder->isTrusted());
    recorder->start();
    auto late = monitor.watching;
    recorder->cancel();
    EXPECT_FALSE(monitor.watching);
    late(3, 0); // a click read before the stop, delivered after it
    scheduler.runPending();
    EXPECT_EQ(stored.mouseTrigger, (MouseTrigger{2, kRecShift}));
    EXPECT_EQ(monitor.starts, 2);
}

// Every live recorder shows the warning row from the menu-bar panel's last word: only a Boolean
// "registered" of false shows it; a word without it, or of another type, hides it.
TEST_F(ShortcutRecorderTest, MenuBarShortcutRegistrationShowsOrHidesTheWarning)
{
    NotificationCenter center;
    recorder = std::make_unique<ShortcutRecorder>(
        ShortcutRecorder::Services{&root.recording, [this] { return stored; }, {}, nullptr, {}, &center});
    const QString name = QString::fromLatin1(ShortcutRecorder::kMenuBarRegistrationNotification);
    struct Case {
        QVariantMap userInfo;
        bool failed;
    };
    const Case cases[] = {
        {{{QStringLiteral("registered"), false}}, true},
        {{}, false},
        {{{QStringLiteral("registered"), false}}, true},
        {{{QStringLiteral("registered"), QStringLiteral("false")}}, false},
        {{{QStringLiteral("registered"), false}}, true},
        {{{QStringLiteral("registered"), true}}, false},
    };
    for (const Case& c : cases) {
        center.post(name, {}, c.userInfo);
        EXPECT_EQ(recorder->menuBarRegistrationFailed(), c.failed) << c.userInfo.size();
    }
}

// A recorder made before the desktop is known (a settings window reopened at start, before the
// switcher sets the desktop up) takes the desktop's trust, clicks and notices when they come.
TEST_F(ShortcutRecorderTest, ARecorderMadeBeforeTheDesktopDefaultsTakesThemWhenTheyCome)
{
    EXPECT_FALSE(recorder->isTrusted());
    int changes = 0;
    auto sub = recorder->changed.subscribe([&] { ++changes; });
    NotificationCenter center;
    FakeClickMonitor* monitor = nullptr;
    bool trusted = true;
    ShortcutRecorder::setDesktopDefaults(ShortcutRecorder::DesktopDefaults{
        [&monitor] {
            auto made = std::make_unique<FakeClickMonitor>();
            monitor = made.get();
            return std::unique_ptr<GlobalClickMonitor>(std::move(made));
        },
        [&] { return trusted; }, &center});
    EXPECT_TRUE(recorder->isTrusted());
    EXPECT_GE(changes, 1);
    center.post(QString::fromLatin1(ShortcutRecorder::kMenuBarRegistrationNotification), {}, {{QStringLiteral("registered"), false}});
    EXPECT_TRUE(recorder->menuBarRegistrationFailed());
    recorder->start();
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->watching);
    recorder->cancel();
    // Read again when asked: the window manager may go.
    trusted = false;
    recorder->refreshTrust();
    EXPECT_FALSE(recorder->isTrusted());
    recorder.reset();
    ShortcutRecorder::setDesktopDefaults(std::nullopt);
}

} // namespace
