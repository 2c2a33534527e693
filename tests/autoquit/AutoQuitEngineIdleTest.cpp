/*
 * Pins down when an idle application falls due to be quit, with virtual time and fake system
 * readings in place of the real ones. Settings, per-application rules and the active scene feed
 * baseThreshold(); memory pressure may then shorten the result in effectiveThreshold(), and
 * idleProgress() gives the idle time as a share of the threshold. The fixture's settings,
 * scheduler and fakes are the shared state: a test changes them and then asks the engine. wait()
 * moves the clock, but judging candidates takes a pass(), so the order of the two matters. The
 * last test exercises the history gate by itself, without an engine.
 */
#include "AutoQuitEngineTestSupport.h"

#include <cmath>

using namespace orvo;
using namespace orvo::test;

namespace {

struct ThresholdCase {
    const char* name;
    // Runs on the fixture before the threshold is read; an empty function leaves the default
    // settings in place.
    std::function<void(AutoQuitEngineFixture&)> setup;
    // std::nullopt stands for an application without an identifier, for which no rule can be
    // looked up.
    std::optional<QString> bundleId;
    double expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ThresholdCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class AutoQuitThresholdTest : public AutoQuitEngineFixture, public ::testing::WithParamInterface<ThresholdCase> {};

// Both timeouts are written even when absent, so std::nullopt clears a value that an earlier call
// left in the rule.
void instantRule(AutoQuitEngineFixture& f, std::optional<double> instantTimeout, std::optional<double> customTimeout = std::nullopt)
{
    f.setRule(kEditor, [&](AppConfig& c) {
        c.isInstant = true;
        c.instantTimeout = instantTimeout;
        c.customTimeout = customTimeout;
    });
}

void sceneWithThreshold(AutoQuitEngineFixture& f, double threshold)
{
    SceneConfig scene;
    scene.name = QStringLiteral("Work");
    scene.autoQuitThreshold = threshold;
    f.activateScene(scene);
}

} // namespace

TEST_P(AutoQuitThresholdTest, BaseThresholdTakesTheFirstRuleThatGivesOne)
{
    const ThresholdCase& c = GetParam();
    if (c.setup)
        c.setup(*this);
    EXPECT_EQ(engine->baseThreshold(c.bundleId), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoQuitThresholdTest,
    ::testing::Values(
        ThresholdCase{"GlobalTimeout", [](AutoQuitEngineFixture& f) { f.settings->quitTimeout = 600; }, kEditor, 600},
        ThresholdCase{"NoIdentifier", [](AutoQuitEngineFixture& f) { f.setRule(kEditor, [](AppConfig& c) { c.customTimeout = 60; }); },
                      std::nullopt, 900},
        ThresholdCase{"RuleTimeout", [](AutoQuitEngineFixture& f) { f.setRule(kEditor, [](AppConfig& c) { c.customTimeout = 3600; }); },
                      kEditor, 3600},
        ThresholdCase{"VariantFollowsTheBaseRule", [](AutoQuitEngineFixture& f) {
                          // The "#work" variant has no rule of its own, so 3600 can come only from
                          // the rule of the identifier before the "#".
                          f.setRule(kEditor, [](AppConfig& c) { c.customTimeout = 3600; });
                      }, kEditor + QStringLiteral("#work"), 3600},
        ThresholdCase{"SceneThresholdBeatsEverything", [](AutoQuitEngineFixture& f) {
                          // Sets up two competing values, 10 and 3600, so that a result of 120
                          // proves the scene is consulted before both.
                          instantRule(f, 10, 3600);
                          sceneWithThreshold(f, 120);
                      }, kEditor, 120},
        ThresholdCase{"SceneThresholdIgnoredWithoutFocusIntegration", [](AutoQuitEngineFixture& f) {
                          sceneWithThreshold(f, 120);
                          // The scene stays active here; the switch alone sends the lookup on to
                          // the global 900.
                          f.settings->enableFocusIntegration = false;
                      }, kEditor, 900},
        ThresholdCase{"InstantRuleWithItsOwnTimeout", [](AutoQuitEngineFixture& f) { instantRule(f, 10, 3600); }, kEditor, 10},
        ThresholdCase{"InstantRuleFallsBackToTheInstantThresholdNotTheRuleTimeout",
                      [](AutoQuitEngineFixture& f) { instantRule(f, std::nullopt, 3600); }, kEditor, 30},
        ThresholdCase{"InstantRuleHoldsWhileInstantModeIsOff", [](AutoQuitEngineFixture& f) {
                          instantRule(f, std::nullopt);
                          // The switch does not cancel a rule's own instant flag. The threshold of
                          // 45 differs from the 30 seen in the other cases, which shows that the
                          // setting is really read.
                          f.settings->enableInstantTask = false;
                          f.settings->instantTaskThreshold = 45;
                      }, kEditor, 45},
        ThresholdCase{"InstantListMember", [](AutoQuitEngineFixture& f) {
                          f.settings->instantTaskApps.modify([](auto& l) { l.push_back(kEditor); });
                      }, kEditor, 30},
        ThresholdCase{"InstantListMemberWhileInstantModeIsOff", [](AutoQuitEngineFixture& f) {
                          f.settings->instantTaskApps.modify([](auto& l) { l.push_back(kEditor); });
                          // Unlike the flag in a rule, membership of the list counts only while
                          // this switch is on, so the result is the global 900.
                          f.settings->enableInstantTask = false;
                      }, kEditor, 900},
        ThresholdCase{"InstantListMatchesTheExactKeyOnly", [](AutoQuitEngineFixture& f) {
                          // Rule lookup falls back from a variant to its base identifier, but this
                          // list does not: listing the base leaves "#work" at 900.
                          f.settings->instantTaskApps.modify([](auto& l) { l.push_back(kEditor); });
                      }, kEditor + QStringLiteral("#work"), 900}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST_F(AutoQuitEngineFixture, MemoryPressureShortensThresholdsWithHysteresis)
{
    settings->enableMemoryPressureBoost = true;
    const QString longRule = QStringLiteral("org.example.Long");
    const QString shortRule = QStringLiteral("org.example.Short");
    setRule(longRule, [](AppConfig& c) { c.customTimeout = 3600; });
    setRule(shortRule, [](AppConfig& c) { c.customTimeout = 150; });

    // A missing sample never switches the boost on.
    engine->updateMemoryPressureBoost();
    EXPECT_FALSE(engine->memoryPressureBoostActive());
    EXPECT_EQ(engine->effectiveThreshold(kEditor), 900);

    struct Step {
        std::optional<MemoryPressureSnapshot> sample;
        bool active;
    };
    // The rows depend on their order, as each starts from the state the previous one left. 76.0
    // keeps the boost on only because 85.0 switched it on before. The last two rows show that swap
    // has no such margin: one less than 8589934592 switches the boost off at once.
    const std::vector<Step> steps{
        {MemoryPressureSnapshot{84.9, 0}, false},
        {MemoryPressureSnapshot{85.0, 0}, true},
        {MemoryPressureSnapshot{76.0, 0}, true},   // stays on down to 75 %
        {std::nullopt, true},                      // a missing sample keeps the last state
        {MemoryPressureSnapshot{74.9, 0}, false},
        {MemoryPressureSnapshot{10.0, 8589934592ULL}, true}, // swap alone
        {MemoryPressureSnapshot{10.0, 8589934591ULL}, false},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        pressure->sample = steps[i].sample;
        engine->updateMemoryPressureBoost();
        EXPECT_EQ(engine->memoryPressureBoostActive(), steps[i].active) << "step " << i;
    }

    // The last step left the boost off, so it has to be raised again before the shortened
    // thresholds can be read.
    pressure->sample = MemoryPressureSnapshot{95.0, 0};
    engine->updateMemoryPressureBoost();
    // The multiplier in force is 0.2 and the floor is 180: 3600 becomes 720, and 900 lands exactly
    // on 180. 150 would become 30, but the floor must not lengthen a threshold that is already
    // below it, so 150 stays.
    EXPECT_EQ(engine->effectiveThreshold(kEditor), 180);
    EXPECT_EQ(engine->effectiveThreshold(longRule), 720);
    EXPECT_EQ(engine->effectiveThreshold(shortRule), 150);
    EXPECT_EQ(engine->baseThreshold(kEditor), 900);
    settings->pressureIdleMultiplier = std::nan("");
    EXPECT_EQ(engine->effectiveThreshold(kEditor), 180) << "a multiplier that is not a number gives the floor";

    // Switching the feature off drops the boost at the next update.
    settings->enableMemoryPressureBoost = false;
    // The full threshold is back before any update runs, because the setting is consulted on each
    // read; the active flag itself waits for the update below.
    EXPECT_EQ(engine->effectiveThreshold(kEditor), 900);
    engine->updateMemoryPressureBoost();
    EXPECT_FALSE(engine->memoryPressureBoostActive());
    // The fake still offers a sample of 95, so this shows that updating with the feature off also
    // forgets that a sample was seen.
    EXPECT_FALSE(engine->hasSeenMemoryPressureSnapshot());
}

TEST_F(AutoQuitEngineFixture, ProgressFollowsTheClockAndIsAbsentWhereNoCountdownApplies)
{
    const QString listed = QStringLiteral("org.example.Listed");
    settings->whitelist.modify([&](auto& l) { l.push_back(listed); });
    engine->setIdleTime(kEditor, scheduler.now());
    // The listed application gets a clock too, so its missing progress below is due to the
    // whitelist and not to a missing clock.
    engine->setIdleTime(listed, scheduler.now());

    EXPECT_EQ(engine->idleProgress(kEditor), 0.0);
    wait(450);
    EXPECT_DOUBLE_EQ(*engine->idleProgress(kEditor), 0.5);
    // 10450 s of idle time against a threshold of 900 is far beyond 1, so the result must be
    // capped.
    wait(10000);
    EXPECT_EQ(engine->idleProgress(kEditor), 1.0);
    EXPECT_EQ(engine->idleProgress(listed), std::nullopt);
    EXPECT_EQ(engine->idleProgress(QStringLiteral("org.example.NoClock")), std::nullopt);

    settings->defaultAppPolicy = DefaultAppPolicy::keepRunning;
    EXPECT_EQ(engine->idleProgress(kEditor), std::nullopt);
    settings->defaultAppPolicy = DefaultAppPolicy::checkAndQuit;

    // A clock moved ahead after a failed quit with a threshold below 30 s reads below zero.
    settings->quitTimeout = 10;
    // The idle time is -20 s and the threshold 10 s, hence -2.0: progress is capped at the top but
    // not at zero.
    engine->setIdleTime(kEditor, scheduler.now() + 20);
    EXPECT_DOUBLE_EQ(*engine->idleProgress(kEditor), -2.0);

    // Zero and negative timeouts never reach the engine: the settings take the default instead, so
    // nothing is due at once.
    for (double threshold : {0.0, -5.0}) {
        settings->quitTimeout = threshold;
        engine->setIdleTime(kEditor, scheduler.now());
        EXPECT_EQ(engine->idleProgress(kEditor), 0.0) << threshold;
    }

    engine->isEnabled = false;
    EXPECT_EQ(engine->idleProgress(kEditor), std::nullopt);
}

TEST_F(AutoQuitEngineFixture, ChangingTheWallClockQuitsNothing)
{
    addApp(10, kEditor);
    pass();
    // The jump of 30 days is far longer than the threshold of 900 s, so an engine that measured
    // idle time by the wall clock would quit the application in the next pass.
    scheduler.setWallStart(scheduler.wallNow().addingSeconds(30 * 86400.0));
    pass();
    wait(899);
    pass();
    EXPECT_LT(*engine->idleProgress(kEditor), 1.0);
    // Lets a quit posted by the pass at 899 s show itself. The clock now reads 900 s, but no pass
    // has looked at it yet.
    wait(1);
    EXPECT_FALSE(wasAskedToQuit(10));

    scheduler.setWallStart(scheduler.wallNow().addingSeconds(-30 * 86400.0));
    wait(1);
    pass();
    wait(1);
    EXPECT_TRUE(wasAskedToQuit(10)) << "due after 900 s of monotonic time, whatever the wall clock did";
}

TEST_F(AutoQuitEngineFixture, InteractionRestartsTheClocksOfTheApplicationAndItsVariants)
{
    const QString variant = kEditor + QStringLiteral("#work");
    // Shares the leading text of the editor's identifier but has no "#", so it catches a match by
    // bare prefix.
    const QString neighbour = kEditor + QStringLiteral("Pro");
    for (const QString& id : {kEditor, variant, neighbour})
        engine->setIdleTime(id, 0);
    // Protected candidates leave gate keys behind.
    addApp(10, kEditor);
    addApp(11, variant);
    // Active leases protect both applications, so the pass blocks their quits and records one gate
    // key for each.
    leases.statuses = {{kEditor, LeaseStatus::active}, {variant, LeaseStatus::active}};
    pass();
    ASSERT_EQ(engine->blockedActivityHistoryGate().activeKeys.size(), 2u);
    // Sets the clocks again after the pass, so that their absence below can be put down to the
    // interaction.
    for (const QString& id : {kEditor, variant})
        engine->setIdleTime(id, 0);

    // Naming the variant clears the clocks of the whole family, base included, while the gate
    // releases the variant's key alone.
    engine->notifyAppInteraction(variant);
    EXPECT_FALSE(hasClock(kEditor));
    EXPECT_FALSE(hasClock(variant));
    EXPECT_TRUE(hasClock(neighbour));
    const auto& keys = engine->blockedActivityHistoryGate().activeKeys;
    // Has to be an ASSERT, since begin() must not be dereferenced on an empty set.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->bundleId, kEditor) << "only the exact key's history block is released";
}

TEST(BlockedActivityHistoryGateTest, AdmitsEachKeyOnceAndReleasesExactIdentifiers)
{
    using Code = ActivityHistoryEvent::ReasonCode;
    BlockedActivityHistoryGate gate;
    EXPECT_TRUE(gate.admit(QStringLiteral("a"), Code::smartGuardProtection));
    EXPECT_FALSE(gate.admit(QStringLiteral("a"), Code::smartGuardProtection));
    // A key is the identifier together with the reason, so the same application is admitted again
    // for a different reason.
    EXPECT_TRUE(gate.admit(QStringLiteral("a"), Code::whitelistRule));
    EXPECT_TRUE(gate.admit(QStringLiteral("a#x"), Code::whitelistRule));
    // Drops both reasons held for "a" but leaves "a#x", as variants are not folded into their base
    // here.
    gate.releaseKeys(QStringLiteral("a"));
    EXPECT_EQ(gate.activeKeys, (std::set<BlockedActivityHistoryGate::Key>{{QStringLiteral("a#x"), Code::whitelistRule}}));
    // Replacing the keys with an empty set forgets "a#x", so it counts as new and is admitted once
    // more.
    gate.replaceActiveKeys({});
    EXPECT_TRUE(gate.admit(QStringLiteral("a#x"), Code::whitelistRule));
}
