/*
 * Builds the built-in scene templates and converts scenes between memory and JSON without losing
 * those that this version cannot decode. A stored list goes through decodedCarrying, which tries
 * the strict decoder and falls back to keeping an element's text under its identifier; the encoder
 * later puts that text back in place. normalizedPersistedScenes then ties stored built-in scenes
 * to their templates again, through two lookup tables built from the one template list.
 * contentDigest goes through the same encoder, so a change to the JSON form also changes the
 * digests by which SceneConfigManager recognises edits.
 */
#include "settings/SceneConfig.h"
#include "platform/Json.h"
#include "settings/TimeoutChecks.h"
#include "vocabulary/AppInfo.h"

#include "platform/StringTables.h"

#include <QCryptographicHash>

namespace orvo {

namespace {

// The name serves as the localization key too, which is how a stored scene finds its template
// again even after it was renamed. The number becomes part of the identifier, so renumbering a
// template would cut it off from the scenes already stored under it.
SceneConfig builtIn(int number, const char* name, const char* icon, const char* colorName,
                    std::optional<DefaultAppPolicy> strategyOverride, bool canDelete, bool canCustomize)
{
    // The last group is the template's number in decimal, so the tenth ends in "10", not "0A".
    const QString id = QStringLiteral("D0000000-0000-0000-0000-%1").arg(number, 12, 10, QLatin1Char('0'));
    const QString text = QString::fromUtf8(name);
    return SceneConfig::make(*parseCanonicalUuid(id), text, QString::fromUtf8(icon), QString::fromUtf8(colorName), false,
                             std::nullopt, {}, {}, strategyOverride, text, canDelete, canCustomize);
}

} // namespace

// isCustom comes fifth here but later in the struct, so each value is assigned by field name.
// carriedJson stays empty: a scene made this way is never a carried one.
SceneConfig SceneConfig::make(QUuid id, QString name, QString icon, QString colorName, bool isCustom,
                              std::optional<double> autoQuitThreshold, std::vector<QString> whitelistAdditions,
                              std::vector<QString> blacklistAdditions, std::optional<DefaultAppPolicy> strategyOverride,
                              std::optional<QString> localizationKey, bool canDelete, bool canCustomize)
{
    SceneConfig scene;
    scene.id = id;
    scene.name = std::move(name);
    scene.icon = std::move(icon);
    scene.colorName = std::move(colorName);
    scene.autoQuitThreshold = autoQuitThreshold;
    scene.whitelistAdditions = std::move(whitelistAdditions);
    scene.blacklistAdditions = std::move(blacklistAdditions);
    scene.strategyOverride = strategyOverride;
    scene.isCustom = isCustom;
    scene.localizationKey = std::move(localizationKey);
    scene.canDelete = canDelete;
    scene.canCustomize = canCustomize;
    return scene;
}

const std::vector<SceneConfig>& SceneConfig::templates()
{
    // Built at the first call and kept until the program ends, so references to its entries stay
    // valid for callers.
    static const std::vector<SceneConfig> list{
        builtIn(1, "Do Not Disturb", "moon.fill", "indigo", DefaultAppPolicy::checkAndQuit, false, false),
        builtIn(2, "Personal", "person.fill", "pink", std::nullopt, true, true),
        builtIn(3, "Work", "custom.work.composite", "teal", std::nullopt, true, true),
        builtIn(4, "Driving", "car.fill", "indigo", std::nullopt, true, true),
        builtIn(5, "Reduce Interruptions", "apple.intelligence", "pink", std::nullopt, true, false),
        builtIn(6, "Fitness", "figure.run", "green", std::nullopt, true, true),
        builtIn(7, "Sleep", "bed.double.fill", "indigo", std::nullopt, true, true),
        builtIn(8, "Gaming", "gamecontroller.fill", "blue", std::nullopt, true, true),
        builtIn(9, "Reading", "book.fill", "orange", std::nullopt, true, true),
        builtIn(10, "Mindfulness", "leaf.fill", "mint", std::nullopt, true, true),
    };
    return list;
}

const std::map<QString, SceneConfig>& SceneConfig::templatesByName()
{
    static const std::map<QString, SceneConfig> table = [] {
        std::map<QString, SceneConfig> map;
        for (const auto& t : templates())
            map.emplace(t.name, t);
        return map;
    }();
    return table;
}

const std::map<QString, SceneConfig>& SceneConfig::templatesByLocalizationKey()
{
    // Holds copies of the templates. emplace keeps the first entry of a key, so a second template
    // with the same key would be left out here without notice.
    static const std::map<QString, SceneConfig> table = [] {
        std::map<QString, SceneConfig> map;
        for (const auto& t : templates())
            if (t.localizationKey)
                map.emplace(*t.localizationKey, t);
        return map;
    }();
    return table;
}

std::vector<SceneConfig> SceneConfig::defaultScenes()
{
    std::vector<SceneConfig> out;
    for (const auto& t : templates())
        if (t.localizationKey == QStringLiteral("Do Not Disturb"))
            out.push_back(t);
    return out;
}

// Returns one entry per input entry, in the same order; SceneConfigManager::oneEntryEach pairs the
// two lists by index and depends on it. Two stored scenes of one template come out with the same
// identifier and are not merged here. For example, a non-custom scene named "Work" without a key
// gets the identifier ending in 000000000003 and the key "Work", while its own icon and colour
// stay.
std::vector<SceneConfig> SceneConfig::normalizedPersistedScenes(const std::vector<SceneConfig>& scenes)
{
    std::vector<SceneConfig> out;
    out.reserve(scenes.size());
    for (const auto& scene : scenes) {
        // Custom scenes are left alone even when they share a template's name, or they would take
        // over its identifier.
        if (scene.isCustom || scene.isCarried()) {
            out.push_back(scene);
            continue;
        }
        const SceneConfig* found = nullptr;
        if (scene.localizationKey) {
            const auto& byKey = templatesByLocalizationKey();
            if (auto it = byKey.find(*scene.localizationKey); it != byKey.end())
                found = &it->second;
        }
        // Reached without a key, or with one that no template has. The key goes first because it
        // survives renaming: a scene with the key "Sleep" that is now named "Night" still finds
        // its template.
        if (!found) {
            const auto& byName = templatesByName();
            if (auto it = byName.find(scene.name); it != byName.end())
                found = &it->second;
        }
        SceneConfig normalized = scene;
        if (found) {
            // The user's edits stay; identity and editing permissions always come from the template.
            normalized.id = found->id;
            normalized.localizationKey = found->localizationKey;
            normalized.canDelete = found->canDelete;
            normalized.canCustomize = found->canCustomize;
        }
        out.push_back(std::move(normalized));
    }
    return out;
}

// A carried scene has empty lists here, so the ids inside its JSON text are not looked at.
std::vector<SceneConfig> SceneConfig::withCheckedApplicationIds(std::vector<SceneConfig> scenes)
{
    for (auto& scene : scenes) {
        scene.whitelistAdditions = checkedApplicationIds(std::move(scene.whitelistAdditions), "whitelistAdditions");
        scene.blacklistAdditions = checkedApplicationIds(std::move(scene.blacklistAdditions), "blacklistAdditions");
    }
    return scenes;
}

QString SceneConfig::contentDigest() const
{
    QByteArray text;
    try {
        // Sorted keys give equal content one digest, whatever order the keys were in. A carried
        // scene's text was already written in that form.
        text = carriedJson ? *carriedJson : dumpJsonSortedKeys(encodeJson(*this));
    } catch (const std::exception&) { // EncodingError, DecodingError
        text = carriedJson.value_or(QByteArray());
    }
    // The first 32 hex digits are 16 of the 32 hash bytes. Digests are stored beside the scene
    // revisions, so another length or text form would make unchanged scenes look edited at the
    // next comparison.
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(32));
}

SceneConfig SceneConfig::decodedCarrying(const Json& element)
{
    try {
        return decodeJson<SceneConfig>(element);
    } catch (const DecodingError&) {
        // Each check guards the next: the key is looked up only in an object, and read as text
        // only if it is a string.
        const auto id = element.is_object() && element.contains("id") && element["id"].is_string()
            ? parseCanonicalUuid(QString::fromStdString(element["id"].get<std::string>()))
            : std::nullopt;
        // Without an identifier the scene could not be told apart from others, so the original
        // DecodingError goes on to the caller.
        if (!id)
            throw;
        SceneConfig carried;
        carried.id = *id;
        // In one form on every device, whatever order its writer gave the keys.
        carried.carriedJson = dumpJsonSortedKeys(element);
        return carried;
    }
}

// One element without a readable identifier makes the whole list throw. A caller that wants to
// keep the rest decodes element by element, as readScenes does.
std::vector<SceneConfig> SceneConfig::decodedListCarrying(const Json& list)
{
    if (!list.is_array())
        throw DecodingError("the scenes are not a list");
    std::vector<SceneConfig> out;
    out.reserve(list.size());
    for (const auto& element : list)
        out.push_back(decodedCarrying(element));
    return out;
}

QString SceneConfig::displayName() const
{
    // The key wins over the stored name, so a renamed scene that still has its key is shown under
    // the key's text.
    if (localizationKey)
        return localizedString(*localizationKey);
    return name;
}

namespace {
// A scene is kept and travels, while a key made for a process names whatever holds that pid later,
// here or on another device: such a key never enters a scene.
std::vector<QString> withoutProcesses(std::vector<QString> ids)
{
    std::erase_if(ids, [](const QString& id) { return AppInfo::pidOfUnknownApplicationKey(id).has_value(); });
    return ids;
}
} // namespace

SceneConfig JsonCoder<SceneConfig>::decode(const Json& v)
{
    SceneConfig scene;
    scene.id = decodeRequired<QUuid>(v, "id");
    scene.name = decodeRequired<QString>(v, "name");
    scene.icon = decodeRequired<QString>(v, "icon");
    scene.colorName = decodeRequired<QString>(v, "colorName");
    // Needs scene.name, so the name has to be decoded before this line.
    scene.autoQuitThreshold = checkedOptionalTimeout(decodeIfPresent<double>(v, "autoQuitThreshold"), "autoQuitThreshold", scene.name);
    scene.whitelistAdditions = withoutProcesses(decodeRequired<std::vector<QString>>(v, "whitelistAdditions"));
    scene.blacklistAdditions = withoutProcesses(decodeRequired<std::vector<QString>>(v, "blacklistAdditions"));
    scene.strategyOverride = decodeIfPresent<DefaultAppPolicy>(v, "strategyOverride");
    scene.isCustom = decodeRequired<bool>(v, "isCustom");
    scene.localizationKey = decodeIfPresent<QString>(v, "localizationKey");
    scene.canDelete = decodeRequired<bool>(v, "canDelete");
    scene.canCustomize = decodeRequired<bool>(v, "canCustomize");
    return scene;
}

Json JsonCoder<SceneConfig>::encode(const SceneConfig& v)
{
    // Parsed back so that the scene is written as a JSON object within the list, not as a string.
    // The fields below hold only defaults for such a scene and would overwrite what it came with.
    if (v.carriedJson)
        return parseJson(*v.carriedJson);
    Json out = Json::object();
    out["id"] = encodeJson(v.id);
    out["name"] = encodeJson(v.name);
    out["icon"] = encodeJson(v.icon);
    out["colorName"] = encodeJson(v.colorName);
    // An unset optional leaves its key out, and decode reads the missing key back as unset.
    encodeIfPresent(out, "autoQuitThreshold", v.autoQuitThreshold);
    out["whitelistAdditions"] = encodeJson(v.whitelistAdditions);
    out["blacklistAdditions"] = encodeJson(v.blacklistAdditions);
    encodeIfPresent(out, "strategyOverride", v.strategyOverride);
    out["isCustom"] = v.isCustom;
    encodeIfPresent(out, "localizationKey", v.localizationKey);
    out["canDelete"] = v.canDelete;
    out["canCustomize"] = v.canCustomize;
    return out;
}

} // namespace orvo
