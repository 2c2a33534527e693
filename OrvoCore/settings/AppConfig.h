#pragma once

#include "platform/JsonFwd.h"
#include "platform/RawEnum.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

// The rule the user keeps for one application, keyed by application key (a bundle identifier,
// optionally followed by "#" and a variant suffix).
struct AppConfig {
    enum class WindowRuleStrategy { none, closeIncognito, closeNonWhitelisted, closeIdle };

    QString bundleIdentifier;
    QString name;
    std::optional<double> customTimeout;
    bool enableDownloadGuard = false;
    std::optional<std::uint64_t> downloadThreshold;
    bool enableUploadGuard = false;
    std::optional<std::uint64_t> uploadThreshold;
    bool enableAudioGuard = false;
    bool enableMicrophoneGuard = false;
    bool enableCameraGuard = false;
    bool enableVideoGuard = false;
    bool enableForceQuit = false;
    bool isHidden = false;
    bool isInstant = false;
    std::optional<double> instantTimeout;
    bool enableProxyTrigger = false;
    std::optional<std::uint16_t> proxyKeyCode;
    std::optional<std::uint64_t> proxyModifiers;
    bool enableWindowRules = false;
    WindowRuleStrategy windowRuleStrategy = WindowRuleStrategy::none;
    std::optional<double> windowRuleTimeout;
    std::vector<QString> windowRuleTargets;

    AppConfig() = default;
    AppConfig(QString bundleIdentifier, QString name);

    const QString& id() const { return bundleIdentifier; }
    QString baseBundleIdentifier() const;
    // Whether any guard of appGuards() is on: only then is the application's activity checked
    // before it is quit.
    bool hasAnyGuard() const;
    bool hasActiveWindowRule() const;

    static std::vector<WindowRuleStrategy> supportedWindowRuleStrategies(const QString& appKey);
    std::vector<WindowRuleStrategy> supportedWindowRuleStrategies() const;
    static WindowRuleStrategy defaultWindowRuleStrategy(const QString& appKey);
    WindowRuleStrategy defaultWindowRuleStrategy() const;
    static bool supportsWindowRuleStrategy(WindowRuleStrategy strategy, const QString& appKey);
    bool supportsWindowRuleStrategy(WindowRuleStrategy strategy) const;
    static bool isLikelyBrowserBundleIdentifier(const QString& appKey);
    static const std::set<QString>& likelyBrowserBundleIdentifiers();
    // The file managers whose windows the folder rule closes: the stored one and the Linux ones.
    static bool isFileManagerBundleIdentifier(const QString& appKey);
    static const std::set<QString>& fileManagerBundleIdentifiers();
    static QString baseBundleIdentifier(const QString& appKey);

    AppConfig normalizedWindowRuleConfig() const;

    bool operator==(const AppConfig&) const = default;
};

// One guard a rule can switch on. Every list of guards is this table, so a guard added here is
// checked, stored and edited everywhere.
struct AppGuard {
    // Traffic guards watch bytes moved against a threshold; media guards watch sound, pictures,
    // microphone and camera.
    enum class Kind { traffic, media };

    // Which readings a guard waits for: bytes moved, the media signal (players, whose sound the
    // audio meter hears), or a device's use.
    enum class Evidence { traffic, playback, device };

    bool AppConfig::*flag;
    // The rule's key for the flag.
    const char* key;
    // Its switch in the rule editor (a string-table key).
    const char* label;
    Kind kind;
    Evidence evidence;
    // The traffic guards' thresholds (nullptr for media guards) and their keys.
    std::optional<std::uint64_t> AppConfig::*threshold = nullptr;
    const char* thresholdKey = nullptr;
};

// In the order the rule stores them.
inline constexpr std::array<AppGuard, 6> kAppGuards{{
    {&AppConfig::enableDownloadGuard, "enableDownloadGuard", "Download Protection", AppGuard::Kind::traffic, AppGuard::Evidence::traffic,
     &AppConfig::downloadThreshold, "downloadThreshold"},
    {&AppConfig::enableUploadGuard, "enableUploadGuard", "Upload Protection", AppGuard::Kind::traffic, AppGuard::Evidence::traffic,
     &AppConfig::uploadThreshold, "uploadThreshold"},
    {&AppConfig::enableAudioGuard, "enableAudioGuard", "Audio Protection", AppGuard::Kind::media, AppGuard::Evidence::playback},
    {&AppConfig::enableMicrophoneGuard, "enableMicrophoneGuard", "Microphone Protection", AppGuard::Kind::media, AppGuard::Evidence::device},
    {&AppConfig::enableCameraGuard, "enableCameraGuard", "Camera Protection", AppGuard::Kind::media, AppGuard::Evidence::device},
    {&AppConfig::enableVideoGuard, "enableVideoGuard", "Video Protection", AppGuard::Kind::media, AppGuard::Evidence::playback},
}};

// Whether any guard of that kind is on.
bool hasGuardOfKind(const AppConfig& rule, AppGuard::Kind kind);
// Whether any guard that waits for that evidence is on.
bool hasGuardWaitingFor(const AppConfig& rule, AppGuard::Evidence evidence);

QString localizedName(AppConfig::WindowRuleStrategy strategy);
std::size_t qHash(const AppConfig& config, std::size_t seed = 0);

template <>
struct RawEnumTraits<AppConfig::WindowRuleStrategy> {
    using E = AppConfig::WindowRuleStrategy;
    static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{
        {E::none, "none"},
        {E::closeIncognito, "closeIncognito"},
        {E::closeNonWhitelisted, "closeNonWhitelisted"},
        {E::closeIdle, "closeIdle"},
    }};
};

template <>
struct JsonCoder<AppConfig> {
    static AppConfig decode(const Json& v);
    static Json encode(const AppConfig& v);
};

} // namespace orvo
