// Three devices that stop, start, crash and edit in random order, each with a home and a copy of
// the sync folder of its own, over the real settings, scenes, sync manager and folder store, in
// virtual time; a copier copies their files between the folders now and then, and other programs
// damage, restore and edit their stores (SyncModel.h). Whenever the copier has caught up with every
// device up, each must hold the last edit of every item in real time, as far as it survived.
//
// The steps come from a fixed table of seeds. ORVO_SYNC_MODEL_STEPS sets the steps of each seed;
// ORVO_SYNC_MODEL_FIRST_SEED and ORVO_SYNC_MODEL_SEEDS run that many seeds from that one instead of
// the table's (scripts/sync-model-stress makes a long run). A failure names its seed and the
// shortest list of steps found that still shows it, within ORVO_SYNC_MODEL_SHRINK_SECONDS;
// ORVO_SYNC_MODEL_REPLAY runs such a list again, ORVO_SYNC_MODEL_TRACE writes each step out before
// it runs, and ORVO_SYNC_MODEL_TURNS has the copier catch up after every step.
#include "SyncModel.h"

#include "portability/SettingsBackupManager.h"
#include "settings/SettingsSyncHooks.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace sync_model {

int fromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

struct Outcome {
    std::optional<std::string> failure;
    std::size_t failedAt = 0; // steps run, the failing one included
};

class SyncModelTest : public ::testing::TestWithParam<int> {
protected:
    SyncModelTest()
    {
        auto& hooks = SettingsSyncHooks::shared();
        saved_ = hooks;
        hooks = {};
        hooks.isCloudSyncEnabled = [] { return current && current->sync && current->sync->isSyncEnabled.get(); };
        hooks.setCloudSyncEnabled = [](bool on) {
            if (current && current->sync)
                current->sync->setSyncEnabled(on);
        };
        hooks.syncUpProfile = [] {
            if (current && current->sync)
                current->sync->syncUpProfile();
        };
        hooks.syncUpScenes = [] {
            if (current && current->sync)
                current->sync->syncUpScenes();
        };
        // A damaged record is recovered from the backups in the home of the device that starts.
        hooks.recoverFromLocalBackup = [](std::shared_ptr<UserDefaults> defaults, const std::optional<QString>& directory) {
            return SettingsBackupManager::recoverFromLocalBackup(std::move(defaults), directory);
        };
        hooks.recoverNewerBackup = [](std::shared_ptr<UserDefaults> defaults, const std::optional<QString>& directory,
                                      std::optional<std::uint64_t> above) {
            return SettingsBackupManager::recoverNewerLocalBackup(std::move(defaults), directory, above);
        };
        // The devices' log lines are many thousands a run: only the last replay of a failure shows them.
        logs_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    }
    ~SyncModelTest() override
    {
        qInstallMessageHandler(logs_);
        SettingsSyncHooks::shared() = saved_;
    }

    // Runs the steps on fresh devices and fresh folders, checking whenever the copier has caught up
    // with every device up, and once more after starting every device at the end.
    Outcome replay(const std::vector<Step>& steps)
    {
        const Root root(*this);
        SyncModel model(root.path);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (!model.run(steps[i]) || !model.settled())
                continue;
            if (auto failure = model.check())
                return {failure, i + 1};
        }
        model.finish();
        return {model.check(), steps.size()};
    }

    // Generates and runs the seed's steps at once.
    std::pair<std::vector<Step>, Outcome> generate(unsigned seed, int count)
    {
        std::mt19937 random(seed);
        std::vector<Step> steps;
        const Root root(*this);
        SyncModel model(root.path);
        // Devices that take turns (the copier catches up after every step) show the faults that
        // need no concurrent edits alone: a diagnosis, not the test.
        const bool turns = fromEnvironment("ORVO_SYNC_MODEL_TURNS", 0) != 0;
        // Each step is written out before it runs, so that a run the program crashes leaves its list.
        QFile trace(qEnvironmentVariable("ORVO_SYNC_MODEL_TRACE"));
        if (!trace.fileName().isEmpty())
            trace.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const auto traced = [&](const Step& step) {
            if (trace.isOpen()) {
                trace.write(QByteArray::fromStdString(encodeStep(step)) + '\n');
                trace.flush();
            }
        };
        for (int i = 0; i < count; ++i) {
            steps.push_back(model.randomStep(random, i + 1));
            traced(steps.back());
            const bool ran = model.run(steps.back());
            if (turns && ran && steps.back().op != Op::syncAll) {
                steps.push_back({Op::syncAll, 0});
                traced(steps.back());
                model.run(steps.back());
            }
            if (!ran || !model.settled())
                continue;
            if (auto failure = model.check())
                return {steps, {failure, steps.size()}};
        }
        model.finish();
        return {steps, {model.check(), steps.size()}};
    }

    // The failing steps cut down: every chunk whose removal still fails is dropped, halving the
    // chunks until single steps, within a budget of replays and of time (a long run's list is long
    // to replay, and the test command's entries have minutes each).
    std::vector<Step> shrink(std::vector<Step> steps, bool* cutShort = nullptr)
    {
        int budget = 600;
        const qint64 seconds = fromEnvironment("ORVO_SYNC_MODEL_SHRINK_SECONDS", 90);
        QElapsedTimer spent;
        spent.start();
        const auto more = [&] { return budget > 0 && spent.elapsed() < seconds * 1000; };
        for (std::size_t chunk = std::max<std::size_t>(1, steps.size() / 2); chunk >= 1 && more(); chunk /= 2) {
            for (std::size_t start = 0; start < steps.size() && more();) {
                std::vector<Step> fewer(steps.begin(), steps.begin() + start);
                fewer.insert(fewer.end(), steps.begin() + std::min(steps.size(), start + chunk), steps.end());
                --budget;
                if (const auto outcome = replay(fewer); outcome.failure) {
                    fewer.resize(outcome.failedAt);
                    steps = std::move(fewer);
                } else {
                    start += chunk;
                }
            }
            if (chunk == 1)
                break;
        }
        if (cutShort)
            *cutShort = !more();
        return steps;
    }

    // Each run's homes and folders, removed after it. Every store write is flushed to the disk, and a
    // run makes thousands: they live in memory where there is a tmpfs for it.
    struct Root {
        explicit Root(SyncModelTest& test) : path(test.base_.path() + QStringLiteral("/model-%1").arg(++test.runs_)) {}
        ~Root() { QDir(path).removeRecursively(); }
        QString path;
    };
    static QString baseTemplate()
    {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return (shm.isDir() && shm.isWritable() ? shm.filePath() : test::dataHome()) + QStringLiteral("/orvo-sync-model-XXXXXX");
    }

    SettingsSyncHooks saved_;
    QtMessageHandler logs_ = nullptr;
    QTemporaryDir base_{baseTemplate()};
    int runs_ = 0;
};

const unsigned kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597};
// The table is run in groups, each its own test entry, so they can run side by side.
constexpr int kGroups = 8;

// A step list written out by a failure or a trace, as it stands in the file.
std::vector<Step> readSteps(const QString& path)
{
    std::vector<Step> steps;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (const auto step = decodeStep(QString::fromUtf8(line)))
                steps.push_back(*step);
    return steps;
}

// A step list as the found-list table spells it, one step a line.
std::vector<Step> decodeList(const char* list)
{
    std::vector<Step> steps;
    for (const QString& line : QString::fromLatin1(list).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const auto step = decodeStep(line))
            steps.push_back(*step);
    return steps;
}

TEST_P(SyncModelTest, EveryDeviceEndsWithTheLastEditOfEveryItem)
{
    const int steps = fromEnvironment("ORVO_SYNC_MODEL_STEPS", 128);
    // A long run takes its seeds from ORVO_SYNC_MODEL_FIRST_SEED on, in the first group alone.
    const int firstSeed = fromEnvironment("ORVO_SYNC_MODEL_FIRST_SEED", 0);
    std::vector<unsigned> seeds;
    if (firstSeed) {
        if (GetParam() != 0)
            GTEST_SKIP() << "a long run goes in the first group";
        for (int i = 0; i < fromEnvironment("ORVO_SYNC_MODEL_SEEDS", 1); ++i)
            seeds.push_back(unsigned(firstSeed + i));
    } else {
        for (std::size_t i = GetParam(); i < std::size(kSeeds); i += kGroups)
            seeds.push_back(kSeeds[i]);
    }
    // A list given in a file runs instead of the seeds, in the first group alone.
    const QString listed = qEnvironmentVariable("ORVO_SYNC_MODEL_REPLAY");
    if (!listed.isEmpty() && GetParam() != 0)
        GTEST_SKIP() << "a replayed list goes in the first group";
    if (!listed.isEmpty())
        seeds = {0};
    for (const unsigned seed : seeds) {
        auto [list, outcome] = listed.isEmpty() ? generate(seed, steps) : std::pair(readSteps(listed), replay(readSteps(listed)));
        if (!outcome.failure)
            continue;
        list.resize(outcome.failedAt);
        bool cutShort = false;
        const auto shortest = shrink(list, &cutShort);
        qInstallMessageHandler(logs_);
        const auto shown = replay(shortest);
        std::ostringstream out;
        out << (listed.isEmpty() ? "seed " + std::to_string(seed) : listed.toStdString()) << " fails after " << outcome.failedAt << " steps:\n"
            << *outcome.failure << "shortest step list ("
            << shortest.size() << " steps" << (cutShort ? "; the time to cut it down ran out, ORVO_SYNC_MODEL_SHRINK_SECONDS gives more" : "")
            << "):\n";
        for (const auto& step : shortest)
            out << "  " << encodeStep(step) << "\n";
        out << "which ends in:\n" << shown.failure.value_or("(no failure on replay)");
        ADD_FAILURE() << out.str();
        return;
    }
}

// Step lists long runs once failed on, each replayed in its own group.
const char* const kFoundLists[] = {
    // A clock set ahead and right, while another device whose clock was set ahead later holds the
    // first one's stamps: the first device's later edit wins on all.
    "clockStep 2 0 4251 -1 0 -1\nruleSet 2 2 2713 -1 0 -1\nclockStep 2 0 0 -1 0 -1\npreference 0 2 2744 -1 0 -1\n"
    "clockStep 1 0 4033 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\npreference 1 0 2750 -1 0 -1\nruleSet 2 2 2751 -1 0 -1\n",
    "clockStep 2 0 4251 -1 0 -1\npreference 2 0 2662 -1 0 -1\nclockStep 2 0 0 -1 0 -1\npreference 0 2 2744 -1 0 -1\n"
    "clockStep 1 0 4033 -1 0 -1\npreference 1 2 2755 -1 0 4\ncopy 2 0 2762 1 0 -1\n",
    // While the clock runs ahead, an older settings file put back removes a rule, and with the
    // folder away the rule is set again: once the clock is right, the later edit still wins.
    "stop 2 0 0 -1 0 -1\nstart 2 0 4571 -1 0 -1\nruleSet 0 2 4640 -1 0 -1\ncopy 2 0 4643 0 0 -1\nclockStep 2 0 2933 -1 0 -1\n"
    "putBack 2 0 2 -1 0 -1\nfolderAway 2 0 0 -1 0 -1\nruleSet 2 2 4853 -1 0 -1\n",
    // An older settings file from while the clock ran ahead, put back after it was set right: a
    // later removal on another device holds.
    "clockStep 1 0 2810 -1 0 -1\nstop 0 0 0 -1 0 -1\nruleSet 1 0 3845 -1 0 -1\nstop 1 0 0 -1 0 -1\nstart 1 0 3866 -1 0 -1\n"
    "clockStep 1 0 0 -1 0 -1\nruleSet 2 1 3914 -1 0 -1\nstart 0 0 3951 -1 0 -1\nsyncAll 1 0 0 -1 0 -1\nsyncAll 2 0 0 -1 0 -1\n"
    "putBack 0 0 1 -1 0 -1\nputBack 1 0 3 -1 0 -1\n",
    // A scene another program added while stopped, its revisions then cut: nobody else has it, so it
    // stays and reaches every device.
    "stop 1 0 0 -1 0 -1\nofflineSceneAdd 1 4 2454 -1 0 -1\ndamageScenes 1 0 3333 -1 0 -1\n",
    // A clock that ran ahead is set right while the folder is away, and the device edits a rule:
    // once the folder is back, another device's later edit of that rule still wins.
    "quickEdits 1 4 1615 2 3 -1\nsyncAll 2 0 0 -1 0 -1\nclockStep 0 0 3647 -1 0 -1\nsceneRecolour 0 -1 1713 -1 0 -1\n"
    "folderAway 0 0 0 -1 0 -1\nclockStep 0 0 0 -1 0 -1\nruleSet 0 2 1734 -1 0 -1\nruleSet 2 2 1775 -1 0 -1\n",
    // A clock that ran ahead is set right, and the folder shows the others only after another
    // device edited the same preference: the later edit wins on all.
    "clockStep 1 0 4033 -1 0 -1\npreference 1 0 2739 -1 0 -1\nbackup 1 0 0 -1 0 -1\n"
    "clockStep 1 0 0 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\npreference 2 0 2879 -1 0 -1\n",
    // A clock that ran ahead is set right at the end: the others take the device's edit in.
    "clockStep 1 0 2810 -1 0 -1\nruleSet 2 0 3677 -1 0 -1\npreference 1 0 3855 -1 0 -1\n"
    "listToggle 2 7 3868 -1 0 -1\nruleSet 2 1 3917 -1 0 -1\ncopy 2 0 3977 1 0 -1\n",
    // A backup made while the clock ran ahead, restored once it is right after the record is lost:
    // a later edit made elsewhere still wins.
    "clockStep 1 0 4033 -1 0 -1\npreference 1 0 2739 -1 0 -1\nbackup 1 0 0 -1 0 -1\n"
    "clockStep 1 0 0 -1 0 -1\nruleSet 0 1 2778 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\nruleSet 1 0 2878 -1 0 -1\n"
    "preference 2 0 2879 -1 0 -1\nruleSet 1 1 2888 -1 0 3\ndamageRecord 1 0 0 -1 0 -1\n",
    // Older settings files put back while a clock ran ahead leave two orders of the whitelist under
    // one stamp: every device settles on the same one instead of rewriting its own for ever.
    "stop 1 0 0 -1 0 -1\nclockStep 1 0 2810 -1 0 -1\nlistToggle 0 5 3673 -1 0 -1\n"
    "ruleSet 2 1 3685 -1 0 -1\ncopy 0 0 3686 2 0 -1\nstart 1 0 3832 -1 0 -1\n"
    "listToggle 2 7 3833 -1 0 -1\ncopy 1 0 3835 0 0 -1\nputBack 1 0 0 -1 0 -1\n"
    "preference 1 0 3852 -1 0 -1\nstop 1 0 0 -1 0 -1\nlistToggle 2 7 3865 -1 0 -1\n"
    "start 1 0 3866 -1 0 -1\nclockStep 1 0 0 -1 0 -1\nruleSet 1 1 3916 -1 0 -1\n"
    "preference 1 0 3932 -1 0 0\nsyncAll 2 0 0 -1 0 -1\nputBack 1 0 3 -1 0 -1\nstart 1 0 3968 -1 0 -1\n"
    "preference 2 2 3971 -1 0 -1\ncopy 2 0 3974 1 0 -1\nputBack 1 0 2 -1 0 -1\n",
    // A scene another program added while stopped, its revisions then damaged, and a start and stop
    // with the folder away: still not known here at the next start, so it stays and reaches all.
    "folderAway 1 0 0 -1 0 -1\npreference 2 2 7645 -1 0 -1\ncopy 1 0 7921 0 0 0\n"
    "offlineSceneAdd 1 2 7926 -1 0 -1\ndamageScenes 1 0 1019 -1 0 -1\nstart 1 0 7930 -1 0 -1\n"
    "stop 1 0 0 -1 0 -1\n",
    // An older settings file from while the clock ran ahead, put back while stopped after it was
    // set right: the later edit holds.
    "clockStep 2 0 2527 -1 0 -1\nruleSet 2 2 20709 -1 0 -1\nstop 2 0 0 -1 0 -1\nstart 2 0 20729 -1 0 -1\n"
    "ruleSet 2 2 20753 -1 0 -1\nlistToggle 1 6 20785 -1 0 -1\nclockStep 2 0 0 -1 0 -1\n"
    "syncAll 0 0 0 -1 0 -1\nstop 2 0 0 -1 0 -1\nputBack 2 0 2 -1 0 -1\n",
    "clockStep 1 0 2810 -1 0 -1\nruleSet 2 0 3677 -1 0 -1\ncopy 1 0 3678 2 0 -1\n"
    "listToggle 1 4 3853 -1 0 -1\nstop 1 0 0 -1 0 -1\nstart 1 0 3869 -1 0 -1\n"
    "listToggle 1 4 3908 -1 0 -1\nclockStep 1 0 0 -1 0 -1\npreference 1 0 3935 -1 0 0\n"
    "putBack 1 0 2 -1 0 -1\n",
    // A clock set right while stopped, an older settings file put back: the device's own file holds
    // the edit it lost; the others take it in.
    "stop 0 0 0 -1 0 -1\nquickEdits 2 4 4162 -1 6 -1\nstart 0 0 4165 -1 0 -1\ncopy 1 0 4202 2 0 -1\n"
    "clockStep 0 0 2709 -1 0 -1\npreference 0 2 4204 -1 0 -1\ncopy 0 0 4237 1 0 -1\n"
    "sceneRename 0 -4 4243 -1 0 1\nputBack 0 0 2 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\n"
    "clockStep 0 0 0 -1 0 -1\ndamageScenes 0 0 3455 -1 0 -1\n",
    // A clock set ahead, right, then ahead again, with edits between: each is dated in real time,
    // and the later edit wins.
    "clockStep 2 0 3776 -1 0 -1\nruleSet 1 0 2245 -1 0 -1\nruleSet 2 1 2248 -1 0 -1\n"
    "syncAll 1 0 0 -1 0 -1\nclockStep 2 0 0 -1 0 -1\nclockStep 2 0 1884 -1 0 -1\nsyncAll 2 0 0 -1 0 -1\n"
    "listToggle 2 0 2700 -1 0 -1\nruleRemove 0 1 2702 -1 0 -1\n",
    // An older settings file put back while stopped, then a scene another program adds: it stands
    // after the deletion another device made before it.
    "quickEdits 2 6 540 0 4 11\nofflineSceneAdd 2 4 544 -1 0 -1\nstart 2 0 563 -1 0 -1\n"
    "clockStep 0 0 2523 -1 0 -1\nlistToggle 0 1 661 -1 0 -1\nstop 0 0 0 -1 0 -1\n"
    "clockStep 0 0 0 -1 0 -1\nstart 0 0 672 -1 0 -1\nsceneDelete 2 -4 753 -1 0 -1\n"
    "preference 0 0 754 -1 0 -1\nruleSet 2 1 755 -1 0 4\nsyncAll 1 0 0 -1 0 -1\n"
    "ruleRemove 0 1 834 -1 0 0\nputBack 0 0 0 -1 0 -1\nofflineSceneAdd 0 4 840 -1 0 -1\n",
    // The settings lost while the device's own file still holds stamps from while its clock ran
    // ahead: another device's later edit wins.
    "stop 0 0 0 -1 0 -1\nquickEdits 2 4 4162 -1 6 -1\nstart 0 0 4165 -1 0 -1\ncopy 1 0 4202 2 0 -1\n"
    "clockStep 0 0 2709 -1 0 -1\npreference 0 2 4204 -1 0 -1\npreference 1 2 4224 -1 0 1\n"
    "copy 0 0 4237 1 0 -1\nstart 1 0 4240 -1 0 -1\nsceneRename 0 -4 4243 -1 0 1\nputBack 0 0 2 -1 0 -1\n"
    "clockStep 0 0 0 -1 0 -1\npreference 1 2 4250 -1 0 -1\ndamageScenes 0 0 3455 -1 0 -1\n"
    "start 0 0 4254 -1 0 -1\npreference 0 2 4256 -1 0 -1\npreference 1 2 4258 -1 0 3\n",
    // A clock set ahead twice, set right the second time while stopped: the device's later edit
    // wins.
    "clockStep 1 0 3055 -1 0 -1\nlistToggle 1 6 13695 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "ruleSet 0 1 13699 -1 0 -1\nsyncAll 2 0 0 -1 0 -1\nclockStep 1 0 2573 -1 0 -1\n"
    "ruleSet 1 0 13920 -1 0 -1\nstop 1 0 0 -1 0 -1\nclockStep 1 0 0 -1 0 -1\nstart 1 0 13929 -1 0 -1\n"
    "syncAll 0 0 0 -1 0 -1\npreference 2 1 13987 -1 0 -1\nruleSet 2 1 13989 -1 0 -1\n"
    "ruleSet 1 1 13993 -1 0 -1\n",
    // The device's own file read again before its next write lands: another device's later edit
    // still wins.
    "clockStep 1 0 2871 -1 0 -1\nruleSet 1 0 26813 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "ruleRemove 1 0 26844 -1 0 -1\nruleSet 2 0 26849 -1 0 -1\npreference 1 1 26855 -1 0 -1\n"
    "copy 1 0 26857 2 0 2\n",
    // An older backup restored while the device's own file holds a later edit from while the clock
    // ran ahead: that edit is not put below the backup's.
    "ruleSet 2 0 13311 -1 0 -1\nbackup 2 0 0 -1 0 -1\npreference 2 0 13329 -1 0 -1\n"
    "clockStep 2 0 3581 -1 0 -1\ncopy 1 0 13635 2 0 -1\npreference 2 0 13646 -1 0 -1\n"
    "stop 2 0 0 -1 0 -1\ndamageRecord 2 0 0 -1 0 -1\n",
    // A clock set ahead again after being set right, an edit, a stop: the edit is dated in real
    // time at the next start too.
    "clockStep 0 0 3363 -1 0 -1\nlistToggle 0 4 2968 -1 0 -1\nclockStep 0 0 0 -1 0 -1\n"
    "ruleSet 1 1 3086 -1 0 -1\ncopy 0 0 3088 1 0 -1\nclockStep 0 0 2885 -1 0 -1\n"
    "ruleRemove 0 1 3090 -1 0 -1\nstop 0 0 0 -1 0 -1\n",
    // A clock set ahead again while stopped, and an edit: the edit is dated in real time.
    "ruleSet 2 1 7614 -1 0 -1\nclockStep 1 0 4051 -1 0 -1\nruleSet 1 2 7620 -1 0 -1\n"
    "syncAll 1 0 0 -1 0 -1\nclockStep 1 0 0 -1 0 -1\ncopy 1 0 7997 0 0 0\nclockStep 1 0 2521 -1 0 -1\n"
    "start 1 0 8002 -1 0 -1\nruleRemove 1 1 8029 -1 0 -1\nlistToggle 1 3 8069 -1 0 2\n",
    // A scene whose revisions were lost, taken as this device's own while its folder still lacked
    // another device's later deletion of it: the deletion, arriving later, wins.
    "preference 0 2 7783 -1 0 3\nofflineSceneAdd 0 2 7785 -1 0 -1\nstart 0 0 7788 -1 0 -1\n"
    "folderAway 1 0 0 -1 0 -1\nsceneDelete 0 -2 7801 -1 0 -1\ncopy 1 0 7921 0 0 0\n"
    "offlineSceneAdd 1 2 7926 -1 0 -1\ndamageScenes 1 0 1019 -1 0 -1\n",
    // A clock set right with nothing yet to tell the others' time, then set ahead again: the first
    // edit still follows the other device's earlier one.
    "clockStep 2 0 3770 -1 0 -1\npreference 0 0 11679 -1 0 -1\npreference 2 0 11742 -1 0 -1\n"
    "clockStep 2 0 0 -1 0 -1\nclockStep 2 0 4263 -1 0 -1\npreference 2 2 11872 -1 0 -1\n",
    // A clock set ahead, right, and ahead again while the device is stopped: the edits keep their
    // real order with the others'.
    "clockStep 2 0 3770 -1 0 -1\npreference 0 0 11679 -1 0 -1\npreference 2 0 11742 -1 0 -1\n"
    "listToggle 2 5 11750 -1 0 2\nclockStep 2 0 0 -1 0 -1\nclockStep 2 0 4263 -1 0 -1\n"
    "start 2 0 11777 -1 0 -1\npreference 2 2 11872 -1 0 -1\n",
    // A device stopped before any other device's file told it the time, its clock set while
    // stopped: its edits keep their real order.
    "stop 2 0 0 -1 0 -1\nstart 2 0 7626 -1 0 -1\nclockStep 2 0 2657 -1 0 -1\n"
    "listToggle 2 5 7657 -1 0 -1\nclockStep 2 0 0 -1 0 -1\nputBack 2 0 3 -1 0 -1\n"
    "folderAway 2 0 0 -1 0 -1\ncopy 2 0 7724 1 0 2\nlistToggle 1 5 7734 -1 0 -1\n",
    // A clock set ahead and right, then behind and right again while running, then an older
    // settings file put back: the later edit still wins.
    "clockStep 2 0 4263 -1 0 -1\nruleSet 2 0 11789 -1 0 -1\nstop 2 0 0 -1 0 -1\n"
    "clockStep 2 0 0 -1 0 -1\nstart 2 0 11855 -1 0 -1\nruleSet 1 0 11858 -1 0 -1\n"
    "syncAll 2 0 0 -1 0 -1\nlistToggle 1 4 11876 -1 0 -1\nruleSet 1 0 11877 -1 0 -1\n"
    "clockStep 2 0 -2825 -1 0 -1\nclockStep 2 0 0 -1 0 -1\nstop 2 0 0 -1 0 -1\n"
    "putBack 2 0 0 -1 0 -1\n",
    // A clock set ahead again, an edit killed on its way out, an older settings file put back: the
    // new edit still wins.
    "stop 2 0 0 -1 0 -1\nstart 2 0 7509 -1 0 -1\nstop 2 0 0 -1 0 -1\nstart 2 0 7619 -1 0 -1\n"
    "preference 0 0 7621 -1 0 4\nstop 2 0 0 -1 0 -1\nstart 2 0 7626 -1 0 -1\n"
    "clockStep 2 0 2657 -1 0 -1\ncopy 2 0 7637 0 0 -1\npreference 2 1 7656 -1 0 -1\n"
    "stop 2 0 0 -1 0 -1\nclockStep 2 0 0 -1 0 -1\nstart 0 0 7708 -1 0 -1\n"
    "start 2 0 7710 -1 0 -1\nclockStep 2 0 2094 -1 0 -1\npreference 2 0 7915 -1 0 3\n"
    "putBack 2 0 3 -1 0 -1\n",
    // An older settings file put back while the clock runs ahead again: the edit made since still
    // wins.
    "clockStep 0 0 4173 -1 0 -1\npreference 0 1 12519 -1 0 -1\nstop 0 0 0 -1 0 -1\n"
    "start 0 0 12565 -1 0 -1\nclockStep 0 0 0 -1 0 -1\nruleSet 1 1 12568 -1 0 -1\n"
    "syncAll 1 0 0 -1 0 -1\nclockStep 0 0 2806 -1 0 -1\nruleSet 0 0 12799 -1 0 -1\n"
    "preference 0 1 12801 -1 0 -1\ncopy 0 0 12812 2 0 1\nputBack 0 0 1 -1 0 -1\n"
    "start 0 0 12815 -1 0 -1\n",
    // A clock set ahead twice with edits between, then an older settings file put back: the later
    // edits still win.
    "stop 2 0 0 -1 0 -1\nclockStep 0 0 3363 -1 0 -1\nstart 2 0 2891 -1 0 -1\n"
    "listToggle 0 4 2946 -1 0 -1\nstop 0 0 0 -1 0 -1\nclockStep 0 0 0 -1 0 -1\n"
    "ruleSet 1 1 2981 -1 0 -1\nstart 0 0 2983 -1 0 -1\nstop 2 0 0 -1 0 -1\n"
    "start 2 0 3013 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\ncopy 2 0 3075 1 0 -1\nputBack 2 0 3 -1 0 -1\n"
    "clockStep 0 0 2885 -1 0 -1\nruleRemove 0 1 3090 -1 0 -1\nclockStep 0 0 0 -1 0 -1\n"
    "ruleSet 0 1 3376 -1 0 4\nputBack 0 0 1 -1 0 -1\n",
    // An edit made after the clock was set right, then older settings files put back: another
    // device's later edit wins.
    "stop 0 0 0 -1 0 -1\nstart 0 0 43229 -1 0 -1\nclockStep 0 0 2068 -1 0 -1\n"
    "listToggle 0 2 43269 -1 0 4\nstart 0 0 43289 -1 0 -1\nclockStep 0 0 0 -1 0 -1\n"
    "putBack 0 0 2 -1 0 -1\nlistToggle 1 2 43444 -1 0 -1\nstop 0 0 0 -1 0 -1\n"
    "putBack 0 0 0 -1 0 -1\n",
    // Two devices whose clocks ran ahead, set right one after the other, with nothing else to tell
    // them the time: every edit ends in its real order.
    "clockStep 0 0 3714 -1 0 -1\npreference 0 0 69675 -1 0 -1\nclockStep 0 0 0 -1 0 -1\n"
    "preference 2 1 69683 -1 0 -1\nclockStep 2 0 2756 -1 0 -1\nlistToggle 2 5 69686 -1 0 -1\n",
    // Edits made while the clock ran ahead, lost with an older settings file put back while it was
    // set back, then brought back by another older file: another device's later edit still wins.
    "stop 0 0 0 -1 0 -1\nstart 0 0 43229 -1 0 -1\nclockStep 0 0 2068 -1 0 -1\n"
    "listToggle 0 2 43269 -1 0 4\nstart 0 0 43289 -1 0 -1\nstop 0 0 0 -1 0 -1\n"
    "clockStep 0 0 0 -1 0 -1\nputBack 0 0 2 -1 0 -1\nstart 0 0 43320 -1 0 -1\n"
    "syncAll 2 0 0 -1 0 -1\nstop 0 0 0 -1 0 -1\nstart 0 0 43414 -1 0 -1\n"
    "listToggle 1 2 43444 -1 0 -1\nstop 0 0 0 -1 0 -1\nstart 0 0 43461 -1 0 -1\n"
    "stop 0 0 0 -1 0 -1\nputBack 0 0 0 -1 0 -1\n",
    // A clock set two days behind, then the settings file cut short while stopped: the backup in
    // its place lost the newest stamp taken in, and another device's later edit still arrives.
    "backup 2 0 0 -1 0 -1\npreference 0 2 83933 -1 0 -1\nsyncAll 1 0 0 -1 0 -1\n"
    "clockStep 2 0 -3298 -1 0 -1\nruleSet 2 0 83958 -1 0 1\ndamageRecord 2 0 0 -1 0 -1\n"
    "ruleSet 0 0 83965 -1 0 -1\nstart 2 0 83966 -1 0 -1\nsyncAll 1 0 0 -1 0 -1\n",
    // A clock set ahead, right, and ahead again by less: the edit made then keeps its real order
    // once the clock is right.
    "clockStep 0 0 2455 -1 0 -1\nclockStep 0 0 0 -1 0 -1\nclockStep 0 0 1956 -1 0 -1\n"
    "ruleSet 1 1 9003 -1 0 -1\nruleSet 0 1 9014 -1 0 -1\n",
    // A scene store whose revisions were damaged while stopped, its start killed after the damaged
    // file was rewritten without them: the next start takes its scenes as undated, not as its own
    // new edits, and another device's later rename wins.
    "quickEdits 1 6 155 -1 3 -1\nsyncAll 1 0 0 -1 0 -1\nsceneRename 0 -1 445 -1 0 -1\nstop 1 0 0 -1 0 -1\n"
    "damageScenes 1 0 1729 -1 0 -1\nstart 1 0 450 -1 0 2\n",
    // An edit made while the clock ran ahead, its settings put back from before it and the clock
    // set right, then a later settings file put back: the edit made since still wins.
    "clockStep 1 0 2006 -1 0 -1  # device 1: its clock is set 33.4333 hours ahead\nstop 1 0 0 -1 0 -1  # device 1: stop\nstart 1 0 4544 -1 0 -1  # device 1: start\n"
    "preference 1 1 4546 -1 0 -1  # device 1: change preference.enableAutoQuit\nstop 1 0 0 -1 0 -1  # device 1: stop\nclockStep 1 0 0 -1 0 -1  # device 1: its clock is set right\n"
    "putBack 1 0 2 -1 0 -1  # device 1: an older settings file is put back (copy 2)\nstart 1 0 4639 -1 0 -1  # device 1: start\nsyncAll 2 0 0 -1 0 -1  # device 2: the copier catches up everywhere\n"
    "preference 0 0 4646 -1 0 -1  # device 0: change preference.quitTimeout to 4706\npreference 1 1 4647 -1 0 -1  # device 1: change preference.enableAutoQuit\nstop 1 0 0 -1 0 -1  # device 1: stop\n"
    "putBack 1 0 1 -1 0 -1  # device 1: an older settings file is put back (copy 1)\n",
    // A clock set back just past the day, with one device's file from a minute before and another's
    // made just now: the device's toggle made after the other's still wins.
    "preference 1 0 48050 -1 0 -1\ncopy 1 0 48051 0 0 -1\nsyncAll 2 0 0 -1 0 -1\n"
    "preference 0 2 48053 -1 0 -1\nruleSet 2 1 48054 -1 0 5\nclockStep 1 0 -1441 -1 0 -1\n"
    "start 2 0 48056 -1 0 -1\npreference 1 0 48057 -1 0 -1\npreference 0 0 48058 -1 0 -1\n"
    "copy 1 0 48059 0 0 -1\nlistToggle 0 5 48060 -1 0 -1\nlistToggle 0 4 48061 -1 0 -1\n"
    "ruleSet 0 1 48063 -1 0 -1\npreference 2 2 48064 -1 0 -1\ncopy 1 0 48065 0 0 -1\n"
    "sceneAdd 1 4 48066 -1 0 -1\ncopy 0 0 48067 2 0 -1\ncopy 2 0 48068 0 0 -1\n"
    "listToggle 1 4 48072 -1 0 -1\n",
    // A device whose clock runs ahead takes in the stamps of one set further ahead, then is set
    // right: its own edit keeps its real order.
    "listToggle 1 5 69639 -1 0 -1\nclockStep 0 0 3714 -1 0 -1\npreference 0 0 69675 -1 0 -1\n"
    "copy 2 0 69681 1 0 -1\nclockStep 0 0 0 -1 0 -1\nclockStep 2 0 2756 -1 0 -1\n"
    "listToggle 2 5 69686 -1 0 -1\ncopy 2 0 69687 0 0 -1\n",
    // A clock set ahead, its settings file cut short and restored from a backup, set right while
    // stopped, then scenes deleted: another device's later scene add still wins.
    "sceneAdd 0 0 73729 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\nbackup 1 0 0 -1 0 -1\n"
    "clockStep 1 0 1944 -1 0 -1\nsceneRename 1 0 73799 -1 0 -1\ncopy 1 0 73812 0 0 -1\n"
    "syncAll 2 0 0 -1 0 -1\nlistToggle 1 3 73814 -1 0 1\npreference 2 1 73819 -1 0 -1\n"
    "start 1 0 73821 -1 0 -1\nsyncAll 1 0 0 -1 0 -1\nsceneRecolour 2 0 73827 -1 0 -1\n"
    "listToggle 0 3 73828 -1 0 -1\ncopy 2 0 73830 1 0 -1\npreference 1 2 73831 -1 0 -1\n"
    "copy 1 0 73837 2 0 1\ndamageRecord 1 0 0 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "start 1 0 73850 -1 0 -1\nsceneDelete 1 0 73851 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\n"
    "folderAway 2 0 0 -1 0 -1\nsceneAdd 0 0 73857 -1 0 -1\nsyncAll 2 0 0 -1 0 -1\n"
    "sceneDelete 1 0 73859 -1 0 -1\nsceneAdd 2 0 73874 -1 0 -1\n",
    // A clock set back past the day, then the settings file cut short while stopped: the backup in
    // its place keeps its stamps, as new as the device's, and its edit still wins.
    "preference 1 0 100 -1 0 -1\npreference 0 0 101 -1 0 -1\nbackup 0 0 0 -1 0 -1\n"
    "clockStep 0 0 -1500 -1 0 -1\nstop 0 0 0 -1 0 -1\ndamageRecord 0 0 0 -1 0 -1\n"
    "start 0 0 105 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\n",
    // A clock set ahead and right, an edit, then set back past the day: the next edit reaches the
    // others.
    "clockStep 1 0 3492 -1 0 -1\nclockStep 1 0 0 -1 0 -1\nlistToggle 1 2 12035 -1 0 -1\n"
    "syncAll 0 0 0 -1 0 -1\nclockStep 1 0 -3945 -1 0 -1\npreference 1 2 12069 -1 0 -1\n"
    "syncAll 2 0 0 -1 0 -1\n",
    // The same with another device's edit between: the later edit of the device set back wins.
    "ruleSet 1 0 3774 -1 0 -1\nclockStep 1 0 3138 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "preference 2 0 3793 -1 0 -1\nclockStep 1 0 -2667 -1 0 -1\npreference 1 0 3917 -1 0 -1\n"
    "syncAll 2 0 0 -1 0 -1\nclockStep 1 0 0 -1 0 -1\npreference 1 1 4059 -1 0 -1\n",
    // A clock set right after running ahead with nothing stamped meanwhile: another device whose
    // clock runs ahead further is not taken in for it, and nothing ahead stays once it is right.
    "clockStep 1 0 3338 -1 0 -1\nlistToggle 0 6 2 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "copy 2 0 30 0 0 -1\nsceneAdd 0 0 94 -1 0 4\nclockStep 2 0 3942 -1 0 -1\n"
    "start 0 0 119 -1 0 -1\npreference 2 0 120 -1 0 -1\nsyncAll 2 0 0 -1 0 -1\n",
    // A clock run ahead, set right while stopped, and an older settings file put back: the edit it
    // lost comes back from the device's own file without outranking the later edits of every
    // device.
    "clockStep 1 0 4159 -1 0 -1\nsceneAdd 1 2 63713 -1 0 -1\nstop 1 0 0 -1 0 -1\nstart 1 0 63734 -1 0 -1\n"
    "listToggle 2 3 63735 -1 0 -1\nruleSet 1 1 63737 -1 0 -1\nstop 1 0 0 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "putBack 1 0 0 -1 0 -1\nstart 1 0 63751 -1 0 -1\nsyncAll 1 0 0 -1 0 -1\nruleSet 2 0 63769 -1 0 -1\n"
    "ruleSet 1 0 63773 -1 0 -1\n",
    // A device takes in the stamps of one set further ahead while its own is set ahead, and is set
    // right: its edit keeps its place before another device's later edit.
    "clockStep 1 0 2315 -1 0 -1\nlistToggle 2 7 9293 -1 0 -1\npreference 0 2 9294 -1 0 -1\n"
    "ruleSet 1 1 9297 -1 0 -1\ncopy 0 0 9298 1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "clockStep 0 0 1866 -1 0 -1\nclockStep 0 0 0 -1 0 -1\npreference 0 2 9401 -1 0 3\n"
    "preference 1 2 9430 -1 0 -1\n",
    // A device set right holds another device's stamp taken in while it ran ahead: the edits it
    // makes next do not outrank the others' later ones.
    "clockStep 2 0 4271 -1 0 -1\npreference 2 1 38311 -1 0 -1\nsyncAll 1 0 0 -1 0 -1\n"
    "clockStep 2 0 0 -1 0 -1\nclockStep 1 0 3962 -1 0 -1\npreference 0 1 38381 -1 0 -1\n"
    "clockStep 1 0 0 -1 0 -1\nstop 0 0 0 -1 0 -1\nstart 0 0 38430 -1 0 -1\n"
    "syncAll 0 0 0 -1 0 -1\npreference 2 1 38432 -1 0 -1\npreference 0 0 38433 -1 0 -1\n"
    "preference 2 0 38485 -1 0 -1\nputBack 0 0 2 -1 0 -1\n",
    // Two devices that ran ahead, set right one after the other, with a rule set after taking in
    // the first one's stamps and an older settings file put back: the last edit still wins.
    "clockStep 2 0 4251 -1 0 -1\npreference 2 0 2652 -1 0 -1\nclockStep 2 0 0 -1 0 -1\n"
    "clockStep 1 0 4033 -1 0 -1\nruleSet 1 1 2776 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "listToggle 0 3 2784 -1 0 -1\nstop 0 0 0 -1 0 -1\nstart 0 0 2799 -1 0 -1\n"
    "copy 1 0 2803 2 0 -1\nsyncAll 2 0 0 -1 0 -1\nruleSet 0 1 2810 -1 0 -1\n"
    "putBack 0 0 1 -1 0 -1\npreference 1 0 2816 -1 0 -1\n",
    // An edit made after taking in another device's stamp from a clock further ahead, then the
    // settings file cut short and the clock set right while stopped: another device's later edit
    // wins.
    "backup 1 0 0 -1 0 -1\nclockStep 2 0 3090 -1 0 -1\nlistToggle 2 5 13429 -1 0 -1\n"
    "copy 1 0 13452 2 0 -1\nclockStep 2 0 0 -1 0 -1\nclockStep 1 0 2218 -1 0 -1\n"
    "preference 1 1 13478 -1 0 4\ndamageRecord 1 0 0 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "start 1 0 13512 -1 0 -1\nsyncAll 2 0 0 -1 0 -1\npreference 2 2 13629 -1 0 -1\n"
    "stop 1 0 0 -1 0 -1\nsyncAll 1 0 0 -1 0 -1\nfolderAway 1 0 0 -1 0 -1\n"
    "preference 0 2 13642 -1 0 -1\nstart 1 0 13646 -1 0 -1\npreference 1 2 13651 -1 0 -1\n",
    // A device set ahead takes in the stamps of one set further ahead, and edits past them: once
    // set right, its edit made before still comes after an earlier edit of another device's.
    "listToggle 1 5 69639 -1 0 -1\nclockStep 0 0 3714 -1 0 -1\npreference 0 0 69675 -1 0 -1\n"
    "copy 2 0 69681 1 0 -1\nclockStep 0 0 0 -1 0 -1\nclockStep 2 0 2756 -1 0 -1\n"
    "listToggle 2 5 69686 -1 0 -1\ncopy 2 0 69687 0 0 -1\npreference 2 0 69689 -1 0 -1\n",
    // A device set right while stopped, then set ahead: its edit then stays after another device's
    // earlier edit.
    "stop 2 0 0 -1 0 -1\nstart 2 0 66996 -1 0 -1\nstop 2 0 0 -1 0 -1\nstart 2 0 67032 -1 0 -1\n"
    "clockStep 2 0 3436 -1 0 -1\nruleSet 2 0 67083 -1 0 -1\nstop 2 0 0 -1 0 -1\n"
    "clockStep 2 0 0 -1 0 -1\nstart 2 0 67099 -1 0 -1\nlistToggle 1 0 67143 -1 0 -1\n"
    "syncAll 0 0 0 -1 0 -1\nclockStep 2 0 2044 -1 0 -1\nlistToggle 2 0 67205 -1 0 -1\n"
    "putBack 2 0 2 -1 0 -1\n",
    // A clock set right and behind the others' recent stamps at once (seen as one step): its edit
    // made then stays after another device's earlier edit.
    "listToggle 2 3 92839 -1 0 -1\ncopy 0 0 92840 2 0 4\nstart 0 0 92844 -1 0 -1\n"
    "clockStep 0 0 3443 -1 0 -1\npreference 2 2 92856 -1 0 -1\nfolderAway 0 0 0 -1 0 -1\n"
    "preference 2 2 92863 -1 0 -1\nclockStep 0 0 0 -1 0 -1\nclockStep 0 0 -3446 -1 0 -1\n"
    "preference 0 2 93997 -1 0 -1\n",
    // A clock set behind and ahead again with edits between: the edits keep their real order.
    "ruleSet 2 1 63390 -1 0 -1\nlistToggle 0 1 63391 -1 0 3\nstop 2 0 0 -1 0 -1\n"
    "start 0 0 63393 -1 0 -1\nfolderAway 2 0 0 -1 0 -1\nclockStep 2 0 2944 -1 0 -1\n"
    "start 2 0 63402 -1 0 -1\nruleSet 0 0 63413 -1 0 -1\nclockStep 2 0 0 -1 0 -1\n"
    "clockStep 2 0 -2591 -1 0 -1\nfolderBack 2 0 0 -1 0 -1\nclockStep 2 0 0 -1 0 -1\n"
    "syncAll 0 0 0 -1 0 -1\nruleRemove 2 0 64390 -1 0 -1\nclockStep 2 0 3813 -1 0 -1\n"
    "listToggle 2 1 64402 -1 0 -1\nstop 2 0 0 -1 0 -1\n",
    // A device's edit that never left it, with another device's clock set ahead: the edit ends in
    // its real order, or is gone only where a stamp from a clock ahead the device could not see
    // overwrote it.
    "clockStep 0 0 3110 -1 0 -1\nruleSet 0 1 21133 -1 0 -1\ncopy 1 0 21157 0 0 -1\n"
    "clockStep 0 0 0 -1 0 -1\nruleRemove 0 1 21174 -1 0 -1\nlistToggle 2 0 21176 -1 0 5\n"
    "ruleSet 1 1 21184 -1 0 -1\nclockStep 1 0 2679 -1 0 -1\npreference 1 2 21192 -1 0 -1\n",
    // The same with a device set right just before.
    "clockStep 1 0 3322 -1 0 -1\nsceneAdd 1 3 582 -1 0 3\nclockStep 1 0 0 -1 0 -1\n"
    "start 1 0 604 -1 0 -1\nruleSet 1 0 610 -1 0 -1\nruleSet 0 1 618 -1 0 -1\ncopy 0 0 625 1 0 -1\n"
    "copy 1 0 631 0 0 -1\nruleSet 0 0 635 -1 0 -1\nclockStep 0 0 4120 -1 0 -1\ncopy 0 0 661 1 0 -1\n",
    // The same with an older settings file put back meanwhile.
    "stop 0 0 0 -1 0 -1\nstart 0 0 7361 -1 0 -1\nruleSet 0 0 7400 -1 0 -1\n"
    "clockStep 2 0 1802 -1 0 -1\nruleSet 2 0 7457 -1 0 -1\nputBack 0 0 1 -1 0 -1\n"
    "syncAll 0 0 0 -1 0 -1\nclockStep 2 0 0 -1 0 -1\nruleSet 0 0 7502 -1 0 -1\n"
    "clockStep 0 0 2412 -1 0 -1\npreference 0 2 7505 -1 0 -1\n",
    // The same where the other device's edit carries the value the device's own edit set.
    "preference 1 1 62782 -1 0 -1\nstop 2 0 0 -1 0 -1\nstart 2 0 62787 -1 0 -1\n"
    "preference 1 1 62909 -1 0 -1\nclockStep 1 0 2587 -1 0 -1\npreference 1 1 62981 -1 0 -1\n"
    "syncAll 2 0 0 -1 0 -1\npreference 0 2 62983 -1 0 -1\nclockStep 1 0 0 -1 0 -1\n"
    "preference 1 1 63016 -1 0 -1\npreference 2 1 63017 -1 0 -1\nclockStep 2 0 3736 -1 0 -1\n",
    // Another program adds a scene the device took in from another device's file a moment before:
    // the store lists it twice, and the entry added is the change, later than a deletion elsewhere.
    "folderAway 0 0 0 -1 0 -1\nquickEdits 2 3 7261 -1 12 -1\nsyncAll 2 0 0 -1 0 -1\n"
    "folderBack 0 0 0 -1 0 -1\nsceneDelete 1 -3 7269 -1 0 -1\nquickEdits 0 5 7273 2 7 -1\n",
    // A removal lost with an older settings file put back while stopped: a later copy put back while
    // running lacks the item as the device does, changes nothing, and its stamp of the removal dates
    // nothing, so the device's earlier addition stands.
    "stop 2 0 0 -1 0 -1\nstart 2 0 10584 -1 0 -1\nstop 2 0 0 -1 0 -1\nstart 2 0 11451 -1 0 -1\n"
    "listToggle 2 7 11457 -1 0 -1\nstop 2 0 0 -1 0 -1\nstart 2 0 11472 -1 0 -1\nfolderAway 2 0 0 -1 0 -1\n"
    "putBack 2 0 1 -1 0 -1\nstop 2 0 0 -1 0 -1\nputBack 2 0 0 -1 0 -1\nstart 2 0 15624 -1 0 -1\n"
    "putBack 2 0 3 -1 0 -1\n",
    // A device's clock runs ahead unseen (its record cut short), then is set right; its stamps from
    // then are told by its file after it restamped them, not as the others last saw them, so a
    // device that is set ahead and back again meanwhile lands where the stamps stand now.
    "clockStep 1 0 2525 -1 0 -1\nruleSet 2 0 50786 -1 0 -1\nlistToggle 1 3 50787 -1 0 3\n"
    "clockRecord 1 0 1 -1 0 -1\nstart 1 0 50800 -1 0 -1\nruleSet 1 1 50801 -1 0 -1\n"
    "syncAll 1 0 0 -1 0 -1\nclockStep 1 0 0 -1 0 -1\nruleRemove 2 0 50862 -1 0 -1\n"
    "clockStep 2 0 3054 -1 0 -1\n",
    // The same, with the only other device that has stamps set ahead by hand towards them: it cannot
    // tell the stamps ahead from its own clock behind, and may follow the setting.
    "clockStep 0 0 4051 -1 0 -1\nlistToggle 0 5 63102 -1 0 4\nclockRecord 0 0 1 -1 0 -1\n"
    "start 0 0 63105 -1 0 -1\npreference 0 1 63137 -1 0 -1\nclockStep 0 0 0 -1 0 -1\n"
    "ruleSet 0 1 63158 -1 0 -1\nsyncAll 2 0 0 -1 0 -1\nclockStep 2 0 3328 -1 0 -1\n"
    "ruleRemove 2 1 63207 -1 0 -1\n",
    // A clock set ahead while stopped with its record gone dates an entry days ahead; set right, the
    // stamp is made now once the others agree, and later edits win. An older settings file holding
    // that stamp put back while stopped brings it back: it counts as an edit made at the next start.
    "stop 1 0 0 -1 0 -1\nclockStep 1 0 3876 -1 0 -1\nclockRecord 1 0 0 -1 0 -1\n"
    "start 1 0 6181 -1 0 -1\nlistToggle 1 0 6200 -1 0 -1\nstop 1 0 0 -1 0 -1\n"
    "clockStep 1 0 0 -1 0 -1\nstart 1 0 6217 -1 0 -1\nlistToggle 0 4 6315 -1 0 -1\n"
    "syncAll 2 0 0 -1 0 -1\nstop 1 0 0 -1 0 -1\nstart 1 0 6326 -1 0 -1\n"
    "listToggle 2 0 6329 -1 0 -1\ncopy 1 0 6354 2 0 -1\nlistToggle 1 0 6364 -1 0 -1\n"
    "listToggle 1 0 6384 -1 0 -1\nstop 1 0 0 -1 0 -1\nstart 1 0 6406 -1 0 -1\n"
    "stop 1 0 0 -1 0 -1\nputBack 1 0 0 -1 0 -1\n",
    // The same stamp put back while the device runs, then again while it is stopped, after another
    // device's later edit: the removal counts once more as made at the next start.
    "ruleSet 2 1 85642 -1 0 -1\nclockStep 2 0 2464 -1 0 -1\nstop 2 0 0 -1 0 -1\n"
    "clockRecord 2 0 1 -1 0 -1\nstart 2 0 85680 -1 0 -1\nruleRemove 2 1 85692 -1 0 -1\n"
    "stop 2 0 0 -1 0 -1\nstart 2 0 85701 -1 0 -1\nstop 2 0 0 -1 0 -1\n"
    "clockStep 2 0 0 -1 0 -1\nstart 2 0 85748 -1 0 -1\nstop 2 0 0 -1 0 -1\n"
    "start 2 0 85827 -1 0 -1\nstop 2 0 0 -1 0 -1\nstart 2 0 85984 -1 0 -1\n"
    "ruleSet 1 2 85985 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\nruleSet 1 1 86011 -1 0 -1\n"
    "syncAll 1 0 0 -1 0 -1\nputBack 2 0 2 -1 0 -1\nruleSet 0 1 86086 -1 0 5\n"
    "preference 2 1 86090 -1 0 2\nputBack 2 0 0 -1 0 -1\n",
    // A clock ahead: an entry removed, the folder away, the entry added again. Set right, the
    // device moves its stamps back; its own file, read back when the folder returns, still holds
    // the removal stamped between them: overtaken by the addition, it dates nothing.
    "listToggle 0 7 4403 -1 0 -1\nclockStep 2 0 3262 -1 0 -1\nsyncAll 2 0 0 -1 0 -1\n"
    "listToggle 2 7 4459 -1 0 -1\nfolderAway 2 0 0 -1 0 -1\nlistToggle 2 7 4477 -1 0 -1\n",
    // A clock ahead: an entry added and the day's backup made; set right, the entry removed and
    // sent. The settings record cut short, the next start recovers the backup: the addition it holds,
    // stamped while the clock ran ahead, dates nothing against the later removal.
    "clockStep 1 0 4214 -1 0 -1\nlistToggle 1 0 2000 -1 0 1\nstart 1 0 2021 -1 0 -1\n"
    "backup 1 0 0 -1 0 -1\nclockStep 1 0 0 -1 0 -1\nlistToggle 1 0 2072 -1 0 -1\n"
    "stop 1 0 0 -1 0 -1\ndamageRecord 1 0 0 -1 0 -1\n",
    // A starts two hours ahead and makes one edit; its clock is set right by hand. A's next edit and
    // a later one on C, neither seeing the other: C's, the later, wins.
    "stop 0 0 0 -1 0 -1\nclockStep 0 0 120 -1 0 -1\nstart 0 0 1 -1 0 -1\npreference 0 1 2 -1 0 -1\n"
    "clockStep 0 0 0 -1 1 -1\npreference 0 0 1051 -1 0 -1\npreference 2 0 2162 -1 0 -1\n",
    // A two hours ahead edits, and is set right by hand; B's edit made after that wins, also once it
    // has reached A.
    "clockStep 0 0 120 -1 0 -1\npreference 0 0 1051 -1 0 -1\nclockStep 0 0 0 -1 1 -1\n"
    "preference 1 0 2162 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\n",
    // A two years ahead edits, its files reach the others, and it is set right by hand; nobody else
    // changes anything: A's edits reach every device.
    "clockStep 0 0 1051200 -1 0 -1\npreference 0 0 1001 -1 0 -1\nlistToggle 0 2 1002 -1 0 -1\n"
    "sceneAdd 0 1 1003 -1 0 -1\nsyncAll 0 0 0 -1 0 -1\nclockStep 0 0 0 -1 1 -1\n",
    // C edits with a right clock, then nine days ahead; its file, which waits for its newest stamp,
    // reaches the others, and C is set right by hand: both edits reach every device.
    "preference 2 1 2001 -1 0 -1\nclockStep 2 0 12960 -1 0 -1\nlistToggle 2 5 2003 -1 0 -1\n"
    "syncAll 0 0 0 -1 0 -1\nclockStep 2 0 0 -1 1 -1\n",
    // A two hours ahead adds an entry; its folder goes away; a time service sets the clock right; A
    // removes the entry and restarts with the folder still away. The folder back, A's own file still
    // holds the addition stamped ahead: it dates below the removal, which holds everywhere.
    "clockStep 0 0 120 -1 0 -1\nlistToggle 0 1 3001 -1 0 -1\nfolderAway 0 0 0 -1 0 -1\nclockStep 0 0 0 -1 0 -1\n"
    "listToggle 0 1 3002 -1 0 -1\nstop 0 0 0 -1 0 -1\nstart 0 0 3003 -1 0 -1\nfolderBack 0 0 0 -1 0 -1\n",
    // A settings file from while the clock ran ahead put back while the device runs, its clock right:
    // its stamps date nothing, and raise no stamp the device makes next past the clock.
    "clockStep 0 0 719 -1 0 -1\nlistToggle 0 5 1350 -1 0 -1\nstop 0 0 0 -1 0 -1\nstart 0 0 1365 -1 0 -1\n"
    "listToggle 0 0 1366 -1 0 -1\nclockStep 0 0 0 -1 0 -1\nputBack 0 0 3 -1 0 -1\n",
    // A backup made while the clock ran ahead, recovered while it runs further ahead: what it holds
    // counts as an edit made when the clock is set right.
    "clockStep 0 0 855 -1 0 -1\nruleSet 0 2 9473 -1 0 -1\nbackup 0 0 0 -1 0 -1\nclockStep 0 0 0 -1 1 -1\n"
    "syncAll 2 0 0 -1 0 -1\nclockStep 0 0 3932 -1 0 -1\nruleSet 2 2 9637 -1 0 -1\npreference 0 0 9666 -1 0 0\n"
    "damageRecord 0 0 0 -1 0 -1\nstart 0 0 9677 -1 0 -1\n",
};

TEST_P(SyncModelTest, FoundStepListsEndWithTheLastEditOfEveryItem)
{
    for (std::size_t i = GetParam(); i < std::size(kFoundLists); i += kGroups) {
        const auto outcome = replay(decodeList(kFoundLists[i]));
        EXPECT_FALSE(outcome.failure) << "list " << i << ": " << outcome.failure.value_or("");
    }
}

// One suite each, so that each group is a test entry of its own.
INSTANTIATE_TEST_SUITE_P(Group0, SyncModelTest, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Group1, SyncModelTest, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(Group2, SyncModelTest, ::testing::Values(2));
INSTANTIATE_TEST_SUITE_P(Group3, SyncModelTest, ::testing::Values(3));
INSTANTIATE_TEST_SUITE_P(Group4, SyncModelTest, ::testing::Values(4));
INSTANTIATE_TEST_SUITE_P(Group5, SyncModelTest, ::testing::Values(5));
INSTANTIATE_TEST_SUITE_P(Group6, SyncModelTest, ::testing::Values(6));
INSTANTIATE_TEST_SUITE_P(Group7, SyncModelTest, ::testing::Values(7));
static_assert(kGroups == 8);

} // namespace sync_model
