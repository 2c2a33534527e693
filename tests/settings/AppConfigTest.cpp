/*
 * Pins how an AppConfig rule behaves as JSON and as a value: which keys are written and in what
 * order, which input is refused, how an identifier selects its one closing strategy, and what
 * equality and hashing take into account. The tests start from decodeRule, which parses literal
 * text, from fullRule, which gives every optional a value, or from a rule built in place. Whole
 * rules are compared with ==, so a field lost in decoding shows up as inequality.
 */
#include "settings/AppConfig.h"
#include "support/JsonKeys.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace orvo;
using orvo::test::keysOf;
using S = AppConfig::WindowRuleStrategy;

namespace {

// The callers pass well-formed JSON, so a failure a test expects is about keys and values, not
// syntax.
AppConfig decodeRule(const char* text) { return decodeJson<AppConfig>(Json::parse(text)); }

// Every flag is on and every optional has a value, several of them at an edge: a zero threshold, a
// quoted name, a hash in the identifier, a path with a non-ASCII letter. Other tests edit copies
// of this rule, so a new value here must still differ from their edits; windowRuleTimeout, for
// instance, must not become 0.5.
AppConfig fullRule()
{
    AppConfig c(QStringLiteral("com.example.editor#2"), QStringLiteral("Editor \"2\""));
    c.customTimeout = 120.5;
    c.enableDownloadGuard = true;
    // The largest unsigned 64-bit number. A signed integer cannot hold it and a double cannot hold
    // it exactly, so a detour through either would change it.
    c.downloadThreshold = 18446744073709551615ULL;
    c.enableUploadGuard = true;
    // Present but zero, so the key must still be written; treating zero as unset would drop
    // uploadThreshold from the encoded keys.
    c.uploadThreshold = 0;
    c.enableAudioGuard = true;
    c.enableMicrophoneGuard = true;
    c.enableCameraGuard = true;
    c.enableVideoGuard = true;
    c.enableForceQuit = true;
    c.isHidden = true;
    c.isInstant = true;
    c.instantTimeout = 5;
    c.enableProxyTrigger = true;
    c.proxyKeyCode = 65535;
    c.proxyModifiers = 0x180000;
    c.enableWindowRules = true;
    c.windowRuleStrategy = S::closeIdle;
    c.windowRuleTimeout = 0.25;
    c.windowRuleTargets = {QStringLiteral("/home/a"), QStringLiteral("/tmp/ü")};
    return c;
}

} // namespace

TEST(AppConfig, MinimalObjectDecodesToNewRuleAndEncodesWithoutOptionals)
{
    const AppConfig rule = decodeRule(R"({"bundleIdentifier":"org.example.app"})");
    // A missing name falls back to the identifier, which is why both arguments are the same text.
    EXPECT_EQ(rule, AppConfig(QStringLiteral("org.example.app"), QStringLiteral("org.example.app")));

    const Json encoded = encodeJson(rule);
    // Fifteen keys: identifier, name, eleven flags, strategy and targets. The seven optionals
    // without a value leave no key at all, not a null.
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{
                                   "bundleIdentifier", "name", "enableDownloadGuard", "enableUploadGuard", "enableAudioGuard",
                                   "enableMicrophoneGuard", "enableCameraGuard", "enableVideoGuard", "enableForceQuit", "isHidden",
                                   "isInstant", "enableProxyTrigger", "enableWindowRules", "windowRuleStrategy", "windowRuleTargets"}));
    EXPECT_EQ(encoded["windowRuleStrategy"], "none");
    EXPECT_EQ(encoded["windowRuleTargets"], Json::array());
    for (const char* key : {"enableDownloadGuard", "isHidden", "enableWindowRules"})
        EXPECT_EQ(encoded[key], false) << key;
}

TEST(AppConfig, FullRuleRoundTripsAndWritesEveryKeyInDeclarationOrder)
{
    const AppConfig rule = fullRule();
    const Json encoded = encodeJson(rule);
    // A vector is compared, not a set, so the order of all 22 keys is part of what is promised.
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{
                                   "bundleIdentifier", "name", "customTimeout", "enableDownloadGuard", "downloadThreshold",
                                   "enableUploadGuard", "uploadThreshold", "enableAudioGuard", "enableMicrophoneGuard",
                                   "enableCameraGuard", "enableVideoGuard", "enableForceQuit", "isHidden", "isInstant",
                                   "instantTimeout", "enableProxyTrigger", "proxyKeyCode", "proxyModifiers", "enableWindowRules",
                                   "windowRuleStrategy", "windowRuleTimeout", "windowRuleTargets"}));
    // Through bytes, so number forms (unsigned, float) survive the text as well.
    EXPECT_EQ(decodeJson<AppConfig>(parseJson(dumpJson(encoded))), rule);
}

TEST(AppConfig, NullValuesReadAsAbsent)
{
    // Null is accepted even for fields that are not optional, and each takes its default: the name
    // becomes the identifier, isHidden false, the strategy none, the targets empty. Only the
    // identifier itself has nothing to fall back on.
    const AppConfig rule = decodeRule(R"({"bundleIdentifier":"a.b","name":null,"customTimeout":null,"isHidden":null,
                                          "windowRuleStrategy":null,"windowRuleTargets":null})");
    EXPECT_EQ(rule, AppConfig(QStringLiteral("a.b"), QStringLiteral("a.b")));
}

TEST(AppConfig, UnacceptableValuesFailTheRule)
{
    // Nothing is coerced: 1 is not taken for true, nor "60" for a number. Strategies must match in
    // letter case, the key code ends at 65535, and thresholds must be whole and not negative. One
    // bad field fails the whole rule instead of being replaced by its default.
    const char* cases[] = {
        R"({})",
        R"({"bundleIdentifier":null})",
        R"({"bundleIdentifier":7})",
        R"({"bundleIdentifier":"a","windowRuleStrategy":"None"})",
        R"({"bundleIdentifier":"a","windowRuleStrategy":"closeidle"})",
        R"({"bundleIdentifier":"a","proxyKeyCode":65536})",
        R"({"bundleIdentifier":"a","downloadThreshold":-1})",
        R"({"bundleIdentifier":"a","uploadThreshold":1.5})",
        R"({"bundleIdentifier":"a","customTimeout":"60"})",
        R"({"bundleIdentifier":"a","isHidden":1})",
        R"({"bundleIdentifier":"a","windowRuleTargets":"x"})",
        R"({"bundleIdentifier":"a","windowRuleTargets":[1]})",
        R"({"bundleIdentifier":"a","name":false})",
        R"(["bundleIdentifier"])",
    };
    for (const char* text : cases)
        EXPECT_THROW(decodeRule(text), DecodingError) << text;
}

TEST(AppConfig, NonFiniteTimeoutCannotBeEncoded)
{
    AppConfig rule(QStringLiteral("a"), QStringLiteral("a"));
    // JSON has no literal for infinity, so encoding has to throw; there is no text that would read
    // back as the same value.
    rule.windowRuleTimeout = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeJson(rule), EncodingError);
}

TEST(AppConfig, BaseIdentifierIsTheTextBeforeTheFirstHash)
{
    // The cut is at the first hash, so the later #x goes with the rest. Text without a hash comes
    // back whole, and a leading hash leaves an empty base.
    EXPECT_EQ(AppConfig::baseBundleIdentifier(QStringLiteral("com.apple.finder#profile:Work#x")), QStringLiteral("com.apple.finder"));
    EXPECT_EQ(AppConfig::baseBundleIdentifier(QStringLiteral("org.app")), QStringLiteral("org.app"));
    EXPECT_EQ(AppConfig::baseBundleIdentifier(QStringLiteral("#automation")), QString());
    EXPECT_EQ(AppConfig(QStringLiteral("a.b#automation"), {}).baseBundleIdentifier(), QStringLiteral("a.b"));
}

TEST(AppConfig, EachApplicationSupportsExactlyOneClosingStrategy)
{
    // The lookup uses the base identifier, so a suffix such as #automation changes nothing. The
    // base must match exactly: the capital in com.apple.Finder and the extra .beta both lead to
    // closeIdle, which is the answer for unknown identifiers and for the empty one.
    const std::vector<std::pair<const char*, S>> cases{
        {"com.apple.finder", S::closeNonWhitelisted},
        {"com.apple.finder#automation", S::closeNonWhitelisted},
        {"com.apple.Finder", S::closeIdle},
        {"com.apple.Safari", S::closeIncognito},
        {"com.google.Chrome.beta", S::closeIdle},
        {"org.chromium#profile:Default", S::closeIncognito},
        // The Linux file managers and browsers beside the stored identifiers; case-sensitive too.
        {"org.gnome.Nautilus", S::closeNonWhitelisted},
        {"thunar#automation", S::closeNonWhitelisted},
        {"org.gnome.nautilus", S::closeIdle},
        {"firefox", S::closeIncognito},
        {"org.mozilla.firefox#profile:x", S::closeIncognito},
        {"vivaldi-stable", S::closeIncognito},
        {"code", S::closeIdle},
        {"", S::closeIdle},
    };
    for (const auto& [key, expected] : cases) {
        const QString appKey = QString::fromUtf8(key);
        EXPECT_EQ(AppConfig::supportedWindowRuleStrategies(appKey), std::vector<S>{expected}) << key;
        EXPECT_EQ(AppConfig::defaultWindowRuleStrategy(appKey), expected) << key;
        EXPECT_TRUE(AppConfig::supportsWindowRuleStrategy(S::none, appKey)) << key;
        // The value none is accepted for each of these identifiers but does not appear in their
        // supported list, so it is left out here; of the other strategies exactly the expected one
        // may pass.
        for (S other : allCases<S>()) {
            if (other != S::none) {
                EXPECT_EQ(AppConfig::supportsWindowRuleStrategy(other, appKey), other == expected) << key;
            }
        }
    }
    // The browser check drops the suffix as well.
    EXPECT_TRUE(AppConfig::isLikelyBrowserBundleIdentifier(QStringLiteral("company.thebrowser.Browser#profile:x")));
    EXPECT_FALSE(AppConfig::isLikelyBrowserBundleIdentifier(QStringLiteral("com.brave.browser")));
    // Pins the length of the list, so adding or removing a browser means changing this number too.
    EXPECT_EQ(AppConfig::likelyBrowserBundleIdentifiers().size(), 18u);
}

TEST(AppConfig, NormalisationFixesOnlyEnabledRulesWithUnsupportedStrategies)
{
    AppConfig safari(QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"));
    safari.enableWindowRules = true;
    // This identifier supports closeIncognito, so an enabled closeIdle is replaced by that
    // default, in a copy.
    safari.windowRuleStrategy = S::closeIdle;
    EXPECT_EQ(safari.normalizedWindowRuleConfig().windowRuleStrategy, S::closeIncognito);
    EXPECT_EQ(safari.windowRuleStrategy, S::closeIdle) << "the receiver stays as it was";

    // Although none passes supportsWindowRuleStrategy, an enabled rule with it does nothing, so
    // normalisation gives it the default and the rule becomes active.
    safari.windowRuleStrategy = S::none;
    EXPECT_FALSE(safari.hasActiveWindowRule());
    const AppConfig fixed = safari.normalizedWindowRuleConfig();
    EXPECT_EQ(fixed.windowRuleStrategy, S::closeIncognito);
    EXPECT_TRUE(fixed.hasActiveWindowRule());

    AppConfig disabled = fullRule();
    disabled.enableWindowRules = false;
    // The strategy does not suit this identifier, which supports closeIdle, but the rule is
    // switched off and comes back unchanged.
    disabled.windowRuleStrategy = S::closeNonWhitelisted;
    EXPECT_EQ(disabled.normalizedWindowRuleConfig(), disabled);
    EXPECT_FALSE(disabled.hasActiveWindowRule());

    AppConfig supported = fullRule(); // closeIdle on an ordinary application
    EXPECT_EQ(supported.normalizedWindowRuleConfig(), supported);
}

TEST(AppConfig, EqualityAndHashCoverEveryFieldAndTargetOrder)
{
    AppConfig a = fullRule();
    AppConfig b = fullRule();
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The targets form an ordered list: the same two paths swapped make another rule.
    std::swap(b.windowRuleTargets[0], b.windowRuleTargets[1]);
    EXPECT_NE(a, b);

    // Changing any one field makes a different rule (and, here, a different hash).
    const std::vector<std::function<void(AppConfig&)>> changes{
        [](AppConfig& c) { c.name += QLatin1Char('x'); },
        [](AppConfig& c) { c.customTimeout.reset(); },
        [](AppConfig& c) { c.downloadThreshold = 1; },
        [](AppConfig& c) { c.enableCameraGuard = false; },
        [](AppConfig& c) { c.proxyKeyCode.reset(); },
        [](AppConfig& c) { c.windowRuleStrategy = S::closeIncognito; },
        [](AppConfig& c) { c.windowRuleTimeout = 0.5; },
        [](AppConfig& c) { c.windowRuleTargets.pop_back(); },
    };
    // Unequal rules may share a hash in general, so this counts on these particular values not
    // colliding. Nine hashes are expected, the unchanged rule's and eight others; if qHash skipped
    // one of the edited fields, two would coincide and the set would be smaller.
    QSet<std::size_t> hashes{qHash(a)};
    for (const auto& change : changes) {
        // A fresh rule for each change, so that the edits do not pile up and each hash differs by
        // one field alone.
        AppConfig c = fullRule();
        change(c);
        EXPECT_NE(c, a);
        hashes.insert(qHash(c));
    }
    EXPECT_EQ(hashes.size(), qsizetype(changes.size() + 1));
}

TEST(AppConfig, StrategyRawValuesAndNames)
{
    std::vector<QString> raw;
    for (S s : allCases<S>())
        raw.push_back(rawValue(s));
    // The raw values are identifiers and follow the order of allCases. The localized name is for
    // display and need not resemble them: closeNonWhitelisted is shown as Smart Path Clean.
    EXPECT_EQ(raw, (std::vector<QString>{"none", "closeIncognito", "closeNonWhitelisted", "closeIdle"}));
    EXPECT_EQ(localizedName(S::closeNonWhitelisted), QStringLiteral("Smart Path Clean"));
    EXPECT_EQ(localizedName(S::none), QStringLiteral("None"));
}
