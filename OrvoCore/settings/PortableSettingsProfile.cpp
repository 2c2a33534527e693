/*
 * Turns a profile into JSON and back, captures one from the live settings, and defines how
 * revisions are ordered and content is compared. One encoder serves both the stored form and the
 * content snapshot, which differ only in their bookkeeping fields, so a field added to the profile
 * has to be placed on the right side of that split. Decoding runs in two stages, bytes to JSON and
 * JSON to profile, and decoded() turns a DecodingError from either into an absent result.
 * capture() copies from the settings and filters only the copies.
 */
#include "settings/PortableSettingsProfile.h"

#include "platform/Json.h"
#include "settings/PortablePreferenceFields.h"
#include "settings/TextOrder.h"
#include "settings/UserSettings.h"
#include "vocabulary/AppInfo.h"

#include <exception>

namespace orvo {

// The device identifier only breaks ties between equal counters, so two devices that stamped the
// same counter still agree on which of them wins.
std::strong_ordering PortableSettingsProfile::FieldRevision::operator<=>(const FieldRevision& other) const
{
    if (counter != other.counter)
        return counter <=> other.counter;
    return compareText(deviceID, other.deviceID) <=> 0;
}

// Weak because isDeleted takes no part: a tombstone and a live revision with the same counter and
// device are equivalent here, yet unequal under ==. Code that finds neither one greater must not
// conclude that they are the same.
std::weak_ordering PortableSettingsProfile::ItemRevision::operator<=>(const ItemRevision& other) const
{
    if (counter != other.counter)
        return counter <=> other.counter;
    return compareText(deviceID, other.deviceID) <=> 0;
}

// The separator tells the two kinds of key apart: a dot for a scene's field revision, a colon for
// its item revision.
QString PortableSettingsProfile::sceneFieldKey(const QUuid& id) { return QStringLiteral("scenes.") + uuidString(id); }
QString PortableSettingsProfile::sceneItemKey(const QUuid& id) { return QStringLiteral("scenes:") + uuidString(id); }

// The pointer leads into this profile, so it lasts no longer than the profile does. Any name but
// the three constants gives null.
const std::vector<QString>* PortableSettingsProfile::list(const QString& listName) const
{
    if (listName == QLatin1String(kWhitelist))
        return &whitelist;
    if (listName == QLatin1String(kBlacklist))
        return &blacklist;
    if (listName == QLatin1String(kInstantTaskApps))
        return &instantTaskApps;
    return nullptr;
}

std::vector<QString>* PortableSettingsProfile::list(const QString& listName)
{
    // Casting const away is allowed because this overload runs on a non-const profile; the lookup
    // itself stays in one place.
    return const_cast<std::vector<QString>*>(std::as_const(*this).list(listName));
}

// ---- JSON ----

PortableSettingsProfile::FieldRevision JsonCoder<PortableSettingsProfile::FieldRevision>::decode(const Json& v)
{
    return {decodeRequired<std::uint64_t>(v, "counter"), decodeRequired<QString>(v, "deviceID")};
}

Json JsonCoder<PortableSettingsProfile::FieldRevision>::encode(const PortableSettingsProfile::FieldRevision& v)
{
    Json out = Json::object();
    out["counter"] = v.counter;
    out["deviceID"] = encodeJson(v.deviceID);
    return out;
}

PortableSettingsProfile::ItemRevision JsonCoder<PortableSettingsProfile::ItemRevision>::decode(const Json& v)
{
    // Unlike the bookkeeping maps as a whole, an entry's parts have no fallback, isDeleted
    // included.
    return {decodeRequired<std::uint64_t>(v, "counter"), decodeRequired<QString>(v, "deviceID"), decodeRequired<bool>(v, "isDeleted")};
}

Json JsonCoder<PortableSettingsProfile::ItemRevision>::encode(const PortableSettingsProfile::ItemRevision& v)
{
    Json out = Json::object();
    out["counter"] = v.counter;
    out["deviceID"] = encodeJson(v.deviceID);
    out["isDeleted"] = v.isDeleted;
    return out;
}

PortableSettingsProfile::Preferences JsonCoder<PortableSettingsProfile::Preferences>::decode(const Json& v)
{
    using P = PortableSettingsProfile::Preferences;
    P out;
    // Driven by the settings table, so a preference declared portable there is read and written
    // without a change here. It is then also required, not defaulted, when a profile is read.
    P::forEach([&](const char* name, auto member) {
        using T = std::remove_reference_t<decltype(out.*member)>;
        out.*member = decodeRequired<T>(v, name);
    });
    return out;
}

Json JsonCoder<PortableSettingsProfile::Preferences>::encode(const PortableSettingsProfile::Preferences& v)
{
    Json out = Json::object();
    PortableSettingsProfile::Preferences::forEach([&](const char* name, auto member) { out[name] = encodeJson(v.*member); });
    return out;
}

namespace {

// The profile's JSON; with neutralBookkeeping the bookkeeping fields hold their neutral values,
// which is the form the content snapshot is made of.
Json encodeProfile(const PortableSettingsProfile& p, bool neutralBookkeeping)
{
    Json out = Json::object();
    out["schemaVersion"] = p.schemaVersion;
    // The bookkeeping keys stay in the snapshot with fixed values, so two profiles that differ
    // only in who wrote them, and when, yield the same bytes.
    if (neutralBookkeeping) {
        out["updatedAt"] = encodeJson(Date::distantPast());
        out["revision"] = std::uint64_t(0);
        out["deviceID"] = "";
        out["fieldRevisions"] = Json::object();
        out["itemRevisions"] = Json::object();
    } else {
        out["updatedAt"] = encodeJson(p.updatedAt);
        out["revision"] = p.revision;
        out["deviceID"] = encodeJson(p.deviceID);
        out["fieldRevisions"] = encodeJson(p.fieldRevisions);
        out["itemRevisions"] = encodeJson(p.itemRevisions);
    }
    // From here on both forms are alike: this is the content, together with the schema version
    // above.
    out["preferences"] = encodeJson(p.preferences);
    out["whitelist"] = encodeJson(p.whitelist);
    out["blacklist"] = encodeJson(p.blacklist);
    out["instantTaskApps"] = encodeJson(p.instantTaskApps);
    out["appRules"] = encodeJson(p.appRules);
    out["scenes"] = encodeJson(p.scenes);
    return out;
}

} // namespace

PortableSettingsProfile JsonCoder<PortableSettingsProfile>::decode(const Json& v)
{
    PortableSettingsProfile p;
    // Read but not judged: a version other than the current one is decoded all the same, and
    // isSupported() tells the caller.
    p.schemaVersion = decodeRequired<std::int64_t>(v, "schemaVersion");
    p.updatedAt = decodeRequired<Date>(v, "updatedAt");
    // The revision, the device and both revision maps may be missing, which leaves a profile whose
    // revision 0 is below any stamp wallStamp() makes. updatedAt has no such fallback.
    p.revision = decodeIfPresent<std::uint64_t>(v, "revision").value_or(0);
    p.deviceID = decodeIfPresent<QString>(v, "deviceID").value_or(QString());
    p.fieldRevisions = decodeIfPresent<std::map<QString, PortableSettingsProfile::FieldRevision>>(v, "fieldRevisions").value_or(
        std::map<QString, PortableSettingsProfile::FieldRevision>{});
    p.itemRevisions = decodeIfPresent<std::map<QString, PortableSettingsProfile::ItemRevision>>(v, "itemRevisions").value_or(
        std::map<QString, PortableSettingsProfile::ItemRevision>{});
    p.preferences = decodeRequired<PortableSettingsProfile::Preferences>(v, "preferences");
    p.whitelist = checkedApplicationIds(decodeRequired<std::vector<QString>>(v, "whitelist"), "whitelist");
    p.blacklist = checkedApplicationIds(decodeRequired<std::vector<QString>>(v, "blacklist"), "blacklist");
    p.instantTaskApps = checkedApplicationIds(decodeRequired<std::vector<QString>>(v, "instantTaskApps"), "instantTaskApps");
    p.appRules = checkedRules(decodeRequired<std::map<QString, AppConfig>>(v, "appRules"));
    // Looked up by hand because the scenes go through their own list decoder rather than
    // decodeRequired().
    const auto scenes = v.find("scenes");
    if (scenes == v.end())
        throw DecodingError("missing value for key scenes");
    // A scene of a newer version travels on as it came; only a profile without readable scenes fails.
    try {
        p.scenes = SceneConfig::withCheckedApplicationIds(SceneConfig::decodedListCarrying(*scenes));
    } catch (const DecodingError& e) {
        // Names the key in the message, since the error came from inside the scene list: "bad id"
        // would read "scenes: bad id".
        throw DecodingError(std::string("scenes: ") + e.what());
    }
    return p;
}

Json JsonCoder<PortableSettingsProfile>::encode(const PortableSettingsProfile& v) { return encodeProfile(v, false); }

QByteArray PortableSettingsProfile::encoded() const
{
    try {
        // The sorted keys make the bytes independent of the order in which encodeProfile() fills
        // the object.
        return dumpJsonSortedKeys(encodeProfile(*this, false));
    } catch (const EncodingError&) {
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions are converted, so callers need to handle only EncodingError.
        throw EncodingError(e.what());
    }
}

std::optional<PortableSettingsProfile> PortableSettingsProfile::decoded(const QByteArray& data)
{
    // Text that is no UTF-8 (a lone surrogate among it) costs only the values that hold it.
    std::optional<Json> parsed;
    try {
        // Parsing is kept apart from decoding: damaged text is mended here, while missing or wrong
        // values fail in the step below.
        parsed = parseJsonMendingText(data);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    try {
        return decodeJson<PortableSettingsProfile>(*parsed);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// ---- content ----

std::optional<QByteArray> PortableSettingsProfile::contentSnapshotData() const
{
    try {
        // Failure gives no snapshot instead of an exception, unlike encoded().
        return dumpJsonSortedKeys(encodeProfile(*this, true));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString PortableSettingsProfile::contentSnapshotString() const
{
    const auto data = contentSnapshotData();
    return data ? QString::fromUtf8(*data) : QString();
}

bool PortableSettingsProfile::isContentEqual(const PortableSettingsProfile& other) const
{
    // Compares the fields the snapshot keeps and skips the bookkeeping. List order counts: [a, b]
    // and [b, a] are different content, although recordListItemRevisions() stamps nothing for such
    // a change.
    return schemaVersion == other.schemaVersion && preferences == other.preferences && whitelist == other.whitelist
        && blacklist == other.blacklist && instantTaskApps == other.instantTaskApps && appRules == other.appRules
        && scenes == other.scenes;
}

// ---- capture ----

bool PortableSettingsProfile::namesAProcess(const QString& key) { return AppInfo::pidOfUnknownApplicationKey(key).has_value(); }

PortableSettingsProfile PortableSettingsProfile::capture(const UserSettings& settings, const std::vector<SceneConfig>& scenes, Date updatedAt)
{
    PortableSettingsProfile profile;
    profile.schemaVersion = currentSchemaVersion;
    profile.updatedAt = updatedAt;
    // Each pair of member pointers links a preference of the profile to its setting, so the values
    // are copied without naming them one by one.
    forEachPortablePreference([&](auto preference, auto field) { profile.preferences.*preference = (settings.*field).get(); });
    // An entry under an application's pid names a process of this device, not a program: it never
    // travels, and neither does its revision.
    forEachPortableList([&](auto list, auto field) {
        // The list is copied first and filtered afterwards, so the settings keep their process
        // entries.
        profile.*list = (settings.*field).get();
        std::erase_if(profile.*list, namesAProcess);
    });
    profile.appRules = settings.appConfigs.get();
    std::erase_if(profile.appRules, [](const auto& rule) { return namesAProcess(rule.first); });
    profile.scenes = scenes;
    // Taken over as recorded; capturing issues no new stamp.
    profile.revision = settings.portableProfileRevision;
    profile.deviceID = settings.portableProfileDeviceID;
    const auto ofAProcess = [](const auto& revision) {
        const QString& key = revision.first;
        // Rule field keys split at the first dot, all others at the first colon, and the rest of
        // the key is the identifier, further dots included: "appRules.org.example" gives
        // "org.example". A key such as "preferences.x" has no colon, so it names no member and
        // stays.
        const auto member = key.indexOf(QLatin1Char(key.startsWith(QLatin1String("appRules.")) ? '.' : ':'));
        return member >= 0 && namesAProcess(key.mid(member + 1));
    };
    profile.fieldRevisions = settings.portableProfileFieldRevisions;
    // Filtered with the same test as the lists and rules, so that no revision is left for an entry
    // dropped above.
    std::erase_if(profile.fieldRevisions, ofAProcess);
    profile.itemRevisions = settings.portableProfileItemRevisions;
    std::erase_if(profile.itemRevisions, ofAProcess);
    return profile;
}

} // namespace orvo
