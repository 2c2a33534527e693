/*
 * Pins down how an activity history record behaves: its JSON form, equality, stored and translated
 * enumeration names, display section, and creation with a fresh identifier and time. The JSON
 * tests start from one fixed record, encode it, change keys in the result and decode it again.
 * Names are looked up in string tables set through static calls, so a test switches language or
 * tables first and asks for the name afterwards. Creation reads its time from a scheduler that is
 * not passed in, so the scheduler must exist before a record is made.
 */
#include "platform/Json.h"
#include "vocabulary/ActivityHistoryEvent.h"
#include "settings/AppNotifications.h"

#include "platform/StringTables.h"
#include "platform/UserDefaults.h"

#include <QFile>

#include "support/ManualScheduler.h"
#include "support/StringBundleFixture.h"

#include <gtest/gtest.h>

using namespace orvo;
using Event = ActivityHistoryEvent;

namespace {

// The values go in by position, so they must keep the order of the record's fields. All four
// optionals are left absent, which makes this the smallest record that still decodes.
Event minimalEvent()
{
    return Event{QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")),
                 Date::fromSecondsSinceReferenceDate(757382400.125),
                 std::nullopt,
                 std::nullopt,
                 Event::Category::quit,
                 Event::Action::quitSucceeded,
                 Event::Outcome::success,
                 Event::ReasonCode::idleTimeoutReached,
                 QStringLiteral("Closed Notes"),
                 std::nullopt,
                 Event::Source::autoQuit,
                 std::nullopt};
}

Json minimalJson() { return encodeJson(minimalEvent()); }

// Sorting makes the result independent of the order in which the object stores its keys, so an
// expected list can be written alphabetically.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

using ActivityHistoryEventTest = test::StringBundleFixture;

} // namespace

TEST_F(ActivityHistoryEventTest, WritesOnlyPresentOptionalsAndReadsBackEqual)
{
    const Json json = minimalJson();
    // Twelve fields less four absent optionals leave eight keys. An absent optional gives no key
    // at all, not a key with null.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"action", "category", "id", "message", "outcome", "reasonCode", "source", "timestamp"}));
    // The identifier was parsed from text with braces but is written without them and in upper
    // case, unlike QUuid's default text form, which has braces and lower-case digits.
    EXPECT_EQ(json["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(json["timestamp"], 757382400.125);
    EXPECT_EQ(json["category"], "quit");
    EXPECT_EQ(json["reasonCode"], "idleTimeoutReached");
    EXPECT_EQ(decodeJson<Event>(json), minimalEvent());

    // A scene switch: ten keys, no bundle identifier and no attempt identifier.
    Event scene = minimalEvent();
    scene.appName = QStringLiteral("Work");
    scene.category = Event::Category::ruleChange;
    scene.action = Event::Action::ruleChanged;
    scene.outcome = Event::Outcome::info;
    scene.reasonCode = Event::ReasonCode::sceneChanged;
    scene.details = QStringLiteral("Scene changes can affect which apps Orvo keeps running or closes.");
    scene.source = Event::Source::sceneChange;
    const Json sceneJson = encodeJson(scene);
    // The eight required keys plus appName and details make ten.
    EXPECT_EQ(sceneJson.size(), 10u);
    EXPECT_FALSE(sceneJson.contains("bundleId"));
    EXPECT_FALSE(sceneJson.contains("quitAttemptID"));
    EXPECT_EQ(sceneJson["source"], "sceneChange");
    EXPECT_EQ(decodeJson<Event>(sceneJson), scene);

    // Starting from the scene record, two more optionals fill every field, so the count reaches
    // twelve and the round trip covers a record with nothing absent. The identifier after '#' must
    // come back unchanged as part of the bundle key.
    Event full = scene;
    full.bundleId = QStringLiteral("org.mozilla.firefox#profile:work");
    full.quitAttemptID = QUuid::createUuid();
    EXPECT_EQ(encodeJson(full).size(), 12u);
    EXPECT_EQ(decodeJson<Event>(encodeJson(full)), full);
}

TEST_F(ActivityHistoryEventTest, ReadsLenientlyWhereOptionalAndStrictlyWhereRequired)
{
    Json json = minimalJson();
    // For an optional field null reads the same as a missing key, so the result still equals the
    // minimal record.
    json["details"] = nullptr;
    json["bundleId"] = nullptr;
    // A key the record does not know is ignored, whatever its value, and does not make decoding
    // fail.
    json["unknownKey"] = {1, 2};
    EXPECT_EQ(decodeJson<Event>(json), minimalEvent());

    // Lower-case identifier digits read as the same identifier and are written back upper-case.
    json = minimalJson();
    json["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    json["quitAttemptID"] = "a0a0a0a0-b1b1-c2c2-d3d3-e4e4e4e4e4e4";
    const Event lower = decodeJson<Event>(json);
    EXPECT_EQ(lower.id, minimalEvent().id);
    EXPECT_EQ(encodeJson(lower)["quitAttemptID"], "A0A0A0A0-B1B1-C2C2-D3D3-E4E4E4E4E4E4");

    json = minimalJson();
    // An integer is accepted where a fraction is usual, and zero is a valid time: it stands for
    // the reference date itself, not for a missing value.
    json["timestamp"] = 0;
    EXPECT_EQ(decodeJson<Event>(json).timestamp.toQDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));

    // One row is a single change to an otherwise valid record. With remove set the key is erased
    // and value is not used; otherwise value replaces what the key held. This keeps "missing" and
    // "null" apart as two cases.
    struct Broken {
        const char* what;
        const char* key;
        Json value;
        bool remove;
    };
    // The rows show where leniency ends. Null is refused for a required key, enumeration names
    // must match in case as well as spelling, and an optional that is present with the wrong type
    // is an error rather than absent. An identifier in braces is refused too, although QUuid
    // itself would parse it.
    const std::vector<Broken> broken{
        {"message null", "message", nullptr, false},
        {"message missing", "message", nullptr, true},
        {"id missing", "id", nullptr, true},
        {"category capitalised", "category", "Quit", false},
        {"category unknown", "category", "restart", false},
        {"action unknown", "action", "quitsucceeded", false},
        {"source of wrong type", "source", 3, false},
        {"reason null", "reasonCode", nullptr, false},
        {"timestamp as ISO text", "timestamp", "2024-01-01T00:00:00Z", false},
        {"id not canonical", "id", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", false},
        {"details of wrong type", "details", 5, false},
        {"attempt id malformed", "quitAttemptID", "not-a-uuid", false},
    };
    for (const auto& b : broken) {
        // All rows fail at the same statement, so the trace is what tells which row it was.
        SCOPED_TRACE(b.what);
        // A new record for each row keeps one row's damage out of the next, so the exception can
        // come from that row's change alone.
        Json bad = minimalJson();
        if (b.remove)
            bad.erase(b.key);
        else
            bad[b.key] = b.value;
        EXPECT_THROW(decodeJson<Event>(bad), DecodingError);
    }
    // A top-level value that is not an object must give the same exception type as a bad key, so a
    // caller has one type to catch.
    EXPECT_THROW(decodeJson<Event>(Json::array()), DecodingError);
}

TEST_F(ActivityHistoryEventTest, EqualityComparesEveryField)
{
    // Resetting b to a before the next change means that each inequality rests on a single
    // differing field.
    Event a = minimalEvent();
    Event b = a;
    EXPECT_EQ(a, b);
    b.details = QStringLiteral("more");
    EXPECT_NE(a, b);
    b = a;
    // The optional now holds a null string, which is still a value; absence is the empty optional.
    // Treating the two alike would make this comparison equal.
    b.details = QString();
    EXPECT_NE(a, b) << "an empty text is not an absent one";
    b = a;
    // Equality has no tolerance, not even a millisecond. Doubles of this size lie about 0.0000001
    // apart, so adding 0.001 does change the stored number.
    b.timestamp = a.timestamp.addingSeconds(0.001);
    EXPECT_NE(a, b);
    b = a;
    b.quitAttemptID = QUuid::createUuid();
    EXPECT_NE(a, b);
}

TEST_F(ActivityHistoryEventTest, EnumerationsKeepTheirCaseNames)
{
    // These raw names are what the JSON holds, and decoding refuses unknown ones, so renaming a
    // case would make records already written unreadable.
    EXPECT_EQ(rawValue(Event::ReasonCode::repeatedQuitFailuresBackoff), "repeatedQuitFailuresBackoff");
    EXPECT_EQ(fromRawValue<Event::Source>(QStringLiteral("sceneChange")), Event::Source::sceneChange);
    // An unknown name gives an empty optional here, while decoding a record with such a name
    // throws.
    EXPECT_EQ(fromRawValue<Event::Source>(QStringLiteral("SceneChange")), std::nullopt);

    // Both "AI protection ended" cases share one key.
    EXPECT_EQ(localizationKey(Event::Action::aiLeaseEnded), localizationKey(Event::ReasonCode::aiLeaseEnded));
    // The localization key is English display text and need not resemble the case name:
    // sceneChange is stored under its own name but shown as "Focus Mode".
    EXPECT_EQ(localizationKey(Event::Source::sceneChange), "Focus Mode");
    EXPECT_EQ(localizationKey(ActivityHistoryDisplaySection::notClosed), "Failed to Close");
    EXPECT_EQ(detailLocalizationKey(ActivityHistoryDisplaySection::protectionActivity), "Recent protection updates from AI and Rarez Ideva.");
}

TEST_F(ActivityHistoryEventTest, EveryDisplayKeyIsInTheEnglishTable)
{
    // The bundle is dereferenced below, so a missing English table has to end the test here.
    const auto english = StringTables::languageBundle(QStringLiteral("en"));
    ASSERT_TRUE(english);
    QStringList keys;
    // Going through allCases means a case listed there is checked without editing this test. A new
    // case therefore needs its English string at the same time.
    for (auto c : allCases<Event::Category>()) keys << localizationKey(c);
    for (auto c : allCases<Event::Outcome>()) keys << localizationKey(c);
    for (auto c : allCases<Event::Source>()) keys << localizationKey(c);
    for (auto c : allCases<Event::Action>()) keys << localizationKey(c);
    for (auto c : allCases<Event::ReasonCode>()) keys << localizationKey(c);
    // A section has two texts, a title and a longer detail, and both need an entry.
    for (auto c : allCases<ActivityHistoryDisplaySection>()) keys << localizationKey(c) << detailLocalizationKey(c);
    for (const QString& key : keys) {
        EXPECT_FALSE(key.isEmpty());
        EXPECT_TRUE(english->hasTranslation(key)) << key.toStdString();
    }
}

TEST_F(ActivityHistoryEventTest, DisplayNamesFollowTheInterfaceLanguageAndFallBackToEnglishKeys)
{
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(displayName(Event::Outcome::failed), "Fehlgeschlagen");
    EXPECT_EQ(detailText(ActivityHistoryDisplaySection::keptOpen), "Apps, die Orvo offen gelassen hat.");

    // These tables replace the loaded ones: English is empty and French knows one word. "Blocked"
    // is found in French; "Failed" is in neither table, so the key itself is shown, which reads
    // properly because keys are English text.
    StringTables::setTablesForTesting({{"en", {}}, {"fr", {{"Blocked", "Bloqué"}}}});
    StringTables::setOverrideLanguage(QStringLiteral("fr"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(displayName(Event::Outcome::blocked), "Bloqué");
    EXPECT_EQ(displayName(Event::Outcome::failed), "Failed");
    EXPECT_EQ(displayName(ActivityHistoryDisplaySection::notClosed), "Failed to Close");
    EXPECT_EQ(detailText(ActivityHistoryDisplaySection::activityUpdates), "Recent activity updates.");
}

TEST_F(ActivityHistoryEventTest, DisplaySectionFollowsCategoryThenOutcomeOrReason)
{
    using S = ActivityHistoryDisplaySection;
    struct Case {
        Event::Category category;
        Event::Outcome outcome;
        Event::ReasonCode reason;
        S expected;
    };
    // For quit the outcome picks the section. For skipped the reason does:
    // repeatedQuitFailuresBackoff gives notClosed with either outcome tried, and the other reasons
    // give keptOpen even when the outcome is failed. The remaining categories decide alone, as the
    // protection row shows by pairing a failed outcome with the backoff reason.
    const std::vector<Case> cases{
        {Event::Category::quit, Event::Outcome::success, Event::ReasonCode::idleTimeoutReached, S::recentlyClosed},
        {Event::Category::quit, Event::Outcome::blocked, Event::ReasonCode::aiLeaseActive, S::keptOpen},
        {Event::Category::quit, Event::Outcome::failed, Event::ReasonCode::gracefulQuitFailed, S::notClosed},
        {Event::Category::quit, Event::Outcome::info, Event::ReasonCode::gracefulQuitStarted, S::activityUpdates},
        {Event::Category::skipped, Event::Outcome::blocked, Event::ReasonCode::repeatedQuitFailuresBackoff, S::notClosed},
        {Event::Category::skipped, Event::Outcome::info, Event::ReasonCode::repeatedQuitFailuresBackoff, S::notClosed},
        {Event::Category::skipped, Event::Outcome::blocked, Event::ReasonCode::aiLeaseActive, S::keptOpen},
        {Event::Category::skipped, Event::Outcome::failed, Event::ReasonCode::smartGuardProtection, S::keptOpen},
        {Event::Category::protection, Event::Outcome::failed, Event::ReasonCode::repeatedQuitFailuresBackoff, S::protectionActivity},
        {Event::Category::ruleChange, Event::Outcome::info, Event::ReasonCode::sceneChanged, S::ruleChanges},
        {Event::Category::installer, Event::Outcome::success, Event::ReasonCode::installerCleanupCompleted, S::installerActivity},
        {Event::Category::window, Event::Outcome::failed, Event::ReasonCode::windowRuleExecutionFailed, S::windowActivity},
    };
    for (const auto& c : cases) {
        Event e = minimalEvent();
        e.category = c.category;
        e.outcome = c.outcome;
        e.reasonCode = c.reason;
        // Action and source must not influence the section, so each of the twelve rows runs with
        // four combinations, 48 checks in all.
        for (auto action : {Event::Action::quitAttempted, Event::Action::windowMoved})
            for (auto source : {Event::Source::autoQuit, Event::Source::windowRule}) {
                e.action = action;
                e.source = source;
                EXPECT_EQ(e.displaySection(), c.expected) << rawValue(c.category).toStdString() << " " << rawValue(c.outcome).toStdString()
                                                          << " " << rawValue(c.reason).toStdString();
            }
    }
}

TEST_F(ActivityHistoryEventTest, MakeGivesAFreshIdentifierAndTheSchedulersWallTime)
{
    // Event::make takes no clock, so this scheduler has to be constructed before the call for its
    // time to be used. Advancing by 2.5 turns 757382400.0 into the 757382402.5 expected below.
    test::ManualScheduler scheduler(Date::fromSecondsSinceReferenceDate(757382400.0));
    scheduler.advance(2.5);
    // The optionals not named here, appName, details and quitAttemptID, stay absent. Identifier
    // and time are not part of the fields because make supplies them.
    const Event::Fields fields{
        .bundleId = QStringLiteral("org.example.Editor"),
        .category = Event::Category::skipped,
        .action = Event::Action::autoQuitDeferred,
        .outcome = Event::Outcome::blocked,
        .reasonCode = Event::ReasonCode::whitelistRule,
        .message = QStringLiteral("Kept Editor open"),
        .source = Event::Source::autoQuit,
    };
    const Event first = Event::make(fields);
    EXPECT_FALSE(first.id.isNull());
    EXPECT_EQ(first.timestamp, Date::fromSecondsSinceReferenceDate(757382402.5));
    EXPECT_EQ(first.bundleId, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(first.appName, std::nullopt);
    EXPECT_EQ(first.category, Event::Category::skipped);
    EXPECT_EQ(first.action, Event::Action::autoQuitDeferred);
    EXPECT_EQ(first.outcome, Event::Outcome::blocked);
    EXPECT_EQ(first.reasonCode, Event::ReasonCode::whitelistRule);
    EXPECT_EQ(first.message, QStringLiteral("Kept Editor open"));
    EXPECT_EQ(first.details, std::nullopt);
    EXPECT_EQ(first.source, Event::Source::autoQuit);
    EXPECT_EQ(first.quitAttemptID, std::nullopt);
    // Left-out optionals are not written.
    EXPECT_EQ(encodeJson(first).size(), 9u);

    scheduler.advance(1);
    // The same fields are used again to show that identifier and time are taken at each call and
    // do not come from the input. The clock now stands at 757382403.5.
    const Event second = Event::make(fields);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(second.timestamp, scheduler.wallNow());
}
