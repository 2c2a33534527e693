/*
 * Checks that two settings profiles merge to the same result from whichever side the merge starts.
 * A field goes to the greater revision, counter first and then device, with the profile revision,
 * the profile's device and the tie breaker behind it. List members, rules and scenes have item
 * revisions of their own, which can also be tombstones that record a deletion. The early tests
 * take the deciding methods one at a time with small tables; the later ones look at whole merged
 * results, at the end over generated profiles.
 */
#include "platform/Json.h"
#include "settings/PortableSettingsProfile.h"

#include "support/ProfileGenerator.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::ProfileGenerator;

namespace {

using FR = PortableSettingsProfile::FieldRevision;
using IR = PortableSettingsProfile::ItemRevision;

// The list member and rule identifier the tables share. The item keys whitelist:com.x and
// appRules:com.x spell it out again, so both have to change together.
const QString X = QStringLiteral("com.x");
const QString kQuitTimeout = QStringLiteral("preferences.quitTimeout");

// Revision and date default to zero, so two profiles made without them tie on both, and a test is
// decided by what it sets itself.
PortableSettingsProfile profile(const QString& device, std::uint64_t revision = 0, double updatedAt = 0)
{
    PortableSettingsProfile p;
    p.deviceID = device;
    p.revision = revision;
    p.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    return p;
}

// An id that does not parse becomes the null QUuid, and two such scenes would count as one, so the
// text must be a complete UUID.
SceneConfig scene(const char* id, const char* name = "Scene")
{
    SceneConfig s;
    s.id = QUuid::fromString(QLatin1String(id));
    s.name = QLatin1String(name);
    return s;
}

std::vector<QString> names(std::initializer_list<const char*> list)
{
    std::vector<QString> out;
    for (const char* s : list)
        out.push_back(QLatin1String(s));
    return out;
}

} // namespace

// ---- change detection ----

TEST(ProfileChanges, ReportsPreferencesListsRulesAndOptionallyScenes)
{
    auto before = profile(QStringLiteral("D"));
    before.whitelist = names({"a", "b"});
    before.appRules.emplace(QStringLiteral("kept"), AppConfig(QStringLiteral("kept"), QStringLiteral("Kept")));
    before.appRules.emplace(QStringLiteral("removed"), AppConfig(QStringLiteral("removed"), QStringLiteral("R")));
    before.appRules.emplace(QStringLiteral("edited"), AppConfig(QStringLiteral("edited"), QStringLiteral("E")));
    before.scenes = {scene("11111111-1111-4111-8111-111111111111"), scene("22222222-2222-4222-8222-222222222222")};

    // A copy, so the keys reported below come from the edits that follow and from nothing else.
    auto after = before;
    after.revision = 50; // bookkeeping is no content change
    after.preferences.quitTimeout = 901.0;
    after.preferences.appLanguage = AppLanguage::french;
    after.whitelist = names({"b", "a"}); // reordered
    after.appRules.erase(QStringLiteral("removed"));
    after.appRules.emplace(QStringLiteral("added"), AppConfig(QStringLiteral("added"), QStringLiteral("A")));
    after.appRules.at(QStringLiteral("edited")).isHidden = true;
    after.scenes[0].name = QStringLiteral("Renamed");
    after.scenes.erase(after.scenes.begin() + 1);
    after.scenes.push_back(scene("33333333-3333-4333-8333-333333333333"));

    // A preference or a list is reported as a whole, a rule by its identifier. Adding, removing
    // and editing a rule each give one key, and a list in another order counts as changed.
    const std::set<QString> common{kQuitTimeout, QStringLiteral("preferences.appLanguage"), QStringLiteral("whitelist"),
                                   QStringLiteral("appRules.removed"), QStringLiteral("appRules.added"), QStringLiteral("appRules.edited")};
    // With false the scenes are left out, although three of them differ.
    EXPECT_EQ(after.changedFieldKeys(before, false), common);
    // Of the scenes, the first was renamed, the second removed and the third added; each is
    // reported by its identifier.
    auto withScenes = common;
    withScenes.insert({QStringLiteral("scenes.11111111-1111-4111-8111-111111111111"), QStringLiteral("scenes.22222222-2222-4222-8222-222222222222"),
                       QStringLiteral("scenes.33333333-3333-4333-8333-333333333333")});
    EXPECT_EQ(after.changedFieldKeys(before, true), withScenes);
    EXPECT_TRUE(before.changedFieldKeys(before, true).empty());
}

TEST(ProfileChanges, OnlyTheFirstSceneOfAnIdentifierCounts)
{
    auto before = profile(QStringLiteral("D"));
    before.scenes = {scene("11111111-1111-4111-8111-111111111111", "One")};
    auto after = before;
    // The second scene has the same id but another name. It stands behind the first and is passed
    // over, so nothing has changed.
    after.scenes.push_back(scene("11111111-1111-4111-8111-111111111111", "Shadow"));
    EXPECT_TRUE(after.changedFieldKeys(before, true).empty());
}

TEST(ProfileConflicts, KeysRevisedDifferentlyOnBothSides)
{
    auto a = profile(QStringLiteral("A"));
    auto b = profile(QStringLiteral("B"));
    // Equal counters from different devices are two separate edits, and so a conflict.
    a.fieldRevisions[kQuitTimeout] = {4, QStringLiteral("A")};
    b.fieldRevisions[kQuitTimeout] = {4, QStringLiteral("B")};
    a.fieldRevisions[QStringLiteral("whitelist")] = {2, QStringLiteral("A")};
    b.fieldRevisions[QStringLiteral("whitelist")] = {2, QStringLiteral("A")}; // same revision: no conflict
    a.fieldRevisions[QStringLiteral("blacklist")] = {9, QStringLiteral("A")}; // one side only
    // Writer and counter agree and only the deletion mark differs, which is still a conflict.
    a.itemRevisions[QStringLiteral("whitelist:com.x")] = {3, QStringLiteral("A"), false};
    b.itemRevisions[QStringLiteral("whitelist:com.x")] = {3, QStringLiteral("A"), true};
    a.itemRevisions[QStringLiteral("appRules:com.y#p:1")] = {1, QStringLiteral("A"), false};
    b.itemRevisions[QStringLiteral("appRules:com.y#p:1")] = {2, QStringLiteral("A"), false};
    b.itemRevisions[QStringLiteral("appRules:only.b")] = {1, QStringLiteral("B"), false};

    // Item keys are stored with a colon but reported with a dot, and a colon inside the identifier
    // is replaced too: appRules:com.y#p:1 becomes appRules.com.y#p.1. Keys that one side alone has
    // revised, blacklist and appRules:only.b, are not reported.
    const std::set<QString> expected{kQuitTimeout, QStringLiteral("whitelist.com.x"), QStringLiteral("appRules.com.y#p.1")};
    EXPECT_EQ(a.conflictingFieldKeys(b), expected);
    EXPECT_EQ(b.conflictingFieldKeys(a), expected);
}

// ---- field rule ----

TEST(ProfileMerge, FieldRuleTable)
{
    struct Case {
        const char* name;
        std::optional<FR> mine, theirs;
        std::uint64_t myRevision, theirRevision;
        const char* myDevice;
        const char* theirDevice;
        bool tieBreaker;
        bool expectMine;
    };
    // The steps in order: two field revisions compare by counter, then by device. A revision on
    // one side alone wins, even against a profile revision of 9. With none, the higher profile
    // revision decides, then the greater device. The tie breaker is left for identical field
    // revisions, for profiles with equal revisions and the same device, and for two zero revisions
    // where one device is empty.
    const std::vector<Case> cases{
        {"higher counter wins", FR{5, "A"}, FR{4, "Z"}, 0, 0, "A", "Z", false, true},
        {"lower counter loses", FR{4, "Z"}, FR{5, "A"}, 0, 0, "Z", "A", true, false},
        {"equal counter, greater device", FR{4, "B"}, FR{4, "A"}, 0, 0, "B", "A", false, true},
        {"equal counter, smaller device", FR{4, "A"}, FR{4, "B"}, 0, 0, "A", "B", true, false},
        {"identical revisions follow the tie breaker", FR{4, "A"}, FR{4, "A"}, 0, 0, "A", "A", false, false},
        {"identical revisions, tie breaker for mine", FR{4, "A"}, FR{4, "A"}, 0, 0, "A", "A", true, true},
        {"only mine", FR{1, "A"}, std::nullopt, 0, 9, "A", "Z", false, true},
        {"only theirs", std::nullopt, FR{1, "A"}, 9, 0, "Z", "A", true, false},
        {"profile revisions decide", std::nullopt, std::nullopt, 9, 7, "A", "Z", false, true},
        {"profile revisions decide (lower)", std::nullopt, std::nullopt, 7, 9, "Z", "A", true, false},
        {"equal revisions, greater device", std::nullopt, std::nullopt, 3, 3, "B", "A", false, true},
        {"equal revisions, same device", std::nullopt, std::nullopt, 3, 3, "A", "A", true, true},
        {"zero revisions, empty device", std::nullopt, std::nullopt, 0, 0, "", "Z", true, true},
        {"zero revisions, empty device, tie lost", std::nullopt, std::nullopt, 0, 0, "Z", "", false, false},
        {"zero revisions, devices decide", std::nullopt, std::nullopt, 0, 0, "A", "B", true, false},
    };
    for (const auto& c : cases) {
        auto a = profile(QLatin1String(c.myDevice), c.myRevision);
        auto b = profile(QLatin1String(c.theirDevice), c.theirRevision);
        if (c.mine)
            a.fieldRevisions[kQuitTimeout] = *c.mine;
        if (c.theirs)
            b.fieldRevisions[kQuitTimeout] = *c.theirs;
        // The tie breaker is handed in, not worked out by winsField, so the mirrored question has
        // to be asked with the opposite value. Otherwise both sides could claim the last tie.
        EXPECT_EQ(a.winsField(kQuitTimeout, b, c.tieBreaker), c.expectMine) << c.name;
        // The other side's view of the same question is the opposite answer.
        EXPECT_EQ(b.winsField(kQuitTimeout, a, !c.tieBreaker), !c.expectMine) << c.name;
    }
}

TEST(ProfileMerge, TieBreakerPrefersLaterDateThenGreaterContent)
{
    auto a = profile(QStringLiteral("A"), 0, 200);
    auto b = profile(QStringLiteral("B"), 0, 100);
    // 200 is later than 100, so the dates settle it and the content does not matter.
    EXPECT_TRUE(a.tieBreaker(b));
    EXPECT_FALSE(b.tieBreaker(a));
    b.updatedAt = a.updatedAt;
    // Same date: the greater snapshot text wins; an empty list's "]" sorts above a member's quote.
    b.whitelist = names({"zzz"});
    EXPECT_GT(compareText(a.contentSnapshotString(), b.contentSnapshotString()), 0);
    EXPECT_TRUE(a.tieBreaker(b));
    EXPECT_FALSE(b.tieBreaker(a));
    // Now the snapshots are equal although the devices are still A and B, so the device is no part
    // of the snapshot. A full tie answers true from both sides.
    b.whitelist.clear();
    EXPECT_TRUE(a.tieBreaker(b));
    EXPECT_TRUE(b.tieBreaker(a)); // same content: either side's value is the same
}

TEST(ProfileMerge, SameCounterDifferentDevicesTakesTheGreaterDevicesValue)
{
    auto a = profile(QStringLiteral("DEV-A"), 4);
    auto b = profile(QStringLiteral("DEV-B"), 4);
    a.preferences.quitTimeout = 100;
    b.preferences.quitTimeout = 200;
    a.fieldRevisions[kQuitTimeout] = {4, QStringLiteral("DEV-A")};
    b.fieldRevisions[kQuitTimeout] = {4, QStringLiteral("DEV-B")};
    // Reporting and resolving are separate: the key counts as a conflict, yet the merge still
    // settles it by the greater device, and DEV-B's 200 arrives together with DEV-B's revision.
    EXPECT_TRUE(a.conflictingFieldKeys(b).contains(kQuitTimeout));
    EXPECT_EQ(a.merged(b).preferences.quitTimeout, 200);
    EXPECT_EQ(b.merged(a).preferences.quitTimeout, 200);
    EXPECT_EQ(a.merged(b).fieldRevisions.at(kQuitTimeout), (FR{4, QStringLiteral("DEV-B")}));
}

TEST(ProfileMerge, WithoutFieldRevisionsProfileRevisionThenTieBreakerDecide)
{
    auto a = profile(QStringLiteral("A"), 7, 500);
    auto b = profile(QStringLiteral("B"), 9, 100);
    a.preferences.enableAutoQuit = false;
    a.preferences.quitTimeout = 1;
    b.preferences.quitTimeout = 2;
    // Profile revision 9 beats 7, so all the preferences come from b, although a has the later
    // date; the date is consulted only when the revisions and devices leave it open.
    const auto m = a.merged(b);
    EXPECT_EQ(m.preferences, b.preferences);

    // Both revisions are zero and one device is empty, so the devices may not decide, or D would
    // win as the greater text. The tie breaker does, and date 300 beats 200.
    auto c = profile(QString(), 0, 300);
    auto d = profile(QStringLiteral("D"), 0, 200);
    c.preferences.quitTimeout = 3;
    d.preferences.quitTimeout = 4;
    EXPECT_EQ(c.merged(d).preferences.quitTimeout, 3); // the later update wins
    EXPECT_EQ(d.merged(c).preferences.quitTimeout, 3);
}

// ---- lists ----

TEST(ProfileMerge, ListItemRuleTable)
{
    struct Case {
        const char* name;
        bool inMine, inTheirs;
        std::optional<IR> mine, theirs;
        bool kept;
    };
    // The winning item revision decides, not mere presence in a list: its side must hold the
    // member and must not have marked it as deleted. Identical live revisions keep a member that
    // one list still has. When writer and counter agree but the marks differ, the tombstone wins,
    // whichever side carries it. Without any item revision, being in one list is enough for
    // keepsListItem.
    const std::vector<Case> cases{
        {"no revisions, in one list", true, false, std::nullopt, std::nullopt, true},
        {"only my live revision", true, false, IR{3, "A", false}, std::nullopt, true},
        {"only my tombstone", true, true, IR{3, "A", true}, std::nullopt, false},
        {"only their live revision, not in their list", true, false, std::nullopt, IR{3, "B", false}, false},
        {"their newer tombstone", true, false, IR{3, "A", false}, IR{5, "B", true}, false},
        {"my newer live revision", true, false, IR{6, "A", false}, IR{5, "B", true}, true},
        {"winner live but missing from its list", true, false, IR{3, "A", false}, IR{5, "B", false}, false},
        {"same revision, live", false, true, IR{3, "A", false}, IR{3, "A", false}, true},
        {"same revision, tombstones", true, true, IR{3, "A", true}, IR{3, "A", true}, false},
        {"same writer and counter, mine live, theirs tombstone", true, true, IR{3, "A", false}, IR{3, "A", true}, false},
        {"same writer and counter, mine tombstone, theirs live", true, true, IR{3, "A", true}, IR{3, "A", false}, false},
        {"equal counters, greater device is mine", true, false, IR{3, "B", false}, IR{3, "A", true}, true},
        {"equal counters, greater device is theirs", true, false, IR{3, "A", false}, IR{3, "B", true}, false},
    };
    for (const auto& c : cases) {
        auto a = profile(QStringLiteral("A"));
        auto b = profile(QStringLiteral("B"));
        if (c.inMine)
            a.whitelist.push_back(X);
        if (c.inTheirs)
            b.whitelist.push_back(X);
        if (c.mine)
            a.itemRevisions[QStringLiteral("whitelist:com.x")] = *c.mine;
        if (c.theirs)
            b.itemRevisions[QStringLiteral("whitelist:com.x")] = *c.theirs;
        // Asked from both sides with the same data, the answer must be the same, or two devices
        // would end up with different lists.
        EXPECT_EQ(a.keepsListItem(X, QStringLiteral("whitelist"), b), c.kept) << c.name;
        EXPECT_EQ(b.keepsListItem(X, QStringLiteral("whitelist"), a), c.kept) << c.name;
        if (!c.mine && !c.theirs)
            continue; // without item revisions unequal lists are merged whole (below)
        // X is the one member that occurs, so the merged list holds either just that or nothing.
        const auto expected = c.kept ? std::vector<QString>{X} : std::vector<QString>{};
        EXPECT_EQ(a.merged(b).whitelist, expected) << c.name;
        EXPECT_EQ(b.merged(a).whitelist, expected) << c.name;
    }
}

TEST(ProfileMerge, ListsWithoutItemRevisions)
{
    // Profile revision 5 beats 3, and neither side has a field revision, so b wins the list as a
    // field.
    auto a = profile(QStringLiteral("A"), 3);
    auto b = profile(QStringLiteral("B"), 5);
    a.blacklist = names({"q", "p"});
    // The repeated z tells the two paths below apart: a list taken whole keeps it, while equal
    // lists lose it.
    b.blacklist = names({"z", "y", "z"});
    // Unequal lists: the field rule's winner's list, whole and in its order.
    EXPECT_EQ(a.merged(b).blacklist, names({"z", "y", "z"}));
    // Equal lists: sorted and without duplicates.
    a.blacklist = names({"z", "y", "z"});
    EXPECT_EQ(a.merged(b).blacklist, names({"y", "z"}));
    // A revision of another list does not count for this one.
    a.itemRevisions[QStringLiteral("whitelist:q")] = {1, QStringLiteral("A"), false};
    a.blacklist = names({"q", "p"});
    EXPECT_EQ(a.merged(b).blacklist, names({"z", "y", "z"}));
}

TEST(ProfileMerge, ListsSortByScalarValueNotUtf16)
{
    auto a = profile(QStringLiteral("A"));
    // In UTF-16 the emoji starts with the surrogate D83D, which is below FF21, and would come
    // before the wide letter. By scalar value 1F600 is above FF21, so it comes last.
    const QString wide = QString::fromUtf8("\xef\xbc\xa1");  // U+FF21
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80"); // U+1F600
    a.instantTaskApps = {emoji, wide, QStringLiteral("b")};
    // Merging a profile with itself makes the two lists equal, which is the case that sorts.
    EXPECT_EQ(a.merged(a).instantTaskApps, (std::vector<QString>{QStringLiteral("b"), wide, emoji}));
}

// ---- rules and scenes ----

TEST(ProfileMerge, RuleDeletedElsewhereDisappears)
{
    // Both profiles stand at revision 4, so the item revisions have to decide: b's deletion with
    // counter 3 is newer than a's live revision with counter 2.
    auto a = profile(QStringLiteral("A"), 4);
    auto b = profile(QStringLiteral("B"), 4);
    a.appRules.emplace(X, AppConfig(X, QStringLiteral("X")));
    a.itemRevisions[QStringLiteral("appRules:com.x")] = {2, QStringLiteral("A"), false};
    b.itemRevisions[QStringLiteral("appRules:com.x")] = {3, QStringLiteral("B"), true};
    EXPECT_TRUE(a.merged(b).appRules.empty());
    EXPECT_TRUE(b.merged(a).appRules.empty());
    // The tombstone stays in the result. Without it, a later merge with a device that still holds
    // the rule would bring the rule back.
    EXPECT_EQ(a.merged(b).itemRevisions.at(QStringLiteral("appRules:com.x")), (IR{3, QStringLiteral("B"), true}));
}

TEST(ProfileMerge, RuleItemRuleTable)
{
    struct Case {
        const char* name;
        bool mineHas, theirsHave;
        std::optional<IR> mine, theirs;
        // No name means that the rule must be missing from the result.
        std::optional<const char*> expectedName;
    };
    // The order of precedence is that of the list members, but here the winner's whole rule is
    // taken, and its name shows whose it is. A winner that has no rule removes the other side's.
    // With no item revisions the field rule steps in, and profile revision 2 beats 1, so theirs is
    // expected.
    const std::vector<Case> cases{
        {"newer live revision wins", true, true, IR{5, "A", false}, IR{4, "B", false}, "mine"},
        {"only their revision", true, true, std::nullopt, IR{1, "A", false}, "theirs"},
        {"winner without a rule drops it", false, true, IR{5, "A", false}, IR{4, "B", false}, std::nullopt},
        {"tie with different marks: deleted wins", true, true, IR{5, "A", false}, IR{5, "A", true}, std::nullopt},
        {"equal counters, greater device", true, true, IR{5, "A", false}, IR{5, "B", false}, "theirs"},
        {"no revisions: field rule (their higher revision)", true, true, std::nullopt, std::nullopt, "theirs"},
    };
    for (const auto& c : cases) {
        auto a = profile(QStringLiteral("A"), 1);
        auto b = profile(QStringLiteral("B"), 2);
        if (c.mineHas)
            a.appRules.emplace(X, AppConfig(X, QStringLiteral("mine")));
        if (c.theirsHave)
            b.appRules.emplace(X, AppConfig(X, QStringLiteral("theirs")));
        if (c.mine)
            a.itemRevisions[QStringLiteral("appRules:com.x")] = *c.mine;
        if (c.theirs)
            b.itemRevisions[QStringLiteral("appRules:com.x")] = *c.theirs;
        // Both directions are held to the same expectation, so mine means a's rule in the second
        // merge as well.
        for (const auto& m : {a.merged(b), b.merged(a)}) {
            if (c.expectedName) {
                // ASSERT leaves the test here, before at() would throw for a missing rule.
                ASSERT_TRUE(m.appRules.contains(X)) << c.name;
                EXPECT_EQ(m.appRules.at(X).name, QLatin1String(*c.expectedName)) << c.name;
            } else {
                EXPECT_FALSE(m.appRules.contains(X)) << c.name;
            }
        }
    }
}

TEST(ProfileMerge, ScenesFollowTheItemRuleAndComeOutSortedByIdentifier)
{
    // This profile carries device B and the other A. Both revisions are zero, so the greater
    // device wins the fallback, which makes a the winner whenever no item revision speaks.
    auto a = profile(QStringLiteral("B"), 0, 10);
    auto b = profile(QStringLiteral("A"), 0, 5);
    // Only in the other profile, no revisions, and this profile wins the fallback field rule.
    b.scenes = {scene("22222222-2222-4222-8222-222222222222", "theirs only")};
    EXPECT_TRUE(a.merged(b).scenes.empty());

    // One live item revision is enough to bring the scene in, as the other side has none to set
    // against it.
    b.itemRevisions[QStringLiteral("scenes:22222222-2222-4222-8222-222222222222")] = {1, QStringLiteral("A"), false};
    a.scenes = {scene("F0000000-0000-4000-8000-000000000000"), scene("0A000000-0000-4000-8000-000000000000"),
                scene("0A000000-0000-4000-8000-000000000000", "duplicate")};
    // An item key whose identifier is not a UUID must not disturb the merge or add a scene, even
    // with a high counter.
    a.itemRevisions[QStringLiteral("scenes:not-a-uuid")] = {9, QStringLiteral("A"), true};
    const auto m = a.merged(b);
    // Four scenes go in under three identifiers. The two that a alone holds have no item revision
    // and stay because a wins the field rule; the third comes from b through its revision.
    ASSERT_EQ(m.scenes.size(), 3u);
    EXPECT_EQ(uuidString(m.scenes[0].id), QStringLiteral("0A000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(m.scenes[0].name, QStringLiteral("Scene")); // the first of its identifier
    EXPECT_EQ(uuidString(m.scenes[1].id), QStringLiteral("22222222-2222-4222-8222-222222222222"));
    EXPECT_EQ(uuidString(m.scenes[2].id), QStringLiteral("F0000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(m, b.merged(a));

    // The form for a single scene takes the tie breaker from its caller; here it is the one for
    // this very pair, in this direction.
    const auto single = a.mergedScene(QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222")), b, a.tieBreaker(b));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->name, QStringLiteral("theirs only"));
}

TEST(ProfileMerge, BookkeepingOfTheResult)
{
    auto a = profile(QStringLiteral("DEV-A"), 12, 100);
    auto b = profile(QStringLiteral("DEV-B"), 3, 900);
    a.fieldRevisions[QStringLiteral("whitelist")] = {5, QStringLiteral("DEV-A")};
    b.fieldRevisions[QStringLiteral("whitelist")] = {5, QStringLiteral("DEV-B")};
    b.fieldRevisions[QStringLiteral("blacklist")] = {1, QStringLiteral("DEV-B")};
    a.itemRevisions[QStringLiteral("whitelist:x")] = {2, QStringLiteral("DEV-A"), false};
    b.itemRevisions[QStringLiteral("whitelist:x")] = {2, QStringLiteral("DEV-A"), true};
    // The parts of the header are settled separately: revision 12 comes from a, while the date and
    // DEV-B come from b, so the result may match neither input as a whole.
    const auto m = a.merged(b);
    EXPECT_EQ(m.schemaVersion, 1);
    EXPECT_EQ(m.revision, 12u);
    EXPECT_EQ(m.updatedAt, b.updatedAt);
    EXPECT_EQ(m.deviceID, QStringLiteral("DEV-B"));
    // Counter 5 on both sides, so the greater device's revision is kept.
    EXPECT_EQ(m.fieldRevisions.at(QStringLiteral("whitelist")), (FR{5, QStringLiteral("DEV-B")}));
    EXPECT_EQ(m.fieldRevisions.at(QStringLiteral("blacklist")), (FR{1, QStringLiteral("DEV-B")}));
    // Counter and writer are the same and only the mark differs, so the deletion is what gets
    // recorded.
    EXPECT_EQ(m.itemRevisions.at(QStringLiteral("whitelist:x")), (IR{2, QStringLiteral("DEV-A"), true}));
}

TEST(ProfileMerge, UnsupportedSideIsNeverMerged)
{
    auto a = profile(QStringLiteral("A"), 1);
    a.whitelist = names({"b", "a"});
    // With revision 99 and device Z this side would win each fallback, so only the schema version
    // can be what keeps it out.
    auto future = profile(QStringLiteral("Z"), 99);
    future.schemaVersion = 2;
    future.whitelist = names({"zzz"});
    // The supported profile comes back just as it was, not even sorted: its list is still b before
    // a. The direction of the call makes no difference.
    EXPECT_EQ(a.merged(future), a);
    EXPECT_EQ(future.merged(a), a);
}

// ---- properties over generated profiles ----

TEST(ProfileMergeProperties, MergeIsSymmetricByteForByte)
{
    // The seed is a constant, so that a failing iteration can be repeated; the message also prints
    // both inputs in full.
    ProfileGenerator generator(0xC0FFEE);
    for (int i = 0; i < 600; ++i) {
        const auto a = generator.profile();
        // Odd rounds draw the second profile on its own, even rounds derive it from the first.
        const auto b = i % 2 ? generator.profile() : generator.variant(a);
        const auto ab = a.merged(b);
        const auto ba = b.merged(a);
        ASSERT_EQ(ab, ba) << "iteration " << i << "\n" << a.encoded().toStdString() << "\n" << b.encoded().toStdString();
        // Equality of values alone would not rule out a different text, so the encoded bytes are
        // compared too. Two devices that merge the same pair then write identical content.
        ASSERT_EQ(ab.encoded(), ba.encoded());
        ASSERT_EQ(a.conflictingFieldKeys(b), b.conflictingFieldKeys(a));
    }
}

TEST(ProfileMergeProperties, MergingWithItselfChangesNothing)
{
    ProfileGenerator generator(0xBADA55);
    for (int i = 0; i < 400; ++i) {
        // canonical puts a profile into the form a merge produces. Without it the self-merge could
        // still tidy something, such as the order of a list, and the comparison would fail.
        const auto p = ProfileGenerator::canonical(generator.profile());
        ASSERT_EQ(p.merged(p), p) << p.encoded().toStdString();

        // Any profile reaches that form in one self-merge and stays there.
        const auto raw = generator.profile();
        const auto once = raw.merged(raw);
        ASSERT_EQ(once, ProfileGenerator::canonical(raw)) << raw.encoded().toStdString();
        ASSERT_EQ(once.merged(once), once);
    }
}

TEST(ProfileMergeProperties, ResultKeepsTheNewestRevisionOfEveryKey)
{
    ProfileGenerator generator(0x1234);
    for (int i = 0; i < 300; ++i) {
        const auto a = generator.profile();
        const auto b = generator.variant(a);
        const auto m = a.merged(b);
        // at() throws for a missing key, so these loops also prove that no revision was dropped.
        // Equal is allowed; a revision older than either side's is not.
        for (const auto* side : {&a, &b}) {
            for (const auto& [key, revision] : side->fieldRevisions)
                ASSERT_FALSE(m.fieldRevisions.at(key) < revision);
            for (const auto& [key, revision] : side->itemRevisions)
                ASSERT_FALSE(m.itemRevisions.at(key) < revision);
        }
        // The expected size is that of the union of both key sets, so together with the loops
        // above this shows that the merge adds no field key of its own.
        ASSERT_EQ(m.fieldRevisions.size(), [&] {
            std::set<QString> keys;
            for (const auto& [k, v] : a.fieldRevisions)
                keys.insert(k);
            for (const auto& [k, v] : b.fieldRevisions)
                keys.insert(k);
            return keys.size();
        }());
        // Nothing the result holds sits under a tombstone it carries.
        auto live = [&](const QString& key) {
            // A key without any item revision counts as live, because profiles may hold content
            // that was never revised item by item. Only a tombstone rules content out.
            auto it = m.itemRevisions.find(key);
            return it == m.itemRevisions.end() || !it->second.isDeleted;
        };
        for (const auto& [id, rule] : m.appRules)
            ASSERT_TRUE(live(PortableSettingsProfile::appRuleItemKey(id)));
        for (const auto& s : m.scenes)
            ASSERT_TRUE(live(PortableSettingsProfile::sceneItemKey(s.id)));
        // The result of list() is dereferenced, so each name must be one it knows. A further list
        // would have to be named here to be covered.
        for (const char* name : {"whitelist", "blacklist", "instantTaskApps"})
            for (const auto& member : *m.list(QLatin1String(name)))
                ASSERT_TRUE(live(PortableSettingsProfile::listItemKey(QLatin1String(name), member)));
    }
}
