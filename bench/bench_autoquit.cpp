// One full auto-quit pass over 300 listed applications, with every seam answered in memory: the
// desktop, the lease service, idle time, memory pressure and the protection signals. The steady
// state is measured: every application is a candidate whose idle clock runs and is not yet due;
// one in ten has a protection guard, so the protection decision is asked for it. A second case
// has the interface open, so the pool holds every application.
#include "BenchMain.h"

#include "autoquit/AutoQuitEngine.h"
#include "autoquit/UserAttentionSkill.h"
#include "history/ActivityHistoryStore.h"
#include "lease/AIAppLeaseManager.h"
#include "platform/IdleTimeProvider.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "processes/MemoryPressureSampling.h"
#include "processes/ProcessMonitor.h"
#include "protection/ProtectionDecision.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <unistd.h>

using namespace orvo;

namespace {

constexpr int kApps = 300;

class BenchWorkspace final : public Workspace {
public:
    BenchWorkspace()
    {
        for (int i = 0; i < kApps; ++i) {
            RunningApplication::Facts facts;
            // Above any pid the kernel gives (pid_max is at most 2^22): no real process of the
            // machine running the benchmark shares one, whatever else runs beside it.
            facts.processIdentifier = (1 << 22) + 10000 + i;
            facts.processStartTime = 1000 + i;
            facts.bundleIdentifier = QStringLiteral("org.example.app%1").arg(i);
            facts.localizedName = QStringLiteral("Application %1").arg(i);
            facts.activationPolicy = RunningApplication::ActivationPolicy::regular;
            facts.isActive = i == kApps - 1;
            apps_.push_back(std::make_shared<RunningApplication>(facts));
        }
        RunningApplication::Facts self;
        self.processIdentifier = ::getpid();
        self.bundleIdentifier = QStringLiteral("com.brumix.Orvo");
        self.activationPolicy = RunningApplication::ActivationPolicy::accessory;
        current_ = std::make_shared<RunningApplication>(self);
    }

    std::vector<RunningApplicationRef> runningApplications() override { return apps_; }
    RunningApplicationRef runningApplication(pid_t pid) override
    {
        for (const auto& app : apps_)
            if (app->processIdentifier() == pid)
                return app;
        return nullptr;
    }
    std::vector<RunningApplicationRef> runningApplications(const QString& applicationKey) override
    {
        std::vector<RunningApplicationRef> found;
        for (const auto& app : apps_)
            if (app->applicationKey() == applicationKey)
                found.push_back(app);
        return found;
    }
    RunningApplicationRef currentApplication() override { return current_; }
    std::optional<QString> urlForApplication(const QString&) override { return std::nullopt; }
    std::optional<QString> localizedName(const QString&) override { return std::nullopt; }
    bool hasWindowManagerAndKeySimulation() override { return true; }

    const std::vector<RunningApplicationRef>& apps() const { return apps_; }

private:
    std::vector<RunningApplicationRef> apps_;
    RunningApplicationRef current_;
};

class IdleAtKeyboard final : public IdleTimeProvider {
public:
    std::optional<double> getSystemIdleTime() override { return 0.0; }
};

class NoPressure final : public MemoryPressureSampling {
public:
    std::optional<MemoryPressureSnapshot> snapshot() override { return MemoryPressureSnapshot{40.0, 0}; }
};

// The engine and everything behind it, made once.
struct Bench {
    Bench()
    {
        qputenv("XDG_CONFIG_HOME", QByteArray(dir.path().toUtf8() + "/config"));
        qputenv("XDG_DATA_HOME", QByteArray(dir.path().toUtf8() + "/data"));
        Workspace::setShared(&workspace);

        settings->enableMemoryPressureBoost = true;
        settings->whitelist.modify([](auto& l) { l.push_back(QStringLiteral("org.example.elsewhere")); });
        settings->appConfigs.modify([](auto& rules) {
            for (int i = 0; i < kApps; i += 10) {
                const QString id = QStringLiteral("org.example.app%1").arg(i);
                AppConfig rule(id, id);
                rule.enableCameraGuard = true;
                rule.customTimeout = 3600;
                rules.insert_or_assign(id, rule);
            }
        });
        SceneConfig scene;
        scene.name = QStringLiteral("Work");
        scene.whitelistAdditions = {QStringLiteral("org.example.music")};
        scene.blacklistAdditions = {QStringLiteral("org.example.games")};
        scenes = std::make_unique<SceneConfigManager>();
        scenes->scenes = {scene};
        scenes->activeSceneId = scene.id;

        monitor = std::make_unique<ProcessMonitor>();
        monitor->settings = settings;
        std::vector<AppInfo> listed;
        for (const auto& app : workspace.apps())
            listed.emplace_back(app);
        monitor->runningApps = listed;

        decision.setSettings(settings);
        engine = std::make_unique<AutoQuitEngine>(*monitor, decision, &leases, scenes.get(), settings, history,
                                                  std::make_shared<IdleAtKeyboard>(), std::make_shared<NoPressure>());
        runPass(); // starts every clock
    }

    ~Bench() { Workspace::setShared(nullptr); }

    void runPass()
    {
        bool done = false;
        auto pass = [](AutoQuitEngine& e, bool& flag) -> QCoro::Task<void> {
            co_await e.checkAndQuit();
            flag = true;
        }(*engine, done);
        // Nothing behind the seams suspends, so the pass ends before it returns; the loop is only
        // a guard.
        while (!done)
            QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    BenchWorkspace workspace;
    UserDefaults defaults;
    std::shared_ptr<ActivityHistoryStore> history = ActivityHistoryStore::create(defaults, QStringLiteral("activityHistory.events"), 1000);
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    ProtectionDecision decision{std::make_shared<ProtectionDecision::DummyAudio>(), std::make_shared<ProtectionDecision::DummyResource>(),
                                nullptr, 0.5, {}};
    AIAppLeaseManager leases;
    std::unique_ptr<SceneConfigManager> scenes;
    std::unique_ptr<ProcessMonitor> monitor;
    std::unique_ptr<AutoQuitEngine> engine;
};

// Made on first use and left for the process's end: it must not outlive the event loop's objects.
Bench& bench()
{
    static Bench* instance = new Bench;
    return *instance;
}

void BM_FullPass300Hidden(benchmark::State& state)
{
    Bench& b = bench();
    for (auto _ : state)
        b.runPass();
    if (b.engine->idleTimes->size() != std::size_t(kApps - 1))
        state.SkipWithError("the pass did not judge every candidate");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kApps);
    state.counters["per_app"] = benchmark::Counter(double(state.iterations()) * kApps,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullPass300Hidden)->Unit(benchmark::kMicrosecond);

// With the interface open every listed application is in the pool, the frontmost one included.
void BM_FullPass300Visible(benchmark::State& state)
{
    Bench& b = bench();
    static UserAttentionSkill attention;
    attention.isUserWatching = true;
    b.engine->start(attention);
    QCoreApplication::processEvents();
    for (auto _ : state)
        b.runPass();
    b.engine->stop();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kApps);
    state.counters["per_app"] = benchmark::Counter(double(state.iterations()) * kApps,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullPass300Visible)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return orvo::bench::runBenchmarks(argc, argv);
}
