// Change detection and the deterministic merge of portable profiles.
//
// The merge must give the same result on every installation, whichever side is local: where two
// revisions are indistinguishable the decision goes to the tie breaker (dates, then content), never
// to "this side", and a tombstone beats a live revision of the same writer and counter.
#include "platform/Json.h"
#include "settings/PortableSettingsProfile.h"

#include "settings/TextOrder.h"

#include <string_view>
#include <utility>

namespace orvo {

namespace {

using FieldRevision = PortableSettingsProfile::FieldRevision;
using ItemRevision = PortableSettingsProfile::ItemRevision;

// The pointer leads into the map itself, so it holds only as long as that entry does; nullptr
// means the key is absent.
template <typename Map>
const typename Map::mapped_type* find(const Map& map, const QString& key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// lower_bound() finds the first key not below the prefix, so looking at that single key settles
// the question. An empty map or a prefix past the last key gives end() and so false.
bool hasKeyWithPrefix(const std::map<QString, ItemRevision>& revisions, const QString& prefix)
{
    // Keys sharing a prefix are contiguous in any lexicographic order.
    auto it = revisions.lower_bound(prefix);
    return it != revisions.end() && it->first.startsWith(prefix);
}

// Calls add(rest) for every key that starts with the prefix, with the prefix removed.
template <typename Add>
void forEachKeyWithPrefix(const std::map<QString, ItemRevision>& revisions, const QString& prefix, Add&& add)
{
    // The walk can stop at the first key without the prefix. For the prefix "appRules:" the key
    // "appRules:x" passes on "x".
    for (auto it = revisions.lower_bound(prefix); it != revisions.end() && it->first.startsWith(prefix); ++it)
        add(it->first.mid(prefix.size()));
}

// Seen from the profile whose method runs: mine is that profile and theirs is the one passed in,
// so the two swap when the other installation does the merge.
enum class Side { mine, theirs };

// The winner of two revisions of one item that both sides have; nullopt when they cannot be told
// apart (same counter, writer and deletion mark).
std::optional<Side> itemRevisionWinner(const ItemRevision& a, const ItemRevision& b)
{
    // The counter outranks everything else: a live revision with counter 5 beats a tombstone with
    // counter 4, which is how a deleted item can come back.
    if (a.counter != b.counter)
        return a.counter > b.counter ? Side::mine : Side::theirs;
    // Which writer sorts higher means nothing in itself, but the order is the same on both
    // installations, so they choose the same winner.
    const int c = compareText(a.deviceID, b.deviceID);
    if (c != 0)
        return c > 0 ? Side::mine : Side::theirs;
    if (a.isDeleted != b.isDeleted)
        return a.isDeleted ? Side::mine : Side::theirs;
    return std::nullopt;
}

// Tells whether a list member survives, from its revision and its presence on each side. The
// winning side must both hold the member and not mark it deleted. For example, a tombstone with
// counter 5 in a beats a live revision with counter 4 in b, so the member goes although b still
// lists it.
bool keepItem(const ItemRevision* a, const ItemRevision* b, bool inA, bool inB)
{
    // With no revision to show a deletion, absence from one side is not taken as a removal, so the
    // member stays if either side has it.
    if (!a && !b)
        return inA || inB;
    if (!b)
        return inA && !a->isDeleted;
    if (!a)
        return inB && !b->isDeleted;
    const auto winner = itemRevisionWinner(*a, *b);
    // No winner means that the deletion marks are equal too, so reading a's mark answers for both.
    if (!winner)
        return (inA || inB) && !a->isDeleted;
    return *winner == Side::mine ? (inA && !a->isDeleted) : (inB && !b->isDeleted);
}

struct ItemDecision {
    Side side;
    const ItemRevision* revision; // the winner's, when it has one
};

// Picks the side that supplies an item. A side with an item revision beats one without, two
// revisions are compared, and only when neither has one does the decision fall back to the field
// key and the whole-profile rules in winsField(). The revision returned is null only in that last
// case, so callers must test it before reading the deletion mark.
ItemDecision decideItem(const PortableSettingsProfile& mine, const PortableSettingsProfile& theirs, const QString& itemKey,
                        const QString& fallbackFieldKey, bool tieBreaker)
{
    const ItemRevision* a = find(mine.itemRevisions, itemKey);
    const ItemRevision* b = find(theirs.itemRevisions, itemKey);
    Side side;
    if (a && b)
        side = itemRevisionWinner(*a, *b).value_or(tieBreaker ? Side::mine : Side::theirs);
    else if (a)
        side = Side::mine;
    else if (b)
        side = Side::theirs;
    else
        side = mine.winsField(fallbackFieldKey, theirs, tieBreaker) ? Side::mine : Side::theirs;
    return {side, side == Side::mine ? a : b};
}

const SceneConfig* firstScene(const std::vector<SceneConfig>& scenes, const QUuid& id)
{
    for (const auto& scene : scenes)
        if (scene.id == id)
            return &scene;
    return nullptr;
}

// First scene of each identifier, keyed by the identifier's text.
std::map<QString, const SceneConfig*> scenesByKey(const std::vector<SceneConfig>& scenes)
{
    std::map<QString, const SceneConfig*> out;
    // emplace() leaves an existing entry alone, so the first of several scenes with one identifier
    // counts, as in firstScene(). The stored pointers lead into the given vector, which must
    // outlive the map unchanged.
    for (const auto& scene : scenes)
        out.emplace(uuidString(scene.id), &scene);
    return out;
}

// A profile that yields no snapshot counts as empty bytes. Equal snapshots answer true in both
// directions, so each side then prefers its own copy.
bool snapshotAtLeast(const PortableSettingsProfile& a, const PortableSettingsProfile& b)
{
    const QByteArray x = a.contentSnapshotData().value_or(QByteArray());
    const QByteArray y = b.contentSnapshotData().value_or(QByteArray());
    // Byte order of UTF-8 is the order of the text's scalar values.
    return std::string_view(x.constData(), std::size_t(x.size())) >= std::string_view(y.constData(), std::size_t(y.size()));
}

// Walks both maps in step in key order: a key on one side is copied, a key on both goes through
// pick. Keys a, b and b, c give a, b, c with one call of pick, for b. For the same result on both
// installations, pick must not depend on the order of its arguments.
template <typename Revision, typename Pick>
std::map<QString, Revision> unionOfRevisions(const std::map<QString, Revision>& mine, const std::map<QString, Revision>& theirs, Pick pick)
{
    std::map<QString, Revision> out;
    auto a = mine.begin();
    auto b = theirs.begin();
    while (a != mine.end() || b != theirs.end()) {
        if (b == theirs.end() || (a != mine.end() && a->first < b->first)) {
            out.emplace_hint(out.end(), *a++);
        } else if (a == mine.end() || b->first < a->first) {
            out.emplace_hint(out.end(), *b++);
        } else {
            out.emplace_hint(out.end(), a->first, pick(a->second, b->second));
            ++a;
            ++b;
        }
    }
    return out;
}

} // namespace

// ---- change detection ----

std::set<QString> PortableSettingsProfile::changedFieldKeys(const PortableSettingsProfile& previous, bool includeScenes) const
{
    std::set<QString> keys;
    Preferences::forEach([&](const char* name, auto member) {
        if (!(preferences.*member == previous.preferences.*member))
            keys.insert(preferenceKey(name));
    });
    for (const char* name : {kWhitelist, kBlacklist, kInstantTaskApps}) {
        const QString listName = QLatin1String(name);
        // Order counts here: the same members in another sequence are a change.
        if (*list(listName) != *previous.list(listName))
            keys.insert(listName);
    }
    // Both maps are sorted, so one walk in step finds rules that were added, removed or altered.
    // Only the side with the smaller key moves on, or a rule missing from the other side would
    // throw the pairing off.
    auto a = appRules.begin();
    auto b = previous.appRules.begin();
    while (a != appRules.end() || b != previous.appRules.end()) {
        if (b == previous.appRules.end() || (a != appRules.end() && a->first < b->first)) {
            keys.insert(appRuleFieldKey(a->first));
            ++a;
        } else if (a == appRules.end() || b->first < a->first) {
            keys.insert(appRuleFieldKey(b->first));
            ++b;
        } else {
            if (!(a->second == b->second))
                keys.insert(appRuleFieldKey(a->first));
            ++a;
            ++b;
        }
    }
    if (includeScenes) {
        const auto mine = scenesByKey(scenes);
        const auto theirs = scenesByKey(previous.scenes);
        // The first pass finds new and altered scenes, the second those that are gone. Comparing
        // by identifier means that a mere change in the order of scenes is not reported.
        for (const auto& [key, scene] : mine) {
            auto other = theirs.find(key);
            if (other == theirs.end() || !(*other->second == *scene))
                keys.insert(QStringLiteral("scenes.") + key);
        }
        for (const auto& [key, scene] : theirs)
            if (!mine.contains(key))
                keys.insert(QStringLiteral("scenes.") + key);
    }
    return keys;
}

// Reports only keys stamped on both sides with unequal revisions; a key known to one side is no
// conflict. Item keys are turned into the dotted form, so "scenes:x" is reported as "scenes.x".
std::set<QString> PortableSettingsProfile::conflictingFieldKeys(const PortableSettingsProfile& other) const
{
    std::set<QString> keys;
    for (const auto& [key, revision] : fieldRevisions)
        if (const FieldRevision* theirs = find(other.fieldRevisions, key); theirs && !(*theirs == revision))
            keys.insert(key);
    for (const auto& [key, revision] : itemRevisions)
        if (const ItemRevision* theirs = find(other.itemRevisions, key); theirs && !(*theirs == revision))
            keys.insert(QString(key).replace(QLatin1Char(':'), QLatin1Char('.')));
    return keys;
}

// ---- merge ----

bool PortableSettingsProfile::tieBreaker(const PortableSettingsProfile& other) const
{
    // The later date wins; content is compared only when the dates are equal.
    if (updatedAt != other.updatedAt)
        return updatedAt > other.updatedAt;
    return snapshotAtLeast(*this, other);
}

// Compares from the most specific evidence to the least: the field's own revisions, then the
// profile's revision, then the device, then the tie breaker. The caller computes the tie breaker
// once and passes it in.
bool PortableSettingsProfile::winsField(const QString& fieldKey, const PortableSettingsProfile& other, bool tieBreaker) const
{
    const FieldRevision* a = find(fieldRevisions, fieldKey);
    const FieldRevision* b = find(other.fieldRevisions, fieldKey);
    if (a && b) {
        if (a->counter != b->counter)
            return a->counter > b->counter;
        const int c = compareText(a->deviceID, b->deviceID);
        return c == 0 ? tieBreaker : c > 0;
    }
    // A stamped field beats an unstamped one, whatever the revisions of the two profiles are.
    if (a)
        return true;
    if (b)
        return false;
    // Profile revisions count once either is nonzero: 3 against 0 wins outright, and 3 against 3
    // goes on to the devices. When both are 0, the devices decide only if both are named.
    if (revision != 0 || other.revision != 0) {
        if (revision != other.revision)
            return revision > other.revision;
    } else if (deviceID.isEmpty() || other.deviceID.isEmpty()) {
        return tieBreaker;
    }
    const int c = compareText(deviceID, other.deviceID);
    return c == 0 ? tieBreaker : c > 0;
}

// Answers for one member from item revisions and presence alone. It does not make the choice
// between whole lists that mergedList() makes when no item of the list has a revision.
bool PortableSettingsProfile::keepsListItem(const QString& member, const QString& listName, const PortableSettingsProfile& other) const
{
    const QString key = listItemKey(listName, member);
    const auto* mine = list(listName);
    const auto* theirs = other.list(listName);
    const bool inA = mine && std::find(mine->begin(), mine->end(), member) != mine->end();
    const bool inB = theirs && std::find(theirs->begin(), theirs->end(), member) != theirs->end();
    return keepItem(find(itemRevisions, key), find(other.itemRevisions, key), inA, inB);
}

std::vector<QString> PortableSettingsProfile::mergedList(const QString& listName, const PortableSettingsProfile& other, bool tieBreaker) const
{
    static const std::vector<QString> none;
    const auto* mineList = list(listName);
    const auto* theirList = other.list(listName);
    const auto& mine = mineList ? *mineList : none;
    const auto& theirs = theirList ? *theirList : none;
    const QString prefix = listName + QLatin1Char(':');

    // Without item revisions there is nothing to merge member by member, so two differing lists
    // are not mixed: one of them is taken whole, with its order.
    if (!hasKeyWithPrefix(itemRevisions, prefix) && !hasKeyWithPrefix(other.itemRevisions, prefix) && mine != theirs) {
        // One stamp on two orders of the same members (an older file put back kept the stamp):
        // every device picks the same one by the lists alone, or each would keep writing its own.
        const FieldRevision* a = find(fieldRevisions, listName);
        const FieldRevision* b = find(other.fieldRevisions, listName);
        // The list that sorts higher wins. If a sorts before b, then [a, b] against [b, a] gives
        // [b, a] whichever side is local.
        if (a && b && *a == *b && std::is_permutation(mine.begin(), mine.end(), theirs.begin(), theirs.end()))
            return std::lexicographical_compare(theirs.begin(), theirs.end(), mine.begin(), mine.end(), TextLess()) ? mine : theirs;
        return winsField(listName, other, tieBreaker) ? mine : theirs;
    }

    const std::set<QString> inMine(mine.begin(), mine.end());
    const std::set<QString> inTheirs(theirs.begin(), theirs.end());
    // From here on the result follows TextLess and holds each member once, whatever order the two
    // lists had, so both installations produce the same sequence.
    std::set<QString, TextLess> candidates(mine.begin(), mine.end());
    candidates.insert(theirs.begin(), theirs.end());
    forEachKeyWithPrefix(itemRevisions, prefix, [&](QString rest) { candidates.insert(std::move(rest)); });
    forEachKeyWithPrefix(other.itemRevisions, prefix, [&](QString rest) { candidates.insert(std::move(rest)); });

    std::vector<QString> result;
    for (const auto& member : candidates) {
        const QString key = prefix + member;
        // A name known only from a revision key is in neither list, so it is examined but not
        // kept.
        if (keepItem(find(itemRevisions, key), find(other.itemRevisions, key), inMine.contains(member), inTheirs.contains(member)))
            result.push_back(member);
    }
    return result;
}

std::optional<SceneConfig> PortableSettingsProfile::mergedScene(const QUuid& id, const PortableSettingsProfile& other, bool tieBreaker) const
{
    const ItemDecision decision = decideItem(*this, other, sceneItemKey(id), sceneFieldKey(id), tieBreaker);
    if (decision.revision && decision.revision->isDeleted)
        return std::nullopt;
    // The winning side alone is searched. If it lacks the scene the result is empty, even when the
    // other side still has it.
    const SceneConfig* scene = firstScene(decision.side == Side::mine ? scenes : other.scenes, id);
    return scene ? std::optional<SceneConfig>(*scene) : std::nullopt;
}

// Builds a new profile and leaves both inputs untouched. Preferences are chosen one by one, rules
// and scenes item by item, lists through mergedList(), and the revisions of both sides are then
// united.
PortableSettingsProfile PortableSettingsProfile::merged(const PortableSettingsProfile& other) const
{
    if (!isSupported())
        return other;
    if (!other.isSupported())
        return *this;

    // Computed once from the two whole profiles, so every tie below falls to the same side.
    const bool tie = tieBreaker(other);
    PortableSettingsProfile result;
    result.schemaVersion = currentSchemaVersion;

    Preferences::forEach([&](const char* name, auto member) {
        result.preferences.*member = winsField(preferenceKey(name), other, tie) ? preferences.*member : other.preferences.*member;
    });

    {
        const QString prefix = QStringLiteral("appRules:");
        std::set<QString> candidates;
        for (const auto& [id, rule] : appRules)
            candidates.insert(id);
        for (const auto& [id, rule] : other.appRules)
            candidates.insert(id);
        forEachKeyWithPrefix(itemRevisions, prefix, [&](QString rest) { candidates.insert(std::move(rest)); });
        forEachKeyWithPrefix(other.itemRevisions, prefix, [&](QString rest) { candidates.insert(std::move(rest)); });
        for (const auto& id : candidates) {
            const ItemDecision decision = decideItem(*this, other, appRuleItemKey(id), appRuleFieldKey(id), tie);
            if (decision.revision && decision.revision->isDeleted)
                continue;
            const auto& rules = decision.side == Side::mine ? appRules : other.appRules;
            // A rule missing from the winning side is left out. The set yields identifiers in
            // ascending order, which is why the end serves as insertion hint.
            if (auto it = rules.find(id); it != rules.end())
                result.appRules.emplace_hint(result.appRules.end(), id, it->second);
        }
    }

    {
        const auto mine = scenesByKey(scenes);
        const auto theirs = scenesByKey(other.scenes);
        // Sorting by identifier text gives the merged scenes one order on both installations,
        // independent of the order in either profile.
        std::map<QString, QUuid, TextLess> candidates;
        for (const auto& scene : scenes)
            candidates.emplace(uuidString(scene.id), scene.id);
        for (const auto& scene : other.scenes)
            candidates.emplace(uuidString(scene.id), scene.id);
        const QString prefix = QStringLiteral("scenes:");
        auto addKey = [&](const QString& rest) {
            // Text after the prefix that is not a canonical UUID is skipped, since it could name
            // no scene.
            if (auto id = parseCanonicalUuid(rest))
                candidates.emplace(uuidString(*id), *id);
        };
        forEachKeyWithPrefix(itemRevisions, prefix, addKey);
        forEachKeyWithPrefix(other.itemRevisions, prefix, addKey);
        for (const auto& [key, id] : candidates) {
            const ItemDecision decision = decideItem(*this, other, prefix + key, QStringLiteral("scenes.") + key, tie);
            if (decision.revision && decision.revision->isDeleted)
                continue;
            const auto& source = decision.side == Side::mine ? mine : theirs;
            if (auto it = source.find(key); it != source.end())
                result.scenes.push_back(*it->second);
        }
    }

    result.updatedAt = std::max(updatedAt, other.updatedAt);
    result.whitelist = mergedList(QLatin1String(kWhitelist), other, tie);
    result.blacklist = mergedList(QLatin1String(kBlacklist), other, tie);
    result.instantTaskApps = mergedList(QLatin1String(kInstantTaskApps), other, tie);
    result.revision = std::max(revision, other.revision);
    // Takes the identifier that sorts higher, not the device doing the merge, so the result is the
    // same from either side.
    result.deviceID = compareText(deviceID, other.deviceID) >= 0 ? deviceID : other.deviceID;
    // Revisions are kept for deleted items too. A tombstone with counter 4 stays in the result
    // and, in a later merge, still beats an older profile that has the item live with counter 3.
    result.fieldRevisions = unionOfRevisions(fieldRevisions, other.fieldRevisions,
                                             [](const FieldRevision& a, const FieldRevision& b) { return b > a ? b : a; });
    result.itemRevisions = unionOfRevisions(itemRevisions, other.itemRevisions, [](const ItemRevision& a, const ItemRevision& b) {
        if (a < b)
            return b;
        if (b < a)
            return a;
        // Same writer and counter: the tombstone stands, on both sides.
        return b.isDeleted ? b : a;
    });
    return result;
}

} // namespace orvo
