/*
 * Draws random portable settings profiles from one seeded engine and prints them when a comparison
 * fails. profile() builds one from scratch, variant() copies one and edits the copy, and
 * canonical() reduces one to merged form without touching the engine. The smaller draws feed the
 * first two and take identifiers from fixed pools, so that lists, rules, scenes and revision
 * records keep meeting on the same keys. All draws share the engine, so adding or reordering one
 * changes what follows for a given seed.
 */
#pragma once

#include "platform/Json.h"
#include "settings/PortableSettingsProfile.h"
#include "settings/TextOrder.h"

#include <algorithm>
#include <ostream>
#include <random>

namespace orvo::test {

// Small seeded generator of portable profiles for property tests. Pools are tiny on purpose, so
// that profiles share members, rules, scenes, writers and counters, and ties are common.
class ProfileGenerator {
public:
    // The same seed and the same calls repeat the same profiles within one build. Another standard
    // library may map the engine's numbers to other values, since the distribution's algorithm is
    // not fixed by the standard.
    explicit ProfileGenerator(std::uint64_t seed) : rng_(seed) {}

    // Built once and kept for the program's life, so references from pick() stay valid. "Z.upper"
    // sorts before the lowercase ASCII names by code unit, but after them when case is ignored.
    static const std::vector<QString>& bundlePool()
    {
        // Non-ASCII members check that every installation orders text the same way: U+FF21 sorts
        // before U+1F600 by scalar value but after it by UTF-16 code unit.
        static const std::vector<QString> pool{QStringLiteral("com.alpha"), QStringLiteral("com.beta"), QStringLiteral("org.gamma"),
                                               QStringLiteral("org.gamma#work"), QStringLiteral("Z.upper"), QString::fromUtf8("\xc3\xbc.umlaut"),
                                               QString::fromUtf8("\xef\xbc\xa1.wide"), QString::fromUtf8("\xf0\x9f\x98\x80.emoji")};
        return pool;
    }
    static const std::vector<QString>& devicePool()
    {
        static const std::vector<QString> pool{QString(), QStringLiteral("DEV-A"), QStringLiteral("DEV-B"), QStringLiteral("dev-c")};
        return pool;
    }
    static const std::vector<QUuid>& scenePool()
    {
        // Not listed in text order: the third identifier starts with zeros and sorts first, so
        // scenes gathered in pool order still need the sort in canonical().
        static const std::vector<QUuid> pool{QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111")),
                                             QUuid::fromString(QStringLiteral("A0000000-0000-4000-8000-00000000000A")),
                                             QUuid::fromString(QStringLiteral("0000000F-0000-4000-8000-000000000000")),
                                             QUuid::fromString(QStringLiteral("FFFFFFFF-0000-4000-8000-000000000001"))};
        return pool;
    }

    // Both ends are included, and lo must not exceed hi.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Draws from 1 to 100, so coin(30) is true for 1 to 30, and coin(0) is never true.
    bool coin(int percent = 50) { return uniform(1, 100) <= percent; }
    // The pool must not be empty, or the upper bound would be -1. The answer refers into the pool,
    // so an element of a temporary pool has to be copied within the same expression, as the key
    // builders do by returning a QString by value.
    template <typename T>
    const T& pick(const std::vector<T>& pool) { return pool[std::size_t(uniform(0, int(pool.size()) - 1))]; }

    // Draws up to five members with replacement, so a list can be empty, unsorted or hold a member
    // twice.
    std::vector<QString> randomList()
    {
        std::vector<QString> list;
        const int n = uniform(0, 5);
        for (int i = 0; i < n; ++i)
            list.push_back(pick(bundlePool()));
        return list;
    }

    // The name follows from the identifier, so two rules for one app differ only in the flags and
    // the timeout.
    AppConfig randomRule(const QString& id)
    {
        AppConfig rule(id, QStringLiteral("App ") + id);
        rule.isHidden = coin(30);
        rule.isInstant = coin(30);
        // Sets 60, 120 or 180; otherwise the constructor's value stays.
        if (coin(40))
            rule.customTimeout = double(uniform(1, 3)) * 60.0;
        return rule;
    }

    // Only the name and the optional whitelist addition vary, so two scenes with one identifier
    // may be equal or may conflict.
    SceneConfig randomScene(const QUuid& id)
    {
        SceneConfig scene;
        scene.id = id;
        scene.name = QStringLiteral("Scene %1").arg(uniform(0, 2));
        scene.icon = QStringLiteral("moon");
        scene.colorName = QStringLiteral("blue");
        scene.isCustom = true;
        if (coin(40))
            scene.whitelistAdditions = {pick(bundlePool())};
        return scene;
    }

    // Four counters and four devices make 16 stamps, so two independent draws agree fully in 1
    // case of 16 and on the counter alone far more often.
    PortableSettingsProfile::FieldRevision fieldRevision()
    {
        return {std::uint64_t(uniform(0, 3)), pick(devicePool())};
    }
    PortableSettingsProfile::ItemRevision itemRevision()
    {
        return {std::uint64_t(uniform(0, 3)), pick(devicePool()), coin(40)};
    }

    // Draws 3 and 4 both reach the default branch, so scene keys come up twice as often as each
    // other kind.
    QString randomFieldKey()
    {
        switch (uniform(0, 4)) {
        case 0: {
            // Taking the names from forEach means a preference added there is drawn here without
            // further change.
            std::vector<QString> names;
            PortableSettingsProfile::Preferences::forEach([&](const char* name, auto) { names.push_back(QLatin1String(name)); });
            return QStringLiteral("preferences.") + pick(names);
        }
        case 1:
            return pick(std::vector<QString>{QStringLiteral("whitelist"), QStringLiteral("blacklist"), QStringLiteral("instantTaskApps")});
        case 2:
            return PortableSettingsProfile::appRuleFieldKey(pick(bundlePool()));
        default:
            return PortableSettingsProfile::sceneFieldKey(pick(scenePool()));
        }
    }

    // The key may name an item the profile does not hold. Rules take two of the five draws.
    QString randomItemKey()
    {
        switch (uniform(0, 4)) {
        case 0:
            return PortableSettingsProfile::listItemKey(
                pick(std::vector<QString>{QStringLiteral("whitelist"), QStringLiteral("blacklist"), QStringLiteral("instantTaskApps")}),
                pick(bundlePool()));
        case 1:
        case 2:
            return PortableSettingsProfile::appRuleItemKey(pick(bundlePool()));
        case 3:
            // What follows the prefix is not a UUID, so code that reads item keys also meets one
            // it cannot turn into a scene.
            return QStringLiteral("scenes:not-a-scene");
        default:
            return PortableSettingsProfile::sceneItemKey(pick(scenePool()));
        }
    }

    void randomisePreferences(PortableSettingsProfile::Preferences& p)
    {
        PortableSettingsProfile::Preferences::forEach([&](const char*, auto member) {
            using T = std::remove_reference_t<decltype(p.*member)>;
            // The branch is chosen by the field's type at compile time. Doubles become 30, 60 or
            // 90; a type not named here falls to the last branch and compiles only if it accepts
            // an AppLanguage.
            if constexpr (std::is_same_v<T, bool>)
                p.*member = coin();
            else if constexpr (std::is_same_v<T, double>)
                p.*member = double(uniform(1, 3)) * 30.0;
            else if constexpr (std::is_same_v<T, DefaultAppPolicy>)
                p.*member = coin() ? DefaultAppPolicy::checkAndQuit : DefaultAppPolicy::keepRunning;
            else
                p.*member = coin() ? AppLanguage::system : AppLanguage::german;
        });
    }

    // Items and revision records are drawn independently, so a tombstone can stand beside an item
    // that is still present. canonical() resolves such cases.
    PortableSettingsProfile profile()
    {
        PortableSettingsProfile p;
        p.updatedAt = Date::fromSecondsSinceReferenceDate(double(uniform(0, 2)) * 100.0);
        p.revision = std::uint64_t(uniform(0, 3));
        p.deviceID = pick(devicePool());
        randomisePreferences(p.preferences);
        p.whitelist = randomList();
        p.blacklist = randomList();
        p.instantTaskApps = randomList();
        // A repeated identifier replaces the earlier rule: com.beta, com.alpha, com.beta leaves
        // two rules. Scenes below are appended instead, so their duplicates stay.
        for (int i = uniform(0, 4); i > 0; --i) {
            const QString id = pick(bundlePool());
            p.appRules.insert_or_assign(id, randomRule(id));
        }
        for (int i = uniform(0, 3); i > 0; --i)
            p.scenes.push_back(randomScene(pick(scenePool())));
        for (int i = uniform(0, 6); i > 0; --i)
            p.fieldRevisions.insert_or_assign(randomFieldKey(), fieldRevision());
        for (int i = uniform(0, 8); i > 0; --i)
            p.itemRevisions.insert_or_assign(randomItemKey(), itemRevision());
        return p;
    }

    // Another installation's view of the same settings: shared history with some edits of its own,
    // so that equal revisions with different values and tombstones meet.
    PortableSettingsProfile variant(const PortableSettingsProfile& base)
    {
        // The profile's own revision and instantTaskApps are not edited below and stay equal to
        // the base's.
        PortableSettingsProfile p = base;
        if (coin())
            p.updatedAt = Date::fromSecondsSinceReferenceDate(double(uniform(0, 2)) * 100.0);
        if (coin(30))
            p.deviceID = pick(devicePool());
        if (coin(40))
            randomisePreferences(p.preferences);
        if (coin(40))
            p.whitelist = randomList();
        if (coin(30))
            p.blacklist = randomList();
        // Drops the first rule in map order and writes no tombstone for it, so a rule can be
        // missing with no record of a deletion.
        if (coin(40) && !p.appRules.empty())
            p.appRules.erase(p.appRules.begin());
        if (coin(40)) {
            const QString id = pick(bundlePool());
            p.appRules.insert_or_assign(id, randomRule(id));
        }
        if (coin(30))
            p.scenes.push_back(randomScene(pick(scenePool())));
        for (auto& [key, revision] : p.itemRevisions)
            if (coin(25))
                revision.isDeleted = !revision.isDeleted; // same writer and counter, other mark
        // Runs after the flips, so a new record keeps the mark it was drawn with, and replaces any
        // record already under its key.
        for (int i = uniform(0, 3); i > 0; --i)
            p.itemRevisions.insert_or_assign(randomItemKey(), itemRevision());
        for (int i = uniform(0, 2); i > 0; --i)
            p.fieldRevisions.insert_or_assign(randomFieldKey(), fieldRevision());
        return p;
    }

    // A profile as a merge leaves it: sorted unique lists, no member, rule or scene under a
    // tombstone, scenes sorted and unique by identifier.
    static PortableSettingsProfile canonical(PortableSettingsProfile p)
    {
        // A key with no record counts as live.
        auto tombstoned = [&](const QString& key) {
            auto it = p.itemRevisions.find(key);
            return it != p.itemRevisions.end() && it->second.isDeleted;
        };
        // Sorting first brings equal members together, which std::unique needs. With a tombstone
        // on com.beta, {com.beta, com.alpha, com.beta} is sorted to {com.alpha, com.beta,
        // com.beta}, cut to {com.alpha, com.beta} and ends as {com.alpha}.
        for (const char* name : {"whitelist", "blacklist", "instantTaskApps"}) {
            auto& list = *p.list(QLatin1String(name));
            std::sort(list.begin(), list.end(), TextLess());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            std::erase_if(list, [&](const QString& m) { return tombstoned(PortableSettingsProfile::listItemKey(QLatin1String(name), m)); });
        }
        std::erase_if(p.appRules, [&](const auto& entry) { return tombstoned(PortableSettingsProfile::appRuleItemKey(entry.first)); });
        std::vector<SceneConfig> scenes;
        // Of scenes sharing an identifier the first in list order is kept, so this has to run
        // before the sort.
        for (const auto& scene : p.scenes)
            if (std::none_of(scenes.begin(), scenes.end(), [&](const SceneConfig& s) { return s.id == scene.id; })
                && !tombstoned(PortableSettingsProfile::sceneItemKey(scene.id)))
                scenes.push_back(scene);
        std::sort(scenes.begin(), scenes.end(),
                  [](const SceneConfig& a, const SceneConfig& b) { return textLess(uuidString(a.id), uuidString(b.id)); });
        p.scenes = scenes;
        return p;
    }

private:
    std::mt19937_64 rng_;
};

} // namespace orvo::test

namespace orvo {
// GoogleTest finds these overloads by argument lookup, so they stand in orvo, the namespace of the
// printed types, and not in orvo::test.
inline void PrintTo(const PortableSettingsProfile& p, std::ostream* os) { *os << p.encoded().toStdString(); }
inline void PrintTo(const PortableSettingsProfile::FieldRevision& r, std::ostream* os)
{
    *os << "{" << r.counter << ", " << r.deviceID.toStdString() << "}";
}
// Prints, for example, {2, DEV-A, deleted}.
inline void PrintTo(const PortableSettingsProfile::ItemRevision& r, std::ostream* os)
{
    *os << "{" << r.counter << ", " << r.deviceID.toStdString() << (r.isDeleted ? ", deleted}" : ", live}");
}
} // namespace orvo
