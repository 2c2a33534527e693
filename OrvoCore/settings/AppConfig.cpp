/*
 * Answers questions about one application's rule, hashes it and converts it to and from JSON. The
 * guards are not spelled out here: kAppGuards gives each one's flag, optional threshold and JSON
 * keys, and the guard queries, qHash() and the coder loop over it, so an entry added there reaches
 * them all. The other fields are named by hand in qHash(), decode() and encode(), and a new one
 * must be added to each. Window-rule strategies depend on the base identifier, so the variants of
 * an application share them.
 */
#include "settings/AppConfig.h"

#include "platform/Json.h"
#include "platform/StringTables.h"

#include <QHashFunctions>

#include <algorithm>

namespace orvo {

namespace {

const QString kFinderBundleIdentifier = QStringLiteral("com.apple.finder");

// Mixes a value into the running seed. The result depends on the order of the calls, so two fields
// with swapped values normally hash differently.
template <typename T>
std::size_t combine(std::size_t seed, const T& value)
{
    return QtPrivate::QHashCombine{}(seed, value);
}

// Chosen over the template above for optionals. Presence is mixed in first, so that an unset value
// and a set 0 do not go through the same steps.
template <typename T>
std::size_t combine(std::size_t seed, const std::optional<T>& value)
{
    seed = combine(seed, value.has_value());
    return value ? combine(seed, *value) : seed;
}

} // namespace

AppConfig::AppConfig(QString bundleIdentifier_, QString name_)
    : bundleIdentifier(std::move(bundleIdentifier_)), name(std::move(name_))
{
}

// Cuts at the first "#": "com.google.Chrome#work" gives "com.google.Chrome", and a key without "#"
// comes back whole.
QString AppConfig::baseBundleIdentifier(const QString& appKey)
{
    const qsizetype hash = appKey.indexOf(QLatin1Char('#'));
    return hash < 0 ? appKey : appKey.left(hash);
}

QString AppConfig::baseBundleIdentifier() const { return baseBundleIdentifier(bundleIdentifier); }

// A rule that is switched on but has the strategy `none` does not count as active.
bool AppConfig::hasActiveWindowRule() const { return enableWindowRules && windowRuleStrategy != WindowRuleStrategy::none; }

bool AppConfig::hasAnyGuard() const
{
    // guard.flag is a pointer to a member, so each entry of the table reads its own bool of this
    // rule.
    return std::any_of(kAppGuards.begin(), kAppGuards.end(), [&](const AppGuard& guard) { return this->*guard.flag; });
}

// Kind and flag must match on the same entry: a guard of this kind that is off does not count,
// even if one of another kind is on.
bool hasGuardOfKind(const AppConfig& rule, AppGuard::Kind kind)
{
    return std::any_of(kAppGuards.begin(), kAppGuards.end(), [&](const AppGuard& guard) { return guard.kind == kind && rule.*guard.flag; });
}

// The same test as hasGuardOfKind(), by the evidence a guard waits for instead of its kind.
bool hasGuardWaitingFor(const AppConfig& rule, AppGuard::Evidence evidence)
{
    return std::any_of(kAppGuards.begin(), kAppGuards.end(), [&](const AppGuard& guard) { return guard.evidence == evidence && rule.*guard.flag; });
}

// Matched whole and with case, so each spelling of a browser needs its own entry. Strip the suffix
// from a key before searching this set directly, as isLikelyBrowserBundleIdentifier() does.
const std::set<QString>& AppConfig::likelyBrowserBundleIdentifiers()
{
    static const std::set<QString> identifiers{
        QStringLiteral("com.apple.Safari"),        QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.google.Chrome"),       QStringLiteral("com.google.Chrome.canary"),
        QStringLiteral("com.microsoft.edgemac"),   QStringLiteral("company.thebrowser.Browser"),
        QStringLiteral("org.chromium"),
        // The same browsers by their Linux desktop ids.
        QStringLiteral("firefox"),                 QStringLiteral("firefox-esr"),
        QStringLiteral("org.mozilla.firefox"),     QStringLiteral("chromium"),
        QStringLiteral("org.chromium.Chromium"),   QStringLiteral("google-chrome"),
        QStringLiteral("brave-browser"),           QStringLiteral("microsoft-edge"),
        QStringLiteral("com.microsoft.Edge"),      QStringLiteral("vivaldi-stable"),
        QStringLiteral("com.vivaldi.Vivaldi"),
    };
    return identifiers;
}

// Like the browsers, these are matched exactly and by base identifier. An application listed here
// gets the path strategy in supportedWindowRuleStrategies().
const std::set<QString>& AppConfig::fileManagerBundleIdentifiers()
{
    static const std::set<QString> identifiers{
        kFinderBundleIdentifier,         QStringLiteral("org.gnome.Nautilus"), QStringLiteral("nemo"),
        QStringLiteral("caja"),          QStringLiteral("thunar"),             QStringLiteral("org.xfce.Thunar"),
        QStringLiteral("org.kde.dolphin"), QStringLiteral("pcmanfm"),          QStringLiteral("pcmanfm-qt"),
    };
    return identifiers;
}

bool AppConfig::isFileManagerBundleIdentifier(const QString& appKey)
{
    return fileManagerBundleIdentifiers().count(baseBundleIdentifier(appKey)) > 0;
}

bool AppConfig::isLikelyBrowserBundleIdentifier(const QString& appKey)
{
    return likelyBrowserBundleIdentifiers().count(baseBundleIdentifier(appKey)) > 0;
}

// Each application gets exactly one strategy besides `none`: "nemo" closeNonWhitelisted,
// "firefox#2" closeIncognito, an application in neither set closeIdle. File managers are looked up
// first, so an identifier added to both sets would count as one of them.
std::vector<AppConfig::WindowRuleStrategy> AppConfig::supportedWindowRuleStrategies(const QString& appKey)
{
    const QString base = baseBundleIdentifier(appKey);
    if (fileManagerBundleIdentifiers().count(base) > 0)
        return {WindowRuleStrategy::closeNonWhitelisted};
    if (likelyBrowserBundleIdentifiers().count(base) > 0)
        return {WindowRuleStrategy::closeIncognito};
    return {WindowRuleStrategy::closeIdle};
}

std::vector<AppConfig::WindowRuleStrategy> AppConfig::supportedWindowRuleStrategies() const
{
    return supportedWindowRuleStrategies(bundleIdentifier);
}

AppConfig::WindowRuleStrategy AppConfig::defaultWindowRuleStrategy(const QString& appKey)
{
    const auto supported = supportedWindowRuleStrategies(appKey);
    // The first entry is the default, so order matters once a list holds more than one. The test
    // for empty is needed because front() on an empty vector is undefined.
    return supported.empty() ? WindowRuleStrategy::closeIdle : supported.front();
}

AppConfig::WindowRuleStrategy AppConfig::defaultWindowRuleStrategy() const { return defaultWindowRuleStrategy(bundleIdentifier); }

bool AppConfig::supportsWindowRuleStrategy(WindowRuleStrategy strategy, const QString& appKey)
{
    // Accepted for every application although no list above contains it.
    if (strategy == WindowRuleStrategy::none)
        return true;
    const auto supported = supportedWindowRuleStrategies(appKey);
    return std::find(supported.begin(), supported.end(), strategy) != supported.end();
}

bool AppConfig::supportsWindowRuleStrategy(WindowRuleStrategy strategy) const
{
    return supportsWindowRuleStrategy(strategy, bundleIdentifier);
}

// Returns a copy whose strategy suits the application and leaves this rule as it is. Decoding does
// not check the strategy, so a rule read from JSON may need this step.
AppConfig AppConfig::normalizedWindowRuleConfig() const
{
    AppConfig copy = *this;
    // While window rules are off the stored strategy is kept, even one the application does not
    // support.
    if (!enableWindowRules)
        return copy;
    // `none` needs its own test, since supportsWindowRuleStrategy() accepts it and the enabled
    // rule would stay without effect. A closeIdle stored for "firefox" becomes closeIncognito.
    if (windowRuleStrategy == WindowRuleStrategy::none || !supportsWindowRuleStrategy(windowRuleStrategy))
        copy.windowRuleStrategy = defaultWindowRuleStrategy();
    return copy;
}

QString localizedName(AppConfig::WindowRuleStrategy strategy)
{
    using S = AppConfig::WindowRuleStrategy;
    switch (strategy) {
    case S::none: return localizedString(QStringLiteral("None"));
    case S::closeIncognito: return localizedString(QStringLiteral("Close Incognito Windows"));
    case S::closeNonWhitelisted: return localizedString(QStringLiteral("Smart Path Clean"));
    case S::closeIdle: return localizedString(QStringLiteral("Close Idle Windows"));
    }
    return {};
}

// Equal rules must give equal hashes, so no field may be mixed in here that equality ignores.
std::size_t qHash(const AppConfig& c, std::size_t seed)
{
    seed = combine(seed, c.bundleIdentifier);
    seed = combine(seed, c.name);
    seed = combine(seed, c.customTimeout);
    for (const AppGuard& guard : kAppGuards) {
        seed = combine(seed, c.*guard.flag);
        // A guard without a threshold has a null member pointer, which must not be followed.
        if (guard.threshold)
            seed = combine(seed, c.*guard.threshold);
    }
    seed = combine(seed, c.enableForceQuit);
    seed = combine(seed, c.isHidden);
    seed = combine(seed, c.isInstant);
    seed = combine(seed, c.instantTimeout);
    seed = combine(seed, c.enableProxyTrigger);
    seed = combine(seed, c.proxyKeyCode);
    seed = combine(seed, c.proxyModifiers);
    seed = combine(seed, c.enableWindowRules);
    seed = combine(seed, int(c.windowRuleStrategy));
    seed = combine(seed, c.windowRuleTimeout);
    // The count goes in before the items, so an empty list leaves its mark on the seed too. The
    // order of the targets affects the hash.
    seed = combine(seed, c.windowRuleTargets.size());
    for (const auto& target : c.windowRuleTargets)
        seed = combine(seed, target);
    return seed;
}

// Only the bundle identifier is required; everything else falls back to a default, so JSON with
// few keys still decodes.
AppConfig JsonCoder<AppConfig>::decode(const Json& v)
{
    AppConfig c;
    c.bundleIdentifier = decodeRequired<QString>(v, "bundleIdentifier");
    // Takes the identifier when there is no name, so the identifier has to be decoded first.
    c.name = decodeIfPresent<QString>(v, "name").value_or(c.bundleIdentifier);
    // Left unset when absent, as are the other timeouts, the thresholds and the proxy key, so that
    // "not set" stays distinct from zero.
    c.customTimeout = decodeIfPresent<double>(v, "customTimeout");
    for (const AppGuard& guard : kAppGuards) {
        // A guard whose key is absent is off, so rules saved without it still load after the table
        // grows.
        c.*guard.flag = decodeIfPresent<bool>(v, guard.key).value_or(false);
        if (guard.threshold)
            c.*guard.threshold = decodeIfPresent<std::uint64_t>(v, guard.thresholdKey);
    }
    c.enableForceQuit = decodeIfPresent<bool>(v, "enableForceQuit").value_or(false);
    c.isHidden = decodeIfPresent<bool>(v, "isHidden").value_or(false);
    c.isInstant = decodeIfPresent<bool>(v, "isInstant").value_or(false);
    c.instantTimeout = decodeIfPresent<double>(v, "instantTimeout");
    c.enableProxyTrigger = decodeIfPresent<bool>(v, "enableProxyTrigger").value_or(false);
    c.proxyKeyCode = decodeIfPresent<std::uint16_t>(v, "proxyKeyCode");
    c.proxyModifiers = decodeIfPresent<std::uint64_t>(v, "proxyModifiers");
    c.enableWindowRules = decodeIfPresent<bool>(v, "enableWindowRules").value_or(false);
    // Taken as stored, without asking whether the application supports it;
    // normalizedWindowRuleConfig() settles that.
    c.windowRuleStrategy = decodeIfPresent<AppConfig::WindowRuleStrategy>(v, "windowRuleStrategy").value_or(AppConfig::WindowRuleStrategy::none);
    c.windowRuleTimeout = decodeIfPresent<double>(v, "windowRuleTimeout");
    c.windowRuleTargets = decodeIfPresent<std::vector<QString>>(v, "windowRuleTargets").value_or(std::vector<QString>{});
    return c;
}

// Plain flags are written even when false, while unset optionals go through encodeIfPresent() and
// come back unset from decode(). The key strings must match those in decode(), or a value is lost
// on the next load.
Json JsonCoder<AppConfig>::encode(const AppConfig& c)
{
    Json out = Json::object();
    out["bundleIdentifier"] = encodeJson(c.bundleIdentifier);
    out["name"] = encodeJson(c.name);
    encodeIfPresent(out, "customTimeout", c.customTimeout);
    for (const AppGuard& guard : kAppGuards) {
        // Key and flag come from the same table entry that decode() uses, which keeps the two
        // directions in step.
        out[guard.key] = c.*guard.flag;
        if (guard.threshold)
            encodeIfPresent(out, guard.thresholdKey, c.*guard.threshold);
    }
    out["enableForceQuit"] = c.enableForceQuit;
    out["isHidden"] = c.isHidden;
    out["isInstant"] = c.isInstant;
    encodeIfPresent(out, "instantTimeout", c.instantTimeout);
    out["enableProxyTrigger"] = c.enableProxyTrigger;
    encodeIfPresent(out, "proxyKeyCode", c.proxyKeyCode);
    encodeIfPresent(out, "proxyModifiers", c.proxyModifiers);
    out["enableWindowRules"] = c.enableWindowRules;
    out["windowRuleStrategy"] = encodeJson(c.windowRuleStrategy);
    encodeIfPresent(out, "windowRuleTimeout", c.windowRuleTimeout);
    out["windowRuleTargets"] = encodeJson(c.windowRuleTargets);
    return out;
}

} // namespace orvo
