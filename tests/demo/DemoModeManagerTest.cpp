// The demo mode: scenarios and their sample rows, the switch and its notification, the shortcut,
// single screenshots, the readiness wait and the batch capture, on virtual time with windows that
// are plain values.
#include "demo/DemoCaptureAcknowledgement.h"
#include "demo/DemoModeManager.h"
#include "demo/DemoURLCommands.h"
#include "platform/Json.h"
#include "platform/StringTables.h"
#include "processes/QuitAttempt.h"
#include "platform/NotificationCenter.h"
#include "settings/AppNotifications.h"
#include "support/FakeHotKeys.h"
#include "support/FakeSoundPlayer.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace orvo {
namespace {

// Three windows (popover, settings, onboarding) that show whatever is asked and acknowledge every
// request, except for the scenarios told to stay silent.
class FakeWindows final : public DemoCaptureWindowSystem {
public:
    // The constructor subscribes to the manager's capture requests, so a FakeWindows acts as the
    // rendering side from the moment it exists. The three handles 1, 2 and 3 are what the tests
    // compare against in captured, hidden and closed.
    explicit FakeWindows(DemoModeManager& demo) : demo_(demo)
    {
        // The three frames differ in size, and image() paints a picture of exactly the frame's
        // size, so a saved PNG tells which window it came from: 360x500 is the popover, 900x520
        // the settings window.
        list = {{1, DemoCaptureWindowIdentifiers::popover, true, 1.0, QRectF(0, 0, 360, 500), QString(), QStringLiteral("QQuickView"), true, false},
                {2, DemoCaptureWindowIdentifiers::settings, true, 1.0, QRectF(0, 0, 900, 520), QStringLiteral("Settings"),
                 QStringLiteral("QQuickView"), false, true},
                {3, DemoCaptureWindowIdentifiers::onboarding, true, 1.0, QRectF(0, 0, 600, 480), QStringLiteral("Welcome"),
                 QStringLiteral("QQuickView"), false, false}};
        // silent is consulted when the request is issued, so a scenario has to be put there before
        // issueCaptureRequest. The callback also runs when the request is cleared, which needs no
        // answer.
        requests_ = demo.activeCaptureRequest.subscribeAfterChange([this](const std::optional<DemoCaptureRenderRequest>& request) {
            if (!request || silent.count(request->scenario))
                return;
            // Posted rather than called here, so the acknowledgement comes on a later scheduler
            // turn and not in the middle of the change to activeCaptureRequest.
            Scheduler::main().post([this, request] { demo_.renderCoordinator.acknowledge(request->id, captureSurfaceCode(request->scenario)); });
        });
    }
    std::vector<DemoCaptureWindow> windows() const override { return list; }
    // With growing set, each sample is one unit taller than the last (1, 2, 3, ...), so two
    // samples in a row never agree and the layout cannot settle. Otherwise the content stays at
    // 100x100.
    std::optional<DemoCaptureLayoutSample> layoutSample(const DemoCaptureWindow& window) override
    {
        ++samples;
        if (noContent)
            return std::nullopt;
        return DemoCaptureLayoutSample{window.handle, window.frame, window.frame.size(), QSizeF(100, growing ? ++growth : 100), 0};
    }
    // The handle is recorded before noImage is looked at, so captured lists attempts, including
    // those that yield no picture.
    std::optional<QImage> image(const DemoCaptureWindow& window) override
    {
        captured.push_back(window.handle);
        if (noImage)
            return std::nullopt;
        QImage image(int(window.frame.width()), int(window.frame.height()), QImage::Format_ARGB32);
        image.fill(Qt::blue);
        return image;
    }
    // Without obeys the call is only recorded and the window stays visible. Tests that have no
    // observer to bring windows back rely on this, since a later scenario still finds its window
    // on screen.
    void orderOut(const DemoCaptureWindow& window) override
    {
        hidden.push_back(window.handle);
        if (obeys)
            find(window.handle).visible = false;
    }
    void orderFront(const DemoCaptureWindow& window) override { find(window.handle).visible = true; }
    void close(const DemoCaptureWindow& window) override
    {
        closed.push_back(window.handle);
        find(window.handle).visible = false;
    }
    // The handle must be in list, as the iterator is dereferenced unchecked. The reference points
    // into the vector and does not outlive an insert or erase.
    DemoCaptureWindow& find(std::uintptr_t handle) { return *std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.handle == handle; }); }

    std::vector<DemoCaptureWindow> list;
    std::set<DemoScenario> silent;
    bool noContent = false;
    bool growing = false;
    bool noImage = false;
    bool obeys = false; // taken off the screen when told to
    int growth = 0;
    int samples = 0;
    std::vector<std::uintptr_t> captured;
    std::vector<std::uintptr_t> hidden;
    std::vector<std::uintptr_t> closed;

private:
    DemoModeManager& demo_;
    // Held as long as the fake itself, so that requests keep reaching the constructor's callback.
    Subscription requests_;
};

// A task's end on virtual time: its value or what it threw.
template <typename T>
struct Outcome {
    // Empty until the task returns; it stays empty when the task throws, and error is set instead.
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
// The task is taken by value and so lives in this coroutine's frame while it is awaited. The
// outcome is shared because the frame and the test both use it, and either may let go first.
// Exceptions are stored, not passed on, so that a test can examine them after finish().
template <typename T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last and on both paths: once done is true, value or error is already in place.
    outcome->done = true;
}

class DemoModeManagerTest : public ::testing::Test {
protected:
    // The manager is made the shared one because DemoURLCommands and DemoCaptureAcknowledgement
    // are built without being handed one. The window system and the reveal callback are replaced
    // before a test body runs, so no real window or file manager is involved.
    void SetUp() override
    {
        DemoModeManager::setShared(&demo);
        demo.windowSystem = &windows;
        demo.revealInFileManager = [this](const QString& file) { revealed.push_back(file); };
        ASSERT_TRUE(QDir().mkpath(test::dataHome()));
        // canonicalPath() gives an empty string for a folder that does not exist, hence the mkpath
        // first. With an empty base, root would become /Desktop/... at the top of the file system;
        // the assertion stops before that. The canonical form also leaves no symbolic link in the
        // base, which matters because captures refuse a linked folder.
        const QString base = QDir(test::dataHome()).canonicalPath();
        ASSERT_FALSE(base.isEmpty()) << "never work outside the test's own folder";
        root = base + QStringLiteral("/Desktop/Orvo_Demo_Screenshots");
        demo.screenshotFolder = [this] { return root; };
    }
    // The language override and the shared manager are static and would leak into the next test.
    // The shared pointer is cleared while demo still exists, since members are destroyed after
    // TearDown.
    void TearDown() override
    {
        StringTables::setOverrideLanguage(std::nullopt, AppNotifications::appLanguageDidChange);
        DemoModeManager::setShared(nullptr);
    }
    // QCoro tasks start at once and run to their first suspension, and dropping the Task object
    // does not stop the coroutine. The runner can therefore go out of scope here while the work
    // continues, driven by the scheduler and observed through the outcome.
    template <typename T>
    std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
    {
        auto outcome = std::make_shared<Outcome<T>>();
        { auto runner = keep(std::move(task), outcome); }
        return outcome;
    }
    // Moves virtual time in steps of 4 ms and looks at done between them, so the clock stops close
    // to the moment the task ended and elapsed times can be compared. limit is in virtual seconds:
    // 0.2 allows about 50 steps. The function returns void because ASSERT_TRUE needs that.
    template <typename T>
    void finish(const std::shared_ptr<Outcome<T>>& outcome, double limit = 120)
    {
        for (double t = 0; t < limit && !outcome->done; t += 0.004)
            scheduler.advance(0.004);
        ASSERT_TRUE(outcome->done);
    }
    // An empty folder means root itself. The last value is root in both cases, so a test can ask
    // for a different output folder while the root it is held against stays the same.
    DemoBatchCaptureRequest request(QStringList languages, const QString& folder = {}) const
    {
        QDir().mkpath(root);
        return DemoBatchCaptureRequest{std::move(languages), folder.isEmpty() ? root : folder, root};
    }
    // Text that is not JSON makes parse throw, which fails the test instead of yielding an empty
    // document.
    nlohmann::json manifest(const QString& folder) const
    {
        return nlohmann::json::parse(test::readRaw(folder + QStringLiteral("/manifest.json")).toStdString());
    }

    // The declaration order counts: members are destroyed in reverse, so windows goes before the
    // demo it refers to and has subscribed to, and the scheduler outlives them both.
    test::ManualScheduler scheduler;
    test::FakeSoundPlayer sounds;
    DemoModeManager demo;
    FakeWindows windows{demo};
    QStringList revealed;
    QString root;
};

TEST_F(DemoModeManagerTest, ScenariosCarryTheirRowsAndEverySwitchIsAnnounced)
{
    int announced = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(DemoModeManager::stateChangedNotificationName,
                                                                    [&](const Notification&) { ++announced; });
    // Reduces rows to their ids, so that one comparison covers the number of rows, their identity
    // and their order.
    const auto ids = [](const std::vector<AppInfo>& rows) {
        std::vector<int> out;
        for (const auto& row : rows)
            out.push_back(row.id);
        return out;
    };
    EXPECT_EQ(demo.currentScenario.get(), DemoScenario::autoQuitCountdown);
    EXPECT_EQ(ids(demo.getMockAppsForCurrentScenario()), (std::vector<int>{2001, 2002, 2003, 2004, 2005, 2006}));
    const auto rows = DemoModeManager::sampleRows(DemoScenario::cleanFocus);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].name, QStringLiteral("Xcode (Lumbra.xcodeproj)"));
    EXPECT_TRUE(rows[0].isActive);
    EXPECT_DOUBLE_EQ(rows[0].memoryUsage, 420.5);
    // Just the first row is the active one, and no row carries related or secondary process ids,
    // so a sample row never points at other real processes.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(QuitAttempt::isSampleRow(rows[i]));
        EXPECT_EQ(rows[i].isActive, i == 0);
        EXPECT_TRUE(rows[i].relatedPids.empty() && rows[i].secondaryPids.empty());
    }
    EXPECT_EQ(ids(DemoModeManager::sampleRows(DemoScenario::windowLayout)), (std::vector<int>{3001, 3002, 3003, 3004}));
    for (const auto scenario : {DemoScenario::settingsPrivacy, DemoScenario::onboarding, DemoScenario::aboutWindow})
        EXPECT_EQ(ids(DemoModeManager::sampleRows(scenario)), (std::vector<int>{5001, 5002, 5003}));

    demo.isDemoModeActive = false; // the same value still announces
    demo.currentScenario = DemoScenario::windowLayout;
    // One announcement for each assignment above: the first leaves the value at false and still
    // counts, the second changes the scenario.
    EXPECT_EQ(announced, 2);

    // The URL commands: a scenario by its raw value turns demo mode on; a gap names none.
    DemoURLCommands commands;
    // 12 lies in a gap of the raw values. The call reports false and must leave demo mode off,
    // while 14 is aboutWindow and turns it on.
    EXPECT_FALSE(commands.activateScenario(12));
    EXPECT_FALSE(demo.isDemoModeActive.get());
    EXPECT_TRUE(commands.activateScenario(14));
    EXPECT_TRUE(demo.isDemoModeActive.get());
    EXPECT_EQ(demo.currentScenario.get(), DemoScenario::aboutWindow);
    EXPECT_EQ(title(DemoScenario::aboutWindow), QStringLiteral("关于 Orvo 品牌窗口 (About Orvo)"));
}

TEST_F(DemoModeManagerTest, TheShortcutIsHeldOnlyWhileDemoModeIsOnAndSavesAPrivatePNG)
{
    // The ledger is shared because the grab itself is moved into the manager; through the ledger
    // the test can still see what is held and press keys.
    auto ledger = std::make_shared<test::FakeGrabLedger>();
    demo.setScreenshotHotKeyGrab(std::make_unique<test::FakeKeyGrab>(ledger));
    // Installing a grab does not take the shortcut yet; only switching demo mode on does.
    EXPECT_FALSE(ledger->isHeld(1, 0xA0000));
    demo.isDemoModeActive = true;
    ASSERT_TRUE(ledger->isHeld(1, 0xA0000));

    // A settings scenario photographs the settings window, into a folder made for it.
    demo.currentScenario = DemoScenario::settingsGeneral;
    ASSERT_TRUE(ledger->press(1, 0xA0000));
    // The press alone is not enough: work it leaves on the scheduler has to run before the path is
    // read.
    scheduler.runPending();
    ASSERT_TRUE(demo.lastScreenshotPath.get());
    const QString path = *demo.lastScreenshotPath.get();
    // Only the beginning and the extension of the name are checked, and the folder separately; the
    // part between them is left open.
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("Orvo_settingsGeneral_"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(QFileInfo(path).path(), root);
    // 900x520 is the frame of the settings window, so the size proves which window was taken.
    EXPECT_EQ(QImage(path).size(), QSize(900, 520));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits that st_mode also holds. What remains must be read and
    // write for the owner and nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(demo.showScreenshotToast.get());
    ASSERT_EQ(sounds.played.size(), 1u);
    EXPECT_EQ(sounds.played[0].first, QStringLiteral("Tink"));
    scheduler.advance(3.0);
    EXPECT_FALSE(demo.showScreenshotToast.get());

    // A popover scenario photographs the popover; with only the settings window, that one.
    demo.currentScenario = DemoScenario::cleanFocus;
    ASSERT_TRUE(demo.captureWindowToFile(root + QStringLiteral("/a.png")));
    EXPECT_EQ(windows.captured.back(), 1u);
    // Removes the popover, the first entry. The settings window now leads the list and is the
    // fallback for a popover scenario.
    windows.list.erase(windows.list.begin());
    ASSERT_TRUE(demo.captureWindowToFile(root + QStringLiteral("/b.png")));
    EXPECT_EQ(windows.captured.back(), 2u);
    // A link planted in place of the capture folder is refused: nothing lands in its target.
    const QString outside = QFileInfo(root).path() + QStringLiteral("/Elsewhere");
    ASSERT_TRUE(QDir().mkpath(outside));
    // symlink() fails if the name exists, so the real folder with the earlier pictures has to go
    // first.
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root).constData()), 0);
    EXPECT_FALSE(demo.captureWindowToFile(root + QStringLiteral("/linked.png")));
    // Hidden and system entries are listed too, so that a leftover temporary or dot file in the
    // link's target would also be noticed.
    EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // This removes the link and not the folder it leads to. Were it left, the next capture would
    // be refused because of the link and prove nothing about window size.
    ASSERT_TRUE(QFile::remove(root));

    // Too small or too faint is no candidate.
    for (auto& window : windows.list)
        window.frame.setWidth(50);
    // Both remaining windows are now 50 wide, so there is nothing to fall back on.
    EXPECT_FALSE(demo.captureWindowToFile(root + QStringLiteral("/c.png")));

    demo.isDemoModeActive = false;
    EXPECT_FALSE(ledger->isHeld(1, 0xA0000));
}

TEST_F(DemoModeManagerTest, TheReadinessWaitNamesTheFurthestConditionReached)
{
    // arrange spoils one condition on top of the reset state; an empty reason means the wait is
    // expected to succeed.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<DemoCaptureReadinessTimeoutReason> reason;
    };
    // The cases follow the order of the wait: a usable window on screen, then the acknowledgement,
    // then a settled layout. Each one breaks a single step and leaves the earlier ones intact, so
    // the reason must name that step. A window 100 high exists but does not count as presented;
    // one without content gives no sample to settle on.
    const std::vector<Case> cases{
        {"ready", [] {}, std::nullopt},
        {"no window", [&] { windows.list.clear(); }, DemoCaptureReadinessTimeoutReason::presentationTimeout},
        {"100 high", [&] { windows.list[1].frame.setHeight(100); }, DemoCaptureReadinessTimeoutReason::presentationTimeout},
        {"never acknowledged", [&] { windows.silent.insert(DemoScenario::settingsScenes); },
         DemoCaptureReadinessTimeoutReason::acknowledgementTimeout},
        {"always growing", [&] { windows.growing = true; }, DemoCaptureReadinessTimeoutReason::settleTimeout},
        {"no content", [&] { windows.noContent = true; }, DemoCaptureReadinessTimeoutReason::settleTimeout},
    };
    // Copied before the first case, because the cases clear the list or resize a window in it.
    // growth is not reset, as only the difference between samples matters.
    const auto reset = windows.list;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.list = reset;
        windows.silent.clear();
        windows.growing = windows.noContent = false;
        c.arrange();
        // The clock runs on from case to case, so durations are measured from here.
        const double started = scheduler.now();
        // Issued after arrange, because FakeWindows decides at this moment whether it will answer.
        // The wait then needs the returned value to know which request it is waiting for.
        const auto issued = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::settingsScenes);
        auto outcome = start(demo.waitForCaptureReadiness(DemoScenario::settingsScenes, issued));
        finish(outcome);
        if (!c.reason) {
            ASSERT_TRUE(outcome->value);
            EXPECT_EQ(outcome->value->handle, 2u);
            EXPECT_LT(scheduler.now() - started, 0.5);
            continue;
        }
        ASSERT_TRUE(outcome->error);
        // Only the timeout type is caught; another exception leaves the test body and fails it.
        try {
            std::rethrow_exception(outcome->error);
        } catch (const DemoCaptureReadinessTimeout& timeout) {
            EXPECT_EQ(timeout.reason, *c.reason);
        }
        // The failure must come from the time limit running out and not from giving up early,
        // while the ready case above has to finish within 0.5 s.
        EXPECT_GE(scheduler.now() - started, 1.5);
    }

    // Cancelled while it waits: the cancellation, at once.
    windows.list.clear();
    // With no windows the wait cannot succeed by itself, and the 0.2 s given to finish() is far
    // below the 1.5 s timeout, so the end can only come from the cancellation.
    DemoCancellation cancel;
    auto waiting = start(demo.waitForCaptureReadiness(DemoScenario::cleanFocus, demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::cleanFocus),
                                                      cancel));
    scheduler.advance(0.1);
    cancel.cancel();
    finish(waiting, 0.2);
    EXPECT_TRUE(isCancellation(waiting->error));
}

TEST_F(DemoModeManagerTest, ABatchWritesEveryScenarioAndItsManifest)
{
    // An override that is neither of the batch's languages, so that restoring it can be told from
    // leaving the last batch language in place.
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    std::vector<std::optional<QString>> languagesSeen;
    // Records the language in force at each scenario change. The first entry being "en" shows that
    // the language is switched before the first scenario is.
    auto observer = demo.currentScenario.subscribeAfterChange([&](const DemoScenario&) { languagesSeen.push_back(StringTables::overrideLanguageCode()); });

    auto outcome = start(demo.batchCaptureAllScreenshots(request({QStringLiteral("en"), QStringLiteral("zh-Hant")})));
    finish(outcome);
    ASSERT_FALSE(outcome->error) << demoErrorDescription(outcome->error).toStdString();
    const QStringList& paths = *outcome->value;
    // 13 scenarios in each of 2 languages. The languages form the outer loop: the first path is in
    // en and the last in zh-Hant.
    ASSERT_EQ(paths.size(), 26);
    EXPECT_EQ(paths.front(), root + QStringLiteral("/en/Orvo_cleanFocus_en.png"));
    EXPECT_EQ(paths.back(), root + QStringLiteral("/zh-Hant/Orvo_aboutWindow_zh-Hant.png"));
    // Loading each file shows that it is a readable picture and not merely a name in the list.
    for (const QString& path : paths)
        EXPECT_EQ(QImage(path).isNull(), false) << path.toStdString();
    EXPECT_EQ(languagesSeen.front(), QStringLiteral("en"));
    EXPECT_EQ(languagesSeen.back(), QStringLiteral("zh-Hant"));
    EXPECT_EQ(StringTables::overrideLanguageCode(), QStringLiteral("de")) << "the override in force before comes back";
    EXPECT_TRUE(demo.isDemoModeActive.get());

    const auto document = manifest(root);
    EXPECT_EQ(document["status"], "completed");
    EXPECT_EQ(document["completedCount"], 26);
    EXPECT_EQ(document["totalCount"], 26);
    EXPECT_TRUE(document["failures"].empty());
    // These two keys describe work in progress and must be gone once the run has ended.
    EXPECT_FALSE(document.contains("currentScenario"));
    EXPECT_FALSE(document.contains("currentLanguage"));
    // Entry 3 is the fourth picture of the first language. Its window identifier and width of 900
    // confirm that a settings scenario took the settings window.
    EXPECT_EQ(document["screenshots"][3]["scenario"], "settingsGeneral");
    EXPECT_EQ(document["screenshots"][3]["windowIdentifier"], DemoCaptureWindowIdentifiers::settings.toStdString());
    EXPECT_EQ(document["screenshots"][3]["pixelWidth"], 900);
    ASSERT_FALSE(sounds.played.empty());
    EXPECT_EQ(sounds.played.back().first, QStringLiteral("Glass"));
    // The file manager is asked once, for the first picture, and not for all 26.
    EXPECT_EQ(revealed, QStringList{paths.front()});
    EXPECT_EQ(demo.lastScreenshotPath.get(), paths.front());
}

TEST_F(DemoModeManagerTest, ABatchLeavesTheWindowsAsItFoundThem)
{
    // The popover is closed, the settings and onboarding windows are open; each scenario's window
    // comes when asked for and the others are taken off the screen.
    windows.obeys = true;
    // Hidden at the start, so the batch has to open the popover itself and, at the end, close it
    // again.
    windows.find(1).visible = false;
    // Kept in a vector to the end of the test, since the observers must answer throughout the
    // batch.
    std::vector<Subscription> observers;
    // These observers stand in for the application's windows: each notification makes one window
    // visible. Two of them lead to handle 2, because the About page is a tab of the settings
    // window.
    for (const auto& [name, handle] : {std::pair{AppNotifications::showPopover, 1}, std::pair{AppNotifications::showSettingsWindow, 2},
                                       std::pair{AppNotifications::showAboutWindow, 2}, std::pair{AppNotifications::showOnboardingWindow, 3}})
        observers.push_back(NotificationCenter::defaultCenter().addObserver(name, [this, handle](const Notification&) { windows.find(handle).visible = true; }));

    auto outcome = start(demo.batchCaptureAllScreenshots(request({QStringLiteral("en")})));
    finish(outcome);
    ASSERT_FALSE(outcome->error) << demoErrorDescription(outcome->error).toStdString();
    // Exactly one close: windows that were open before are hidden during the run and shown again,
    // but not closed.
    EXPECT_EQ(windows.closed, std::vector<std::uintptr_t>{1}) << "the popover it opened is closed";
    EXPECT_FALSE(windows.find(1).visible);
    EXPECT_TRUE(windows.find(2).visible) << "open before, shown again";
    EXPECT_TRUE(windows.find(3).visible);
}

TEST_F(DemoModeManagerTest, AScenarioThatNeverAcknowledgesIsRecordedAndTheRunGoesOn)
{
    // The stale file bears a name this run would write, the foreign one does not. The run must
    // remove the first, so that an old picture is not taken for the result of the failed scenario,
    // and leave the second alone.
    const QString stale = root + QStringLiteral("/en/Orvo_onboarding_en.png");
    const QString foreign = root + QStringLiteral("/en/keep.png");
    test::writeFile(stale, "old");
    test::writeFile(foreign, "mine");
    windows.silent.insert(DemoScenario::onboarding);
    auto outcome = start(demo.batchCaptureAllScreenshots(request({QStringLiteral("en")})));
    finish(outcome);
    ASSERT_TRUE(outcome->error);
    const auto error = asBatchCaptureError(outcome->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DemoBatchCaptureError::Kind::incompleteCapture);
    // Of the 13 scenarios for one language only onboarding fails, which leaves 12.
    EXPECT_EQ(error->expected, 13);
    EXPECT_EQ(error->completed, 12);
    EXPECT_EQ(error->lines, QStringList{QStringLiteral("onboarding/en: Timed out waiting for the requested scenario or tab acknowledgement")});
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(foreign));
    // aboutWindow is the last scenario and comes after onboarding, so its picture shows that the
    // run went on past the failure.
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/en/Orvo_aboutWindow_en.png")));
    const auto document = manifest(root);
    EXPECT_EQ(document["status"], "failed");
    ASSERT_EQ(document["failures"].size(), 1u);
    EXPECT_EQ(document["failures"][0]["scenario"], "onboarding");
    EXPECT_TRUE(revealed.isEmpty());
}

TEST_F(DemoModeManagerTest, CancellingWhileWaitingEndsTheRunAsCancelled)
{
    // Without windows the batch stays in the readiness wait of its first scenario, which is where
    // the cancellation has to reach it.
    windows.list.clear();
    DemoCancellation cancel;
    auto outcome = start(demo.batchCaptureAllScreenshots(request({QStringLiteral("zh-Hans")}), cancel));
    scheduler.advance(0.3);
    EXPECT_EQ(StringTables::overrideLanguageCode(), QStringLiteral("zh-Hans"));
    cancel.cancel();
    // 0.3 s have passed and at most 1 s more is allowed, which stays below the 1.5 s readiness
    // timeout; the run therefore ends through the cancellation.
    finish(outcome, 1);
    EXPECT_TRUE(isCancellation(outcome->error));
    const auto document = manifest(root);
    EXPECT_EQ(document["status"], "cancelled");
    EXPECT_FALSE(document.contains("currentScenario"));
    // No override was in force before the run, so restoring means having none again and not some
    // default language code.
    EXPECT_FALSE(StringTables::overrideLanguageCode()) << "back in the user's language";
}

TEST_F(DemoModeManagerTest, AnOutputFolderThatCannotBeMadeStartsNothing)
{
    // A regular file in the middle of the requested path, so the folder below it cannot be
    // created.
    test::writeFile(root + QStringLiteral("/file"), "x");
    auto outcome = start(demo.batchCaptureAllScreenshots(request({QStringLiteral("en")}, root + QStringLiteral("/file/sub"))));
    finish(outcome);
    const auto error = asBatchCaptureError(outcome->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DemoBatchCaptureError::Kind::pathContainmentViolation) << "a file where a folder should be is not walked through";
    // The folder is checked before anything is changed: demo mode stays off and no manifest is
    // written.
    EXPECT_FALSE(demo.isDemoModeActive.get());
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/manifest.json")));
}

TEST_F(DemoModeManagerTest, RunsGoOneAfterAnotherAndACancelledOneNeverRuns)
{
    DemoBatchCaptureOperationQueue queue;
    std::vector<QString> log;
    Continuation<bool> firstMayEnd;
    // Builds an operation that logs its name when the queue runs it, not when it is enqueued; the
    // log therefore shows the order of execution. Only "first" waits for firstMayEnd, and fail
    // decides whether it ends by throwing.
    const auto op = [&](QString name, bool fail) -> DemoBatchCaptureOperationQueue::Operation {
        return [&, name, fail]() -> QCoro::Task<QStringList> {
            log.push_back(name + QStringLiteral(" runs"));
            // The coroutine is a lambda without captures that gets everything as parameters.
            // Parameters are copied into the coroutine frame, whereas captures would stay in the
            // temporary closure, which is gone once the coroutine has suspended.
            return [](Continuation<bool> gate, bool waits, bool fails, QString n) -> QCoro::Task<QStringList> {
                if (waits)
                    co_await gate.wait();
                if (fails)
                    throw DemoBatchCaptureError(DemoBatchCaptureError::Kind::manifestEncodingFailed, n);
                co_return QStringList{n};
            }(firstMayEnd, name == QLatin1String("first"), fail, name);
        };
    };
    DemoCancellation cancelSecond;
    auto first = start(queue.enqueue(op(QStringLiteral("first"), true)));
    auto second = start(queue.enqueue(op(QStringLiteral("second"), false), cancelSecond));
    auto third = start(queue.enqueue(op(QStringLiteral("third"), false)));
    scheduler.runPending();
    // All three are enqueued, but the second and third must wait while the first is held at its
    // gate.
    EXPECT_EQ(log, std::vector<QString>{QStringLiteral("first runs")});
    // Cancelled while still queued, before the first is released, so its operation must never
    // start and leaves no line in the log.
    cancelSecond.cancel();
    firstMayEnd.resume(true);
    // Waiting for the third is enough: it comes last, so the outcomes of the other two are settled
    // by then.
    finish(third, 1);
    // The first run fails on purpose: an error goes to its own caller and does not stop the queue.
    EXPECT_TRUE(first->error);
    EXPECT_TRUE(isCancellation(second->error));
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("first runs"), QStringLiteral("third runs")}));
    EXPECT_EQ(third->value, QStringList{QStringLiteral("third")});
}

TEST_F(DemoModeManagerTest, ScenariosAreBroughtOnScreenByTheirNotifications)
{
    // Collects names in the order they are posted, because the order is part of what is checked.
    std::vector<QString> posted;
    std::vector<Subscription> observers;
    for (const QString& name : {AppNotifications::showPopover, AppNotifications::showSettingsWindow, AppNotifications::switchSettingsTab,
                                AppNotifications::showOnboardingWindow, AppNotifications::showAboutWindow})
        observers.push_back(NotificationCenter::defaultCenter().addObserver(name, [&posted](const Notification& n) { posted.push_back(n.name); }));
    // The fake does not obey here, so hidden windows stay visible and each of the three calls
    // starts from the same windows.
    demo.prepareUIForScenario(DemoScenario::aboutWindow);
    EXPECT_EQ(windows.hidden, std::vector<std::uintptr_t>{3}) << "the settings window shows the About tab itself";
    EXPECT_EQ(posted, std::vector<QString>{AppNotifications::showAboutWindow});
    windows.hidden.clear();
    posted.clear();
    demo.prepareUIForScenario(DemoScenario::settingsScenes);
    EXPECT_EQ(windows.hidden, std::vector<std::uintptr_t>{3});
    // The settings window is asked for first and the tab second.
    EXPECT_EQ(posted, (std::vector<QString>{AppNotifications::showSettingsWindow, AppNotifications::switchSettingsTab}));
    windows.hidden.clear();
    demo.prepareUIForScenario(DemoScenario::cleanFocus);
    // A popover scenario hides both other windows, whereas the settings scenarios above hide only
    // onboarding.
    EXPECT_EQ(windows.hidden, (std::vector<std::uintptr_t>{2, 3}));
}

// A popover that closes as it appears (the window manager gave the focus elsewhere) is asked for
// again, and the wait still ends with it on screen.
TEST_F(DemoModeManagerTest, AWindowThatGoesAwayWhileAwaitedIsAskedForAgain)
{
    int asked = 0;
    // Plays the application's part: the request brings the popover back, and asked counts how
    // often that was needed.
    auto observer = NotificationCenter::defaultCenter().addObserver(AppNotifications::showPopover, [&](const Notification&) {
        ++asked;
        windows.list[0].visible = true;
    });
    const auto issued = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::autoQuitCountdown);
    auto outcome = start(demo.waitForCaptureReadiness(DemoScenario::autoQuitCountdown, issued));
    // Lets the wait begin while the popover is still visible; only then does it vanish, as a
    // window would that loses the focus on appearing.
    scheduler.advance(0.001);
    windows.list[0].visible = false;
    finish(outcome, 1.5);
    ASSERT_TRUE(outcome->value) << "a timeout";
    EXPECT_EQ(outcome->value->handle, 1u);
    // A single request, made after the window went away. Issuing the capture request and starting
    // the wait did not ask for a popover that was already visible.
    EXPECT_EQ(asked, 1);
}

// A tray that came after Orvo leaves two windows of the list: the panel shown while there was none,
// hidden now, and the popover under the tray icon. The one on screen is photographed.
TEST_F(DemoModeManagerTest, OfTwoWindowsOfOneKindTheOneOnScreenIsPhotographed)
{
    // A copy keeps the popover's identifier, so the two windows differ only in handle and
    // visibility. The hidden one goes to the front of the list, where a search that took the first
    // match would pick handle 4.
    DemoCaptureWindow panel = windows.list[0];
    panel.handle = 4;
    panel.visible = false;
    windows.list.insert(windows.list.begin(), panel);
    const auto issued = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::cleanFocus);
    auto outcome = start(demo.waitForCaptureReadiness(DemoScenario::cleanFocus, issued));
    finish(outcome);
    ASSERT_TRUE(outcome->value) << "a timeout";
    EXPECT_EQ(outcome->value->handle, 1u);
}

TEST_F(DemoModeManagerTest, ASurfaceAcknowledgesOnlyWhatItShows)
{
    // The lambda below reads this variable each time it is asked, so changing it stands for the
    // user changing tabs.
    QString tab = QStringLiteral("general");
    DemoCaptureAcknowledgement settings([&] { return settingsCaptureSurface(tab); });
    DemoCaptureAcknowledgement popover(demoPopoverSurface);
    // The fake must not answer for these two scenarios, or its own acknowledgement would hide
    // whether the two objects above gave one.
    windows.silent = {DemoScenario::settingsPrivacy, DemoScenario::cleanFocus};
    const auto privacy = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::settingsPrivacy);
    scheduler.runPending();
    EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(privacy)) << "still on the General tab";
    tab = QStringLiteral("privacy");
    // A change of tab is not visible to the acknowledgement object by itself; it has to be told to
    // compare again with the pending request.
    settings.presentedChanged();
    scheduler.runPending();
    EXPECT_TRUE(demo.renderCoordinator.isAcknowledged(privacy));

    // Puts the popover on another scenario than the one about to be requested, so the request
    // finds a surface that does not match.
    demo.currentScenario = DemoScenario::settingsGeneral;
    const auto clean = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::cleanFocus);
    scheduler.runPending();
    EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(clean)) << "the popover shows another scenario";
    // Here no presentedChanged() is needed: the popover's surface follows the manager's current
    // scenario, and changing that is enough.
    demo.currentScenario = DemoScenario::cleanFocus;
    scheduler.runPending();
    EXPECT_TRUE(demo.renderCoordinator.isAcknowledged(clean));
}

} // namespace
} // namespace orvo
