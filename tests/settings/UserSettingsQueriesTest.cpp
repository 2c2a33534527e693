/*
 * Checks how UserSettings answers questions about applications and how its edit methods change
 * lists and rules. Keys may carry a "#" suffix that marks a variant; list queries and rule lookup
 * try the full key and then the part before the "#", while creating or removing a rule needs the
 * exact key. The fixture records history events and counts store writes, so a test can see what an
 * edit changed, what it reported and whether it asked for a save. Its saved() helper carries out
 * the pending write, which separates one step's save from the next.
 */
#include "settings/UserSettings.h"

#include "platform/UserDefaults.h"
#include "vocabulary/AppInfo.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// Builds a key list in the given order and keeps duplicates, which the toggle tests rely on.
std::vector<QString> keys(std::initializer_list<const char*> list)
{
    std::vector<QString> out;
    for (const char* k : list)
        out.push_back(QString::fromUtf8(k));
    return out;
}

// Makes a rule with just an identifier and a name, leaving its other fields at their defaults;
// window rules therefore need enabling in the tests that use them.
AppConfig rule(const char* key, const char* name = "Rule")
{
    return AppConfig(QString::fromUtf8(key), QString::fromUtf8(name));
}

// Starts from empty lists and an attached store without a saved document, so a test's expectations
// depend only on what it puts in.
class UserSettingsQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.attach(store);
        // A new UserSettings comes with default entries, so the lists are emptied to keep them out
        // of the queries.
        settings.whitelist = {};
        settings.blacklist = {};
        settings.instantTaskApps = {};
        settings.dockAutoQuitExclusions = {};
        settings.activityHistoryRecorder = [this](const ActivityHistoryEvent& e) { events.push_back(e); };
        // The resolved name contains format placeholders on purpose: text built by formatting
        // twice would garble it. Other keys get a null string, which makes the settings fall back
        // to the key.
        UserSettings::setNameResolver([](const QString& key) {
            return key.startsWith(QLatin1String("org.example.editor")) ? QStringLiteral("Editor %@ 100%s") : QString();
        });
        // Lets any write caused by the set-up happen, then removes its document. Subscribing after
        // both keeps them out of writeCount.
        sched.advance(1);
        store->remove(QStringLiteral("userSettings"));
        writes = store->didChange.subscribe([this] { ++writeCount; });
    }
    // The resolver is static and would otherwise carry over into later tests.
    void TearDown() override { UserSettings::setNameResolver(nullptr); }

    // True when a save was requested since the last call; the write is then carried out.
    bool saved()
    {
        // Read before the clock moves, because the write clears the pending state. Advancing by
        // the 0.2 window must then give one write however many edits came before, or none if no
        // save was requested.
        const bool pending = settings.hasPendingSave();
        sched.advance(0.2);
        EXPECT_EQ(writeCount, pending ? 1 : 0);
        writeCount = 0;
        return pending;
    }

    test::ManualScheduler sched;
    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>();
    UserSettings settings;
    std::vector<ActivityHistoryEvent> events;
    int writeCount = 0;
    // Declared last so that it is destroyed first and its callback cannot touch the counter or the
    // settings after they are gone.
    Subscription writes;
};

} // namespace

TEST_F(UserSettingsQueries, ZevareApplicationsAreAlwaysWhitelistedAndNeverBlacklisted)
{
    // Both keys are blacklisted, but the first falls under the built-in prefix, which outranks the
    // list; the second stops short of the prefix and is treated as an ordinary entry.
    settings.blacklist = keys({"com.zevare.Store", "com.zevare"});
    EXPECT_TRUE(settings.isWhitelisted(QStringLiteral("com.zevare.Store")));
    EXPECT_FALSE(settings.isBlacklisted(QStringLiteral("com.zevare.Store")));
    EXPECT_TRUE(settings.isWhitelisted(QStringLiteral("com.zevare.x#automation")));
    // The prefix test is exact and case-sensitive, on the whole key.
    EXPECT_TRUE(settings.isBlacklisted(QStringLiteral("com.zevare")));
    // The whitelist is empty, so these keys could pass only through the prefix: one differs in a
    // capital, the other has it in the middle.
    EXPECT_FALSE(settings.isWhitelisted(QStringLiteral("com.Zevare.Store")));
    EXPECT_FALSE(settings.isWhitelisted(QStringLiteral("org.com.zevare.x")));
}

TEST_F(UserSettingsQueries, ListMembershipFallsBackFromVariantToBaseOnly)
{
    settings.whitelist = keys({"com.example.editor", "org.only#2"});
    settings.blacklist = keys({"org.noisy"});
    settings.instantTaskApps = keys({"org.shot"});
    settings.dockAutoQuitExclusions = keys({"org.dock"});

    struct Case {
        // A pointer to a const member function lets one table run the four queries through the
        // same loop.
        bool (UserSettings::*query)(const QString&) const;
        const char* key;
        bool expected;
    };
    // Fallback goes one way. "com.example.editor#2" is not listed, but its base is, so it matches;
    // "org.only" does not match the listed "org.only#2", and "org.only#3" falls back to the
    // unlisted "org.only". Case and a trailing space count as differences.
    const Case cases[] = {
        {&UserSettings::isWhitelisted, "com.example.editor#2", true},
        {&UserSettings::isWhitelisted, "com.example.editor", true},
        {&UserSettings::isWhitelisted, "org.only", false},
        {&UserSettings::isWhitelisted, "org.only#2", true},
        {&UserSettings::isWhitelisted, "org.only#3", false},
        {&UserSettings::isWhitelisted, "com.example.Editor", false},
        {&UserSettings::isWhitelisted, "com.example.editor ", false},
        {&UserSettings::isBlacklisted, "org.noisy#profile:Work", true},
        {&UserSettings::isBlacklisted, "org.noisy.x", false},
        {&UserSettings::isInstantTask, "org.shot#automation", true},
        {&UserSettings::isInstantTask, "ORG.SHOT", false},
        {&UserSettings::isDockAutoQuitExcluded, "org.dock#1", true},
        {&UserSettings::isDockAutoQuitExcluded, "org.docks", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ((settings.*c.query)(QString::fromUtf8(c.key)), c.expected) << c.key;
}

TEST_F(UserSettingsQueries, RuleLookupPrefersTheVariantsOwnRule)
{
    AppConfig base = rule("org.app", "Base");
    base.enableWindowRules = true;
    base.windowRuleStrategy = AppConfig::WindowRuleStrategy::closeIdle;
    settings.appConfigs = {{base.bundleIdentifier, base}};
    // No rule exists for the variant yet, so the base rule is returned and its enabled closeIdle
    // strategy counts as active.
    EXPECT_EQ(settings.config(QStringLiteral("org.app#2")), base);
    EXPECT_TRUE(settings.hasActiveWindowRule(QStringLiteral("org.app#2")));

    AppConfig own = rule("org.app#2", "Own");
    own.enableWindowRules = true; // strategy none: not active
    settings.appConfigs.modify([&](auto& m) { m[own.bundleIdentifier] = own; });
    EXPECT_EQ(settings.config(QStringLiteral("org.app#2")), own);
    // The variant's own rule hides the base rule completely: being inactive itself, it does not
    // let the active base rule through.
    EXPECT_FALSE(settings.hasActiveWindowRule(QStringLiteral("org.app#2")));
    EXPECT_FALSE(settings.config(QStringLiteral("org.ap")));
    EXPECT_FALSE(settings.hasActiveWindowRule(QStringLiteral("org.other")));
    // The base ends at the first "#", so further suffixes are cut off with it.
    EXPECT_EQ(UserSettings::baseBundleId(QStringLiteral("org.app#2#3")), QStringLiteral("org.app"));
}

TEST_F(UserSettingsQueries, GetOrCreateConfigUsesTheExactKeyAndStoresNothing)
{
    test::FakeWorkspace workspace; // the running application of records built from plain values
    settings.appConfigs = {{QStringLiteral("org.app"), rule("org.app", "Stored")}};
    // Carries out any save owed by the preparation, so the last check in the test speaks for the
    // lookups alone.
    saved();
    // The stored rule of the application's own identifier, whatever its running name.
    EXPECT_EQ(settings.getOrCreateConfig(AppInfo(101, QStringLiteral("org.app"), QStringLiteral("Running"))).name, QStringLiteral("Stored"));
    // A variant does not fall back to its base's rule: a new one with its identifier and running name.
    EXPECT_EQ(settings.getOrCreateConfig(AppInfo(102, QStringLiteral("org.app#2"), QStringLiteral("Running"))), rule("org.app#2", "Running"));
    // No bundle identifier: a new rule for "unknown", even when one is stored under that name.
    settings.appConfigs.modify([](auto& m) { m.insert_or_assign(QStringLiteral("unknown"), rule("unknown", "Stored")); });
    saved();
    EXPECT_EQ(settings.getOrCreateConfig(AppInfo(103, std::nullopt, QStringLiteral("Mystery"))), rule("unknown", "Mystery"));
    // The two entries are "org.app" and "unknown", both put there by the test; neither the variant
    // nor the nameless application added one.
    EXPECT_EQ(settings.appConfigs->size(), 2u) << "a new rule is returned, not stored";
    EXPECT_FALSE(saved());
}

TEST_F(UserSettingsQueries, ToggleWhitelistMovesAKeyFromTheBlacklistAndBack)
{
    settings.whitelist = keys({"a"});
    // The key is listed twice to show that moving it to the whitelist removes a single entry, not
    // every match.
    settings.blacklist = keys({"x", "org.example.editor", "org.example.editor"});
    saved();

    // The clock stands still until saved() is called, so the event's timestamp can be compared for
    // equality.
    const Date toggledAt = sched.wallNow();
    settings.toggleWhitelist(QStringLiteral("org.example.editor"));
    EXPECT_EQ(settings.whitelist.get(), keys({"a", "org.example.editor"}));
    EXPECT_EQ(settings.blacklist.get(), keys({"x", "org.example.editor"})) << "only the first occurrence goes";
    EXPECT_TRUE(saved());

    // The key is now whitelisted, so the same call removes it. Nothing is put back on the
    // blacklist; the entry still there is the second duplicate.
    settings.toggleWhitelist(QStringLiteral("org.example.editor"));
    EXPECT_EQ(settings.whitelist.get(), keys({"a"}));
    EXPECT_EQ(settings.blacklist.get(), keys({"x", "org.example.editor"})) << "removal leaves the other list alone";
    EXPECT_TRUE(saved());

    ASSERT_EQ(events.size(), 2u);
    const ActivityHistoryEvent& added = events[0];
    EXPECT_EQ(added.bundleId, QStringLiteral("org.example.editor"));
    EXPECT_EQ(added.appName, QStringLiteral("Editor %@ 100%s"));
    // The name is put in as it is: its own "%@" and "%s" are not read as placeholders.
    EXPECT_EQ(added.message, QStringLiteral("Added Editor %@ 100%s to Whitelist"));
    EXPECT_EQ(added.details, QStringLiteral("Apps in Whitelist are kept running instead of being auto-closed."));
    EXPECT_EQ(added.category, ActivityHistoryEvent::Category::ruleChange);
    EXPECT_EQ(added.action, ActivityHistoryEvent::Action::ruleChanged);
    EXPECT_EQ(added.outcome, ActivityHistoryEvent::Outcome::info);
    EXPECT_EQ(added.reasonCode, ActivityHistoryEvent::ReasonCode::whitelistRule);
    EXPECT_EQ(added.source, ActivityHistoryEvent::Source::settings);
    EXPECT_FALSE(added.quitAttemptID);
    EXPECT_FALSE(added.id.isNull());
    EXPECT_EQ(added.timestamp, toggledAt);
    // Two events about the same application still need separate identifiers.
    EXPECT_NE(events[1].id, added.id);
    EXPECT_EQ(events[1].message, QStringLiteral("Removed Editor %@ 100%s from Whitelist"));
    EXPECT_EQ(events[1].details, QStringLiteral("Orvo can auto-close this app again when its other rules allow it."));
}

TEST_F(UserSettingsQueries, ToggleBlacklistTextsAndNameFallback)
{
    settings.whitelist = keys({"org.plain"});
    // Blacklisting takes the key off the whitelist, mirroring the whitelist toggle.
    settings.toggleBlacklist(QStringLiteral("org.plain"));
    EXPECT_TRUE(settings.whitelist->empty());
    EXPECT_EQ(settings.blacklist.get(), keys({"org.plain"}));
    settings.toggleBlacklist(QStringLiteral("org.plain"));
    EXPECT_TRUE(settings.blacklist->empty());

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].appName, QStringLiteral("org.plain")) << "no resolved name: the key stands in";
    EXPECT_EQ(events[0].message, QStringLiteral("Added org.plain to Blacklist"));
    EXPECT_EQ(events[0].details, QStringLiteral("Apps in Blacklist are treated as preferred auto-close targets."));
    EXPECT_EQ(events[0].reasonCode, ActivityHistoryEvent::ReasonCode::blacklistRule);
    EXPECT_EQ(events[1].message, QStringLiteral("Removed org.plain from Blacklist"));
    EXPECT_EQ(events[1].details, QStringLiteral("Orvo will stop treating this app as always eligible for auto-close."));
}

TEST_F(UserSettingsQueries, ToggleWithoutRecorderStillEditsAndSaves)
{
    // Calling an empty std::function throws, so the toggle has to check for a recorder before
    // reporting, and the edit and save must not depend on it.
    settings.activityHistoryRecorder = nullptr;
    settings.toggleWhitelist(QStringLiteral("org.a"));
    EXPECT_EQ(settings.whitelist.get(), keys({"org.a"}));
    EXPECT_TRUE(saved());
    EXPECT_TRUE(events.empty());
}

TEST_F(UserSettingsQueries, ToggleVisibilityCreatesOrFlipsTheRuleItFindsByFallback)
{
    // No rule exists under the key or its base, so one is created already hidden, named by the
    // resolver, and stored under the key.
    settings.toggleAppVisibility(QStringLiteral("org.example.editor"));
    ASSERT_EQ(settings.appConfigs->size(), 1u);
    const AppConfig created = settings.appConfigs->at(QStringLiteral("org.example.editor"));
    EXPECT_TRUE(created.isHidden);
    EXPECT_EQ(created.name, QStringLiteral("Editor %@ 100%s"));
    EXPECT_TRUE(saved());

    // A variant without a rule of its own flips its base's rule.
    settings.toggleAppVisibility(QStringLiteral("org.example.editor#2"));
    // Still one rule: the variant's toggle found the base rule and turned isHidden from true to
    // false. getOrCreateConfig differs here, as it does not fall back.
    EXPECT_EQ(settings.appConfigs->size(), 1u);
    EXPECT_FALSE(settings.appConfigs->at(QStringLiteral("org.example.editor")).isHidden);
}

TEST_F(UserSettingsQueries, RuleEditsNormaliseAndRequestOneSave)
{
    int willChange = 0;
    auto sub = settings.objectWillChange.subscribe([&] { ++willChange; });

    AppConfig safari = rule("com.apple.Safari", "Safari");
    safari.enableWindowRules = true;
    safari.windowRuleStrategy = AppConfig::WindowRuleStrategy::closeIdle;
    // The rule asks for closeIdle, but for this browser updateConfig stores closeIncognito in its
    // place, so callers should read the stored rule back.
    EXPECT_TRUE(settings.updateConfig(safari));
    EXPECT_EQ(settings.appConfigs->at(QStringLiteral("com.apple.Safari")).windowRuleStrategy, AppConfig::WindowRuleStrategy::closeIncognito);
    EXPECT_GE(willChange, 1);
    EXPECT_TRUE(saved());

    settings.updateConfig(rule("org.app", "App"));
    settings.updateConfig(rule("org.app#2", "Variant"));
    // Removal takes the key literally. This one matches no rule and must fall back neither to
    // "org.app#2" nor to "org.app", so all three rules remain.
    settings.removeConfig(QStringLiteral("org.app#2#3"));
    EXPECT_EQ(settings.appConfigs->size(), 3u);
    settings.removeConfig(QStringLiteral("org.app#2"));
    EXPECT_EQ(settings.appConfigs->count(QStringLiteral("org.app")), 1u) << "the base rule stays";
    EXPECT_EQ(settings.appConfigs->count(QStringLiteral("org.app#2")), 0u);
    EXPECT_TRUE(saved());

    AppConfig chrome = rule("com.google.Chrome", "Chrome");
    chrome.enableWindowRules = true;
    // The map key is not the browser's identifier, yet the strategy is still corrected: the rule's
    // own bundleIdentifier decides, and the map key is kept as given.
    settings.replaceAppConfigs({{QStringLiteral("alias"), chrome}});
    ASSERT_EQ(settings.appConfigs->size(), 1u);
    EXPECT_EQ(settings.appConfigs->at(QStringLiteral("alias")).windowRuleStrategy, AppConfig::WindowRuleStrategy::closeIncognito);
    // The given map replaces the old one rather than merging with it, so an empty map clears every
    // rule.
    settings.replaceAppConfigs({});
    EXPECT_TRUE(settings.appConfigs->empty());
    EXPECT_TRUE(saved());
}

TEST_F(UserSettingsQueries, DockExclusionsStaySortedAndLogTheirChanges)
{
    test::LogCapture logs;
    settings.dockAutoQuitExclusions = keys({"com.c"});
    settings.addDockAutoQuitExclusion(QStringLiteral("com.b"));
    settings.addDockAutoQuitExclusion(QStringLiteral("Com.z"));
    // Adding sorts the whole list by character value, where "C" (67) comes before "c" (99).
    EXPECT_EQ(settings.dockAutoQuitExclusions.get(), keys({"Com.z", "com.b", "com.c"})) << "capitals sort first";
    EXPECT_TRUE(saved());

    settings.addDockAutoQuitExclusion(QStringLiteral("com.b"));
    EXPECT_FALSE(saved()) << "already present: no save";

    // Assigned out of order on purpose: removing an entry must not sort the rest, so "z" stays
    // ahead of "a".
    settings.dockAutoQuitExclusions = keys({"z", "org.example.editor", "a"});
    saved();
    settings.removeDockAutoQuitExclusion(QStringLiteral("org.example.editor"));
    EXPECT_EQ(settings.dockAutoQuitExclusions.get(), keys({"z", "a"})) << "removal keeps the order";
    EXPECT_TRUE(saved());
    // Removing an absent key changes nothing, so it requests no save and adds no line to the log
    // checked below.
    settings.removeDockAutoQuitExclusion(QStringLiteral("missing"));
    EXPECT_FALSE(saved());

    // The total is counted after the change: one entry plus "com.b" gives 2, "Com.z" gives 3, and
    // removal from the new list of three gives 2. The parentheses hold the resolved name, or the
    // key when there is none.
    EXPECT_EQ(logs.messages(QStringLiteral("UserSettings")),
              (QStringList{"[dock_windowless] added exclusion: com.b (com.b); total=2",
                           "[dock_windowless] added exclusion: Com.z (Com.z); total=3",
                           "[dock_windowless] removed exclusion: org.example.editor (Editor %@ 100%s); total=2"}));
}
