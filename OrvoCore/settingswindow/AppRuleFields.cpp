/*
 * Builds the table through which QML reads and writes an application rule, and beside it the
 * editor's option lists, the rule presets and the switching of whole capabilities. An entry's read
 * turns a member of AppConfig into a QVariant; its write checks the type, brings numbers into
 * range and returns true only if the rule changed. The fixed fields and those derived from
 * kAppGuards are joined once into a list that stays unchanged. The functions work on the AppConfig
 * handed to them and store nothing themselves.
 */
#include "settingswindow/AppRuleFields.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvo {

namespace {

// Takes only a genuine boolean. QVariant::toBool() would also convert numbers and text, so the
// type is checked first and 1 or "true" is refused.
std::optional<bool> ruleBool(const QVariant& value)
{
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

// A number from QML; text is not a number here, and neither is infinity or NaN.
std::optional<double> ruleNumber(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// QML's undefined arrives as an invalid variant and its null as a null one; the optional fields
// take both as a wish to clear the value.
bool ruleIsNull(const QVariant& value) { return !value.isValid() || value.isNull(); }

template <class T>
QVariant ruleOptional(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant::fromValue(nullptr);
}

// Writes only a differing value and reports whether it did, which is what the fields' write
// functions return. T is deduced from both arguments, so a caller must pass exactly the field's
// type; a bare number would not compile for an optional member.
template <class T>
bool ruleAssign(T& field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

AppRuleField ruleFlag(const char* key, bool AppConfig::*member)
{
    return {QString::fromLatin1(key), [member](const AppConfig& c) { return QVariant(c.*member); },
            [member](AppConfig& c, const QVariant& v) {
                const auto on = ruleBool(v);
                return on && ruleAssign(c.*member, *on);
            }};
}

// A rule timeout from the slider: null clears it, other numbers are clamped into the slider's
// range and stored as whole minutes.
AppRuleField ruleMinutes(const char* key, std::optional<double> AppConfig::*member)
{
    return {QString::fromLatin1(key), [member](const AppConfig& c) { return ruleOptional(c.*member); },
            [member](AppConfig& c, const QVariant& v) {
                if (ruleIsNull(v))
                    return ruleAssign(c.*member, std::optional<double>());
                const auto seconds = ruleNumber(v);
                if (!seconds || *seconds <= 0)
                    return false;
                // Clamping comes before rounding: 20 becomes 60 and 9000 becomes 7200, while 90 is
                // 1.5 minutes and rounds up to 120. Both bounds are whole minutes, so rounding
                // cannot leave the range.
                return ruleAssign(c.*member, std::optional<double>(roundedToMinute(std::clamp(*seconds, kRuleTimeoutMinimum, kRuleTimeoutMaximum))));
            }};
}

AppRuleField ruleThreshold(const char* key, std::optional<std::uint64_t> AppConfig::*member)
{
    // QML gets the threshold as a double. Values up to kTrafficThresholdMaximum, which is 2 to the
    // power of 30, are exact in it.
    return {QString::fromLatin1(key), [member](const AppConfig& c) { return c.*member ? QVariant(double(*(c.*member))) : QVariant::fromValue(nullptr); },
            [member](AppConfig& c, const QVariant& v) {
                if (ruleIsNull(v))
                    return ruleAssign(c.*member, std::optional<std::uint64_t>());
                const auto bytes = ruleNumber(v);
                // Zero would count every byte as traffic and keep the application forever.
                if (!bytes || *bytes < 1)
                    return false;
                // The limit is applied while the value is still a double, because converting a
                // double too large for the integer type is undefined. 1536.7 is stored as 1536 and
                // 2e9 as 1073741824; 0.5 was refused above, as it would have become 0.
                const auto clamped = std::uint64_t(std::min(std::floor(*bytes), double(kTrafficThresholdMaximum)));
                return ruleAssign(c.*member, std::optional<std::uint64_t>(clamped));
            }};
}

} // namespace

// 20 seconds gives 0, since a third of a minute rounds down, so a caller that needs a real timeout
// clamps to at least a minute first, as ruleMinutes does.
double roundedToMinute(double seconds) { return std::round(seconds / 60.0) * 60.0; }

// Every field but the guards'.
static std::vector<AppRuleField> fixedRuleFields()
{
    // The first two entries share one member: customTimeoutEnabled is on exactly while
    // customTimeout holds a value, so a write to either can change what both show.
    return {
        // On: 15 minutes, whatever was there; off: the global timeout applies again.
        {QStringLiteral("customTimeoutEnabled"), [](const AppConfig& c) { return QVariant(c.customTimeout.has_value()); },
         [](AppConfig& c, const QVariant& v) {
             const auto on = ruleBool(v);
             if (!on)
                 return false;
             return ruleAssign(c.customTimeout, *on ? std::optional<double>(900) : std::nullopt);
         }},
        ruleMinutes("customTimeout", &AppConfig::customTimeout),
        ruleFlag("enableForceQuit", &AppConfig::enableForceQuit),
        ruleFlag("enableWindowRules", &AppConfig::enableWindowRules),
        // Only a strategy the application supports (or none) is taken.
        {QStringLiteral("windowRuleStrategy"), [](const AppConfig& c) { return QVariant(rawValue(c.windowRuleStrategy)); },
         [](AppConfig& c, const QVariant& v) {
             const auto strategy = v.typeId() == QMetaType::QString ? fromRawValue<AppConfig::WindowRuleStrategy>(v.toString()) : std::nullopt;
             if (!strategy || !c.supportsWindowRuleStrategy(*strategy))
                 return false;
             return ruleAssign(c.windowRuleStrategy, *strategy);
         }},
        ruleMinutes("windowRuleTimeout", &AppConfig::windowRuleTimeout),
        // On with no deactivation timeout yet: 15 seconds.
        {QStringLiteral("isInstant"), [](const AppConfig& c) { return QVariant(c.isInstant); },
         [](AppConfig& c, const QVariant& v) {
             const auto on = ruleBool(v);
             if (!on)
                 return false;
             bool changed = ruleAssign(c.isInstant, *on);
             // The assignment stands to the left of || so that it runs even if isInstant has just
             // changed; the other way round, the short circuit would skip the 15 seconds. A
             // timeout already set, say 40, is kept.
             if (*on && !c.instantTimeout)
                 changed = ruleAssign(c.instantTimeout, std::optional<double>(15)) || changed;
             return changed;
         }},
        {QStringLiteral("instantTimeout"), [](const AppConfig& c) { return ruleOptional(c.instantTimeout); },
         [](AppConfig& c, const QVariant& v) {
             if (ruleIsNull(v))
                 return ruleAssign(c.instantTimeout, std::optional<double>());
             const auto seconds = ruleNumber(v);
             if (!seconds || *seconds <= 0)
                 return false;
             // Unlike the slider's timeouts, this one is neither rounded nor raised to a minimum:
             // 0.5 stays 0.5, and 100000 is cut to 86400.
             return ruleAssign(c.instantTimeout, std::optional<double>(std::min(*seconds, kInstantTimeoutMaximum)));
         }},
        ruleFlag("enableProxyTrigger", &AppConfig::enableProxyTrigger),
        // Set only through the shortcut recorder.
        {QStringLiteral("proxyKeyCode"), [](const AppConfig& c) { return c.proxyKeyCode ? QVariant(int(*c.proxyKeyCode)) : QVariant::fromValue(nullptr); },
         [](AppConfig&, const QVariant&) { return false; }},
        // Changed only through the folder chooser and removal by value.
        {QStringLiteral("windowRuleTargets"),
         [](const AppConfig& c) { return QVariant(QStringList(c.windowRuleTargets.begin(), c.windowRuleTargets.end())); },
         [](AppConfig&, const QVariant&) { return false; }},
    };
}

const std::vector<AppRuleField>& appRuleFields()
{
    // Initialised once, even when first called from several threads. The vector must not change
    // afterwards: appRuleField() hands out pointers to its elements and AppRulesBridge keeps
    // references to them.
    static const std::vector<AppRuleField> all = [] {
        std::vector<AppRuleField> fields = fixedRuleFields();
        for (const AppGuard& guard : kAppGuards) {
            fields.push_back(ruleFlag(guard.key, guard.flag));
            if (guard.threshold)
                fields.push_back(ruleThreshold(guard.thresholdKey, guard.threshold));
        }
        return fields;
    }();
    return all;
}

const AppRuleField* appRuleField(const QString& key)
{
    for (const auto& field : appRuleFields())
        if (field.key == key)
            return &field;
    return nullptr;
}

QVariantList trafficThresholdOptions()
{
    // Numbers are passed as doubles, as ruleThreshold reads and takes them. KB and MB count in
    // steps of 1024, so 50 KB/s is 51200. The null of the first choice clears the rule's
    // threshold.
    const auto option = [](QVariant value, const char* text) {
        return QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("text"), QString::fromLatin1(text)}};
    };
    return {option(QVariant::fromValue(nullptr), "Global Default"), option(10240.0, "10 KB/s"),   option(51200.0, "50 KB/s"),
            option(102400.0, "100 KB/s"),                         option(512000.0, "500 KB/s"), option(1048576.0, "1 MB/s"),
            option(5242880.0, "5 MB/s")};
}

QVariantList appGuardRows()
{
    // Grouped by the evidence they wait for (traffic, playback, devices), each group as stored.
    std::vector<AppGuard> guards(kAppGuards.begin(), kAppGuards.end());
    // Only the copy is sorted. The sort has to be a stable one, as guards waiting for the same
    // evidence compare equal and could otherwise change places.
    std::stable_sort(guards.begin(), guards.end(), [](const AppGuard& a, const AppGuard& b) { return a.evidence < b.evidence; });
    QVariantList rows;
    for (const AppGuard& guard : guards)
        rows.append(QVariantMap{{QStringLiteral("key"), QString::fromLatin1(guard.key)},
                                {QStringLiteral("text"), QString::fromLatin1(guard.label)},
                                {QStringLiteral("kind"), QLatin1String(guard.kind == AppGuard::Kind::traffic ? "traffic" : "media")},
                                {QStringLiteral("thresholdKey"), QString::fromLatin1(guard.thresholdKey ? guard.thresholdKey : "")}});
    return rows;
}

// The presets set members on top of what the AppConfig constructor gives. "Standard" has no branch
// here, so like an unknown name it leaves the rule as constructed.
AppConfig newAppRule(const QString& bundleIdentifier, const QString& name, const QString& preset)
{
    AppConfig rule(bundleIdentifier, name);
    if (preset == QLatin1String("Browser Mode")) {
        rule.enableDownloadGuard = true;
        rule.enableUploadGuard = false;
        rule.enableWindowRules = true;
        rule.windowRuleStrategy = rule.defaultWindowRuleStrategy();
    } else if (preset == QLatin1String("Media Mode")) {
        rule.enableAudioGuard = true;
        rule.enableVideoGuard = true;
    } else if (preset == QLatin1String("Productivity Mode")) {
        // One hour: within the slider's 60 to 7200 seconds and a whole number of minutes, as
        // ruleMinutes would store it.
        rule.customTimeout = 3600;
    }
    return rule;
}

// An unknown capability counts as off. Adding and removing both start from this answer, so the
// names in all three functions have to match.
bool hasRuleCapability(const AppConfig& rule, const QString& capability)
{
    if (capability == QLatin1String("network"))
        return hasGuardOfKind(rule, AppGuard::Kind::traffic);
    if (capability == QLatin1String("media"))
        return hasGuardOfKind(rule, AppGuard::Kind::media);
    if (capability == QLatin1String("windowRules"))
        return rule.enableWindowRules;
    if (capability == QLatin1String("automation"))
        return rule.isInstant || rule.enableProxyTrigger;
    return false;
}

bool addRuleCapability(AppConfig& rule, const QString& capability)
{
    if (hasRuleCapability(rule, capability))
        return false;
    if (capability == QLatin1String("network"))
        rule.enableDownloadGuard = true;
    else if (capability == QLatin1String("media"))
        rule.enableAudioGuard = true;
    else if (capability == QLatin1String("windowRules")) {
        rule.enableWindowRules = true;
        // Removing the capability sets the strategy to none, so adding it has to choose one again.
        rule.windowRuleStrategy = rule.defaultWindowRuleStrategy();
    } else if (capability == QLatin1String("automation"))
        rule.isInstant = true;
    else
        return false;
    return true;
}

bool removeRuleCapability(AppConfig& rule, const QString& capability)
{
    // This also turns away unknown names, which is why the last branch below can take whatever is
    // left to be "automation".
    if (!hasRuleCapability(rule, capability))
        return false;
    if (capability == QLatin1String("network") || capability == QLatin1String("media")) {
        const auto kind = capability == QLatin1String("network") ? AppGuard::Kind::traffic : AppGuard::Kind::media;
        for (const AppGuard& guard : kAppGuards) {
            if (guard.kind != kind)
                continue;
            // Each guard of the kind is cleared, not just the one that adding switches on.
            rule.*guard.flag = false;
            if (guard.threshold)
                (rule.*guard.threshold).reset();
        }
    } else if (capability == QLatin1String("windowRules")) {
        // The timeout and the kept folders stay for the next time.
        rule.enableWindowRules = false;
        rule.windowRuleStrategy = AppConfig::WindowRuleStrategy::none;
    } else {
        // The timeout and the shortcut stay for the next time.
        rule.isInstant = rule.enableProxyTrigger = false;
    }
    return true;
}

} // namespace orvo
