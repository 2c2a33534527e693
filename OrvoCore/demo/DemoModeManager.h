#pragma once

#include "platform/Signal.h"
#include "switcher/GlobalHotKey.h"

#include "demo/DemoBatchCaptureRequest.h"
#include "demo/DemoCapture.h"
#include "demo/DemoCaptureIO.h"
#include "demo/DemoCaptureWindows.h"
#include "platform/Continuation.h"
#include "platform/Observable.h"
#include "vocabulary/ActivityHistoryEvent.h"
#include "vocabulary/AppInfo.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;

namespace orvo {

class ActivityHistoryStore;
class GlobalKeyGrab;
class ProcessMonitor;
class SceneConfigManager;
class UserDefaults;
class UserSettings;

// The demo tools' log ("[DemoMode] ..." lines).
const QLoggingCategory& demoModeLog();

// A cancel switch handed to a capture run; copies share it.
class DemoCancellation {
public:
    void cancel() { *cancelled_ = true; }
    bool isCancelled() const { return *cancelled_; }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw DemoCancelledError();
    }

private:
    std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
};

// Batch captures one after another, in the order they were asked for, each after every earlier
// one has ended (also when it failed). One whose caller cancels while it waits fails without
// running.
class DemoBatchCaptureOperationQueue {
public:
    using Operation = std::function<QCoro::Task<QStringList>()>;
    QCoro::Task<QStringList> enqueue(Operation operation, DemoCancellation cancellation = {});

private:
    std::optional<Continuation<bool>> tail_;
};

// Demo mode: while it is on, the application list shows scripted sample rows of the current
// scenario instead of the real applications; its capture tools photograph Orvo's own windows.
class DemoModeManager : public ObservableObject {
public:
    // Posted on the default notification center, without an object, after every assignment of
    // isDemoModeActive or currentScenario.
    static const QString stateChangedNotificationName;
    // The screenshot shortcut: S with Shift and Alt (stored form: macOS key code, event flags).
    static constexpr std::uint16_t kScreenshotKeyCode = 1;
    static constexpr std::uint64_t kScreenshotModifiers = 0x20000 | 0x80000;

    static DemoModeManager& shared();
    // Tests install their own; nullptr restores the built-in one.
    static void setShared(DemoModeManager* manager);
    // Makes the monitor list the shared manager's sample rows while demo mode is on.
    static void driveListing(ProcessMonitor& monitor);

    DemoModeManager();
    virtual ~DemoModeManager();

    Published<bool> isDemoModeActive;
    // A batch run begins (before it changes anything) and has ended (after the windows it showed
    // or hid are as they were): windows that keep more than their place (a tab) put it back.
    Signal<> batchBegan;
    Signal<> batchEnded;
    Published<DemoScenario> currentScenario;
    Published<std::optional<QString>> lastScreenshotPath{*this, std::nullopt};
    Published<bool> showScreenshotToast{*this, false};
    // The capture waiting for a window to show its scenario.
    Published<std::optional<DemoCaptureRenderRequest>> activeCaptureRequest{*this, std::nullopt};
    DemoCaptureRenderCoordinator renderCoordinator;
    DemoBatchCaptureOperationQueue batchCaptureOperationQueue;

    // --- Platform pieces, replaced by tests and wired by the application. ---
    // The windows captures look at; the application's own by default.
    DemoCaptureWindowSystem* windowSystem = &DemoCaptureWindowSystem::application();
    // Where single screenshots go: "Orvo_Demo_Screenshots" on the Desktop.
    std::function<QString()> screenshotFolder;
    // Shows a file selected in the desktop's file manager.
    std::function<void(const QString& file)> revealInFileManager;
    // The shortcut's grab, held only while demo mode is on.
    void setScreenshotHotKeyGrab(std::unique_ptr<GlobalKeyGrab> grab);
    bool isScreenshotHotKeyRegistered() const { return hotKeyRegistered_; }

    // Makes a new request the active one, then publishes it (which wakes the windows).
    DemoCaptureRenderRequest issueCaptureRequest(const QUuid& id, DemoScenario scenario);
    // What a window showing `surface` does whenever the active request changes: acknowledge it.
    void acknowledgeActiveCaptureRequest(DemoCaptureSurface surface);

    // The rows of the current scenario, in display order. Sample rows are plain values marked as
    // samples: nothing acts on them, whatever process number they carry.
    virtual std::vector<AppInfo> getMockAppsForCurrentScenario() const;
    static std::vector<AppInfo> sampleRows(DemoScenario scenario);
    // The activity history shown while demo mode is on: decisions about the sample applications in
    // the hours before `now`, newest first.
    static std::vector<ActivityHistoryEvent> sampleHistory(Date now);
    // That history in a store of its own that never writes anything, made on first use.
    ActivityHistoryStore& sampleHistoryStore();
    // What the settings window shows while demo mode is on, in place of the user's: settings with
    // sample lists and rules in an object that is never saved, and the built-in scenes in a store
    // of their own in memory. Both made on first use; edits to them reach nothing of the user's.
    Published<std::shared_ptr<UserSettings>>& sampleSettings();
    SceneConfigManager& sampleScenes();
    static void fillSampleSettings(UserSettings& settings);

    // --- Single screenshot. ---
    void captureActiveAppScreenshot();
    // The current scenario's window as a PNG at the path; the path, or none (logged) on failure.
    std::optional<QString> captureWindowToFile(const QString& path);

    // --- Render handshake. ---
    // Waits until the scenario's window is on screen, has acknowledged the request and has
    // settled; throws DemoCaptureReadinessTimeout after 1.5 s, or DemoCancelledError.
    QCoro::Task<DemoCaptureWindow> waitForCaptureReadiness(DemoScenario scenario, DemoCaptureRenderRequest request,
                                                           DemoCancellation cancellation = {});

    // --- Batch capture. ---
    // Hides what stands in the scenario's way and asks the application to show its window.
    void prepareUIForScenario(DemoScenario scenario);
    // Every scenario in every language of the request; the written PNG paths in capture order.
    QCoro::Task<QStringList> batchCaptureAllScreenshots(DemoBatchCaptureRequest request, DemoCancellation cancellation = {});
    // Cancelled when the program ends: the batches of URL commands run under it.
    const DemoCancellation& exitCancellation() const { return exit_; }
    // Cancels the batches under way or waiting and runs the loop until they have ended (their
    // manifests say so), for at most the patience given: none is left suspended at exit.
    void endBatchesForExit(double patienceSeconds = 5);
    int runningBatchCount() const { return runningBatches_; }
    // The same from a "lang" text and an output folder, checked against the Desktop root first.
    QCoro::Task<QStringList> batchCaptureAllScreenshots(std::optional<QString> language, std::optional<QString> outputDir,
                                                        DemoCancellation cancellation = {});
    // One run, without the queue and the language restore; io: none for the contained file steps.
    QCoro::Task<QStringList> runBatchCapture(DemoBatchCaptureRequest request, std::optional<DemoCaptureIO> io,
                                             DemoCancellation cancellation = {});

    struct OutputContext {
        DemoCaptureIO io;
        DemoCapturePathContainment containment;
    };
    OutputContext prepareBatchOutput(const DemoBatchCaptureRequest& request, const DemoManifestData& manifest,
                                     const std::optional<DemoCaptureIO>& io);
    DemoManifestData freshManifest(const DemoBatchCaptureRequest& request) const;

private:
    void activeChanged(bool active);
    void scenarioChanged(DemoScenario scenario);
    void postStateChanged();
    void updateHotKey(bool active);
    void showToastBriefly();
    QCoro::Task<QStringList> runQueuedBatch(DemoBatchCaptureRequest request, DemoCancellation cancellation);

    DemoCancellation exit_;
    std::unique_ptr<UserDefaults> sampleHistoryDefaults_;
    std::shared_ptr<ActivityHistoryStore> sampleHistory_;
    Published<std::shared_ptr<UserSettings>> sampleSettings_{*this, nullptr};
    std::unique_ptr<SceneConfigManager> sampleScenes_;
    int runningBatches_ = 0;
    // The loop endBatchesForExit runs while batches unwind; quit by the last one to end.
    QEventLoop* exitWait_ = nullptr;
    std::unique_ptr<GlobalHotKey> hotKey_;
    bool hotKeyRegistered_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace orvo
