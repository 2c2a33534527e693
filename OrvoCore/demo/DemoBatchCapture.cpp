// The batch capture: every scenario in every requested language, each photographed once its
// window has acknowledged the request and settled, committed into the checked output folder.
#include "demo/DemoModeManager.h"

#include "appcore/AppState.h"
#include "platform/AsyncSleep.h"
#include "platform/BuildInfo.h"
#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/SoundPlayer.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"
#include "vocabulary/SettingsTab.h"

#include <QDir>
#include <QEventLoop>
#include <QUuid>

#include <coroutine>
#include <set>

namespace orvo {

namespace {

// Resumes once the main loop has run everything posted before it: the views have had their turn.
struct RenderBarrier {
    // Even with an empty queue the coroutine suspends, so work already posted to the main
    // scheduler runs before the caller continues.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { Scheduler::main().post([handle] { handle.resume(); }); }
    void await_resume() const noexcept {}
};

// Seconds, counted from the start of waitForCaptureReadiness: the budget of one scenario in one
// language, not of the whole batch.
constexpr double kReadinessDeadline = 1.5;
// Seconds between the render barrier and the layout sample that is judged.
constexpr double kSettleDelay = 0.017;
// Seconds between polls. The first three steps are used once; from the fourth poll on the wait
// stays at 0.064.
constexpr double kPollIntervals[] = {0.016, 0.024, 0.040, 0.064};

// A window that is still fading in or has only a placeholder size does not count. The limits are
// strict: a frame of 100 by 400 is refused, one of 101 by 101 passes.
bool isPresented(const DemoCaptureWindow& window)
{
    return window.visible && window.alpha > 0.1 && window.frame.width() > 100 && window.frame.height() > 100;
}

// The Z in the format is literal text, so the time has to be converted to UTC before it is
// formatted.
QString isoNowUTC() { return Scheduler::main().wallNow().toQDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")); }

} // namespace

// Runs operations one after another in the order of the calls. Each call swaps its own
// continuation into tail_ and waits for the one it found there: with A, B and C queued, B waits
// for A's and C for B's. A call cancelled while it waits still takes its turn, then throws without
// starting its operation.
QCoro::Task<QStringList> DemoBatchCaptureOperationQueue::enqueue(Operation operation, DemoCancellation cancellation)
{
    // Reading and replacing tail_ must both happen before the first suspension; otherwise two
    // calls could wait for the same predecessor and run together.
    const std::optional<Continuation<bool>> previous = tail_;
    Continuation<bool> mine;
    tail_ = mine;
    if (previous)
        co_await previous->wait();
    // The next run starts once this one has left the stack.
    const auto release = [mine] { Scheduler::main().post([mine]() mutable { mine.resume(true); }); };
    // The failure is kept rather than thrown at once, so that the successor is released on each
    // path. Without that, one failed batch would block those queued behind it.
    std::exception_ptr failure;
    QStringList result;
    try {
        cancellation.throwIfCancelled();
        result = co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Polls until the scenario's window is presented, the views have acknowledged this request and the
// layout has settled, then returns the window as last read. It throws DemoCaptureReadinessTimeout
// past the deadline, which runBatchCapture records as one failed screenshot, while a cancellation
// passes through and ends the batch.
QCoro::Task<DemoCaptureWindow> DemoModeManager::waitForCaptureReadiness(DemoScenario scenario, DemoCaptureRenderRequest request,
                                                                        DemoCancellation cancellation)
{
    const double start = Scheduler::main().now();
    std::size_t attempt = 0;
    DemoCaptureSettleTracker tracker;
    std::optional<std::uintptr_t> lastWindow;
    // These two flags are never reset, so a timeout names the furthest stage reached, even if the
    // window has gone again by then.
    bool windowSeen = false;
    bool settleReached = false;
    // A popover closes when another window takes the focus, which a window manager may do just as
    // it appears: a window that went away is asked for again.
    bool shown = false;
    for (;;) {
        // The deadline is tested only at the top of a pass. A pass begun just before 1.5 seconds
        // may still finish its waits and return a window.
        if (Scheduler::main().now() - start >= kReadinessDeadline)
            throw DemoCaptureReadinessTimeout(settleReached ? DemoCaptureReadinessTimeoutReason::settleTimeout
                                              : windowSeen  ? DemoCaptureReadinessTimeoutReason::acknowledgementTimeout
                                                            : DemoCaptureReadinessTimeoutReason::presentationTimeout);
        // Cancellation is tested again after each wait in this loop, because it can arrive
        // whenever the coroutine is suspended.
        cancellation.throwIfCancelled();
        const bool acknowledged = renderCoordinator.isAcknowledged(request);
        const auto window = demoCaptureWindow(scenario, windowSystem->windows());
        const bool presented = window && isPresented(*window);
        // Only the change from presented to not presented asks again. A window that has not
        // appeared yet is simply waited for, as runBatchCapture has already requested it.
        if (shown && !presented)
            prepareUIForScenario(scenario);
        shown = presented;
        if (presented && acknowledged) {
            // A different handle means the window was recreated. Samples of the old one must not
            // count towards settling the new one, so the tracker starts over.
            if (!lastWindow || *lastWindow != window->handle) {
                tracker = {};
                lastWindow = window->handle;
            }
            bool settled = false;
            // This first sample only tells whether the window can be sampled at all. The one that
            // is judged is taken after the views have had a turn and the delay has passed.
            if (windowSystem->layoutSample(*window)) {
                RenderBarrier barrier;
                co_await barrier;
                cancellation.throwIfCancelled();
                co_await sleepFor(kSettleDelay);
                cancellation.throwIfCancelled();
                if (auto sample = windowSystem->layoutSample(*window)) {
                    // The sample is stamped with the request's revision before the tracker sees
                    // it.
                    sample->contentRevision = request.contentRevision;
                    settled = tracker.observe(*sample);
                }
            }
            if (settled) {
                // Other code ran during the waits above, so the window list is read afresh. The
                // window is returned only if the same handle is still visible and the request
                // still acknowledged; otherwise polling goes on.
                const auto again = demoCaptureWindow(scenario, windowSystem->windows());
                if (renderCoordinator.isAcknowledged(request) && again && again->handle == window->handle && again->visible)
                    co_return *again;
            }
            windowSeen = true;
            settleReached = true;
        } else {
            if (presented)
                windowSeen = true;
            // Losing the window or the acknowledgement voids the samples gathered so far: settling
            // has to be observed in one unbroken stretch.
            tracker = {};
            lastWindow.reset();
        }
        co_await sleepFor(kPollIntervals[std::min<std::size_t>(attempt, 3)]);
        cancellation.throwIfCancelled();
        // The index stops at 3, the last entry of kPollIntervals.
        if (attempt < 3)
            ++attempt;
    }
}

// Takes competing windows off the screen, then asks the interface by notification to show the
// scenario's own. It returns before the window is up; waitForCaptureReadiness does the waiting and
// calls this again when the window disappears.
void DemoModeManager::prepareUIForScenario(DemoScenario scenario)
{
    const bool popover = isPopoverUI(scenario);
    const bool onboarding = scenario == DemoScenario::onboarding;
    const bool about = scenario == DemoScenario::aboutWindow;
    const QString& own = DemoCaptureWindowIdentifiers::forScenario(scenario);
    for (const auto& window : windowSystem->windows()) {
        // The scenario's own window is left alone, so a repeated call does not hide what it is
        // about to request.
        if (!window.visible || window.identifier == own)
            continue;
        const QString& t = window.title;
        const bool settingsTitle = t.contains(QLatin1String("Settings")) || t.contains(QStringLiteral("设置"));
        const bool welcome = t == QLatin1String("Welcome");
        const bool aboutType = window.typeName.contains(QLatin1String("About"));
        // Titles are translated, so the other scenarios' windows are also known by their identifiers.
        const bool settingsWindow = settingsTitle || window.identifier == DemoCaptureWindowIdentifiers::settings;
        const bool onboardingWindow = welcome || window.identifier == DemoCaptureWindowIdentifiers::onboarding;
        // What is hidden depends on the kind of scenario. The popover has the widest rule and also
        // hides windows with "Orvo" in their title; the last branch serves the settings scenarios,
        // which keep the settings window and hide onboarding and about windows.
        bool hide = false;
        if (popover)
            hide = settingsWindow || t.contains(QLatin1String("Orvo")) || onboardingWindow || aboutType;
        else if (onboarding)
            hide = settingsWindow || aboutType;
        else if (about)
            hide = settingsTitle || onboardingWindow;
        else
            hide = onboardingWindow || aboutType;
        // Ordered out, not closed, so that restoreScenarioWindows can bring the window back after
        // the batch.
        if (hide)
            windowSystem->orderOut(window);
    }
    auto& center = NotificationCenter::defaultCenter();
    if (popover) {
        center.post(AppNotifications::showPopover);
    } else if (onboarding) {
        center.post(AppNotifications::showOnboardingWindow);
    } else if (about) {
        center.post(AppNotifications::showAboutWindow);
    } else if (const auto tab = fromRawValue<SettingsTab>(settingsTabRawValue(scenario).value_or(QString()))) {
        // The tab switch alone reaches only an open window: open it first.
        center.post(AppNotifications::showSettingsWindow);
        center.post(AppNotifications::switchSettingsTab, *tab);
    }
}

// Builds the manifest of a run that has captured nothing yet. totalCount is languages times
// scenarios, so 3 languages with 10 scenarios would give 30; runBatchCapture compares it with the
// number of files written to tell a complete run from a partial one.
DemoManifestData DemoModeManager::freshManifest(const DemoBatchCaptureRequest& request) const
{
    DemoManifestData manifest;
    manifest.runID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const BuildInfo bundle = BuildInfo::main();
    manifest.appVersion = bundle.orvoCurrentVersion();
    manifest.appBuild = bundle.stringValue(QString::fromLatin1(BuildInfo::kVersionKey)).value_or(QStringLiteral("Unknown"));
    manifest.startedAt = isoNowUTC();
    manifest.status = QStringLiteral("in_progress");
    manifest.totalCount = qint64(request.languages.size()) * qint64(allDemoScenarios().size());
    return manifest;
}

// Readies the output folder: check the path, create the folder, remove artifacts of earlier runs,
// write the first manifest. The removal has to come before the manifest is written, and both
// before the first capture. A failure here leaves runBatchCapture before demo mode is switched on.
DemoModeManager::OutputContext DemoModeManager::prepareBatchOutput(const DemoBatchCaptureRequest& request, const DemoManifestData& manifest,
                                                                   const std::optional<DemoCaptureIO>& injected)
{
    // The containment is built first because the default I/O is made from it.
    OutputContext context{DemoCaptureIO(), DemoCapturePathContainment::forRoot(request.allowedRoot)};
    context.containment.validatedPath(request.outputDirectory, QStringLiteral("begin queued batch I/O"));
    context.io = injected ? *injected : DemoCaptureIO::contained(context.containment);
    context.containment.validatedPath(request.outputDirectory, QStringLiteral("create batch output directory"));
    try {
        context.io.createDirectory(request.outputDirectory);
    } catch (...) {
        const auto error = std::current_exception();
        // A containment violation keeps its own type for the caller. Other failures are wrapped
        // with the folder's path and the underlying text.
        if (isContainmentViolation(error))
            throw;
        throw DemoBatchCaptureError(DemoBatchCaptureError::Kind::outputDirectoryCreationFailed, request.outputDirectory,
                                    demoErrorDescription(error));
    }
    removeGeneratedDemoArtifacts(request.outputDirectory, request.languages, context.io, context.containment);
    writeDemoManifest(manifest, request.outputDirectory, context.io, context.containment);
    return context;
}

// Captures each scenario in each language and returns the PNG paths in capture order. A window
// that does not get ready or cannot be photographed becomes a failure entry and the loop goes on;
// other exceptions end the run. Both ways the manifest is finished before the error leaves, except
// when writing the manifest was itself what failed.
QCoro::Task<QStringList> DemoModeManager::runBatchCapture(DemoBatchCaptureRequest request, std::optional<DemoCaptureIO> injected,
                                                          DemoCancellation cancellation)
{
    DemoManifestData manifest = freshManifest(request);
    const OutputContext context = prepareBatchOutput(request, manifest, injected);
    const DemoCaptureIO& io = context.io;
    const OptionalContainment containment = context.containment;
    const auto checkpoint = [cancellation] { cancellation.throwIfCancelled(); };
    isDemoModeActive = true;

    QStringList written;
    std::exception_ptr abort;
    try {
        for (const QString& language : request.languages) {
            cancellation.throwIfCancelled();
            StringTables::setOverrideLanguage(language, AppNotifications::appLanguageDidChange);
            manifest.currentLanguage = language;
            for (const DemoScenario scenario : allDemoScenarios()) {
                cancellation.throwIfCancelled();
                const QString slug = titleSlug(scenario);
                currentScenario = scenario;
                manifest.currentScenario = slug;
                // Written before the capture starts, so the manifest on disk names the scenario
                // being worked on.
                writeDemoManifest(manifest, request.outputDirectory, io, containment);
                // Each capture gets a new identifier. The request is issued before the interface
                // is prepared, and its acknowledgement is what waitForCaptureReadiness looks for.
                const auto renderRequest = issueCaptureRequest(QUuid::createUuid(), scenario);
                prepareUIForScenario(scenario);
                const QString pngPath = demoBatchPNGPath(request.outputDirectory, language, slug);

                std::optional<QString> failure;
                std::optional<DemoCaptureWindow> window;
                // Only the readiness timeout is caught here. Cancellation and other errors go to
                // the outer handler and stop the batch.
                try {
                    QCoro::Task<DemoCaptureWindow> ready = waitForCaptureReadiness(scenario, renderRequest, cancellation);
                    window = co_await ready;
                } catch (const DemoCaptureReadinessTimeout& timeout) {
                    failure = timeout.description();
                }
                std::optional<QImage> image;
                if (!failure) {
                    cancellation.throwIfCancelled();
                    image = windowSystem->image(*window);
                    if (!image) {
                        qCCritical(demoModeLog(), "[DemoMode] Failed to render window image");
                        failure = QStringLiteral("Failed to capture the requested window");
                    }
                }
                if (failure) {
                    // A PNG left at this path would pass for a result of this run, so it goes. If
                    // it cannot be removed, both reasons are recorded and the run ends.
                    try {
                        removeStaleDemoCapture(pngPath, io, containment);
                    } catch (const DemoBatchCaptureError& e) {
                        if (e.kind == DemoBatchCaptureError::Kind::staleCaptureRemovalFailed)
                            manifest.failures.push_back(
                                {slug, language, *failure + QStringLiteral(". Failed to remove stale PNG: ") + e.description()});
                        throw;
                    }
                    manifest.failures.push_back({slug, language, *failure});
                    writeDemoManifest(manifest, request.outputDirectory, io, containment);
                    // The missing picture is not forgotten: the count check at the end turns it
                    // into an error for the whole batch.
                    continue;
                }

                // The checkpoint hands the cancellation test to the commit.
                const DemoEncodedPNG png = commitDemoPNG(*image, pngPath, io, containment, checkpoint);
                written.push_back(pngPath);
                manifest.screenshots.push_back({slug, language, pngPath, qint64(Scheduler::main().wallNow().unixSeconds()),
                                                window->identifier, window->title, png.pixelWidth, png.pixelHeight});
                manifest.completedCount = written.size();
                // Picture and manifest have to agree. If the manifest cannot be written, the new
                // entry, the path and the count are taken back and the PNG is rolled back, then
                // the run ends with the manifest's error.
                try {
                    writeDemoManifest(manifest, request.outputDirectory, io, containment);
                } catch (...) {
                    const auto manifestError = std::current_exception();
                    manifest.screenshots.pop_back();
                    written.pop_back();
                    manifest.completedCount = written.size();
                    try {
                        rollBackCommittedDemoPNG(pngPath, io, containment);
                    } catch (...) {
                        auto rollback = std::current_exception();
                        // A rollback error that already has the right kind is kept; anything else
                        // is wrapped, so the combined error carries pngRollbackFailed with the
                        // path.
                        const auto batch = asBatchCaptureError(rollback);
                        if (!batch || batch->kind != DemoBatchCaptureError::Kind::pngRollbackFailed)
                            rollback = std::make_exception_ptr(DemoBatchCaptureError(DemoBatchCaptureError::Kind::pngRollbackFailed, pngPath,
                                                                                     demoErrorDescription(rollback)));
                        throw DemoBatchCombinedError(manifestError, rollback);
                    }
                    throw;
                }
            }
        }
    } catch (...) {
        // Only stored here: the manifest is finished below, outside the handler, before the error
        // is thrown on.
        abort = std::current_exception();
    }

    if (abort) {
        // A cancelled token counts as a cancellation even if the exception that surfaced is of
        // another type.
        manifest.finish(isCancellation(abort) || cancellation.isCancelled());
        // When the manifest write is what failed, it is not tried again. If this last write fails,
        // the caller gets both errors.
        if (!isManifestFailure(abort)) {
            try {
                writeDemoManifest(manifest, request.outputDirectory, io, containment);
            } catch (...) {
                throw DemoBatchCombinedError(abort, std::current_exception());
            }
        }
        std::rethrow_exception(abort);
    }

    manifest.finish(false);
    writeDemoManifest(manifest, request.outputDirectory, io, containment);
    // The manifest is finished and on disk before this check. With a total of 30 and one timeout,
    // 29 files stay in the folder and the caller gets an error listing the failed one as
    // "slug/language: reason"; toast, sound and reveal are skipped.
    if (written.size() != manifest.totalCount) {
        QStringList lines;
        for (const auto& failure : manifest.failures)
            lines.push_back(failure.scenario + QLatin1Char('/') + failure.language + QStringLiteral(": ") + failure.reason);
        throw DemoBatchCaptureError::incomplete(manifest.totalCount, written.size(), lines);
    }
    // Empty only when nothing was requested, for example with an empty language list: 0 of 0
    // passes the check above.
    if (!written.isEmpty()) {
        lastScreenshotPath = written.front();
        showToastBriefly();
        SoundPlayer::shared().play(QStringLiteral("Glass"), 1.0f);
        if (revealInFileManager)
            revealInFileManager(written.front());
    }
    qCInfo(demoModeLog(), "[DemoMode] Batch capture finished. Generated %lld screenshots in %s", qint64(written.size()),
           qUtf8Printable(request.outputDirectory));
    co_return written;
}

namespace {

// The windows of the scenarios that are on screen, by identifier.
std::set<QString> shownScenarioWindows(const std::vector<DemoCaptureWindow>& windows)
{
    // Windows without an identifier are left out, because they could not be matched with a later
    // window list.
    std::set<QString> shown;
    for (const auto& window : windows)
        if (window.visible && !window.identifier.isEmpty())
            shown.insert(window.identifier);
    return shown;
}

// Leaves the screen as the batch found it: what it opened goes (shown or only taken off the
// screen), what it hid comes back.
void restoreScenarioWindows(DemoCaptureWindowSystem& system, const std::set<QString>& shownBefore)
{
    const auto windows = system.windows();
    const std::set<QString> shownNow = shownScenarioWindows(windows);
    for (const auto& window : windows) {
        if (window.identifier.isEmpty())
            continue;
        // A window unknown before the batch is closed, even if it is hidden by now. One that was
        // shown before and is not now is brought to the front; one shown both times is left as it
        // is.
        if (!shownBefore.count(window.identifier))
            system.close(window);
        else if (!shownNow.count(window.identifier))
            system.orderFront(window);
    }
}

} // namespace

// The body of one queued batch: remembers windows and language, runs the capture, then restores
// them on success, failure and cancellation alike. The state is read when the batch's turn comes,
// not when it was queued, so a second batch sees what the first has restored.
QCoro::Task<QStringList> DemoModeManager::runQueuedBatch(DemoBatchCaptureRequest request, DemoCancellation cancellation)
{
    batchBegan.emit();
    const std::set<QString> shownBefore = shownScenarioWindows(windowSystem->windows());
    const auto settings = AppState::shared().settings.get();
    // Without settings there is no language to remember, and none is written back below.
    const std::optional<AppLanguage> language = settings ? std::optional<AppLanguage>(settings->appLanguage.get()) : std::nullopt;
    const std::optional<QString> override = StringTables::overrideLanguageCode();
    std::exception_ptr failure;
    QStringList paths;
    try {
        // Empty on purpose: prepareBatchOutput then builds the I/O from the containment.
        const std::optional<DemoCaptureIO> contained;
        QCoro::Task<QStringList> run = runBatchCapture(std::move(request), contained, cancellation);
        paths = co_await run;
    } catch (...) {
        failure = std::current_exception();
    }
    // The user's language comes back whatever happened.
    if (const auto now = AppState::shared().settings.get(); now && language && now->appLanguage.get() != *language)
        now->appLanguage = *language;
    // Restored after the setting, and also when there was no override: an empty value puts that
    // state back.
    StringTables::setOverrideLanguage(override, AppNotifications::appLanguageDidChange);
    restoreScenarioWindows(*windowSystem, shownBefore);
    // Emitted before a failure is rethrown, so each batchBegan is followed by its batchEnded.
    batchEnded.emit();
    if (failure)
        std::rethrow_exception(failure);
    co_return paths;
}

// Counts the batch from the call on, so batches still waiting in the queue are included in what
// endBatchesForExit waits for.
QCoro::Task<QStringList> DemoModeManager::batchCaptureAllScreenshots(DemoBatchCaptureRequest request, DemoCancellation cancellation)
{
    ++runningBatches_;
    struct Ended {
        DemoModeManager& manager;
        ~Ended()
        {
            // Runs on return and on exception. The last batch to end stops the event loop of
            // endBatchesForExit, if one is waiting.
            if (--manager.runningBatches_ == 0 && manager.exitWait_)
                manager.exitWait_->quit();
        }
    } ended{*this};
    // Named, not temporaries: g++ 12 destroys temporaries of a co_await expression twice.
    DemoBatchCaptureOperationQueue::Operation operation = [this, request, cancellation] { return runQueuedBatch(request, cancellation); };
    QCoro::Task<QStringList> queued = batchCaptureOperationQueue.enqueue(operation, cancellation);
    QStringList paths = co_await queued;
    co_return paths;
}

// Cancels the batches and blocks in a nested event loop until they have unwound or the given
// seconds are over. Batches that remain after that are only logged.
void DemoModeManager::endBatchesForExit(double patienceSeconds)
{
    exit_.cancel();
    if (runningBatches_ == 0)
        return;
    // Their waits are timers and posted work: the loop has to run for them to see the cancellation.
    // It ends when the last batch has unwound, or when the patience has run out.
    QEventLoop loop;
    // Points to a local object, so it has to be cleared before this method returns: a batch that
    // ends later must not reach for the loop.
    exitWait_ = &loop;
    ScheduledWork patience = Scheduler::main().after(patienceSeconds, [&loop] { loop.quit(); });
    if (runningBatches_ > 0)
        loop.exec();
    // The timer's work refers to the local loop as well, so it must not outlive it.
    patience.cancel();
    exitWait_ = nullptr;
    if (runningBatches_ > 0)
        qCWarning(demoModeLog(), "[DemoMode] %d batch captures did not end before exit", runningBatches_);
}

QCoro::Task<QStringList> DemoModeManager::batchCaptureAllScreenshots(std::optional<QString> language, std::optional<QString> outputDir,
                                                                     DemoCancellation cancellation)
{
    // Parsing comes first: a refused language or path throws before the batch is counted or
    // queued.
    const auto request = DemoBatchCaptureRequestParser::production().parse(language, outputDir);
    QCoro::Task<QStringList> run = batchCaptureAllScreenshots(request, cancellation);
    QStringList paths = co_await run;
    co_return paths;
}

} // namespace orvo
