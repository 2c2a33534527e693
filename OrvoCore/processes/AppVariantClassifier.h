#pragma once

#include "platform/JsonFwd.h"
#include "platform/RawEnum.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo {

// One way of finding a profile name in a process's arguments.
struct RuleStrategy {
    enum class StrategyType { flagPrefix, followingArgument, fileExtension };

    StrategyType type = StrategyType::flagPrefix;
    // The flag prefix, flag or file extension that the type uses.
    QString value;

    bool operator==(const RuleStrategy&) const = default;
};

template <>
struct RawEnumTraits<RuleStrategy::StrategyType> {
    static constexpr std::array<std::pair<RuleStrategy::StrategyType, std::string_view>, 3> cases{{
        {RuleStrategy::StrategyType::flagPrefix, "flagPrefix"},
        {RuleStrategy::StrategyType::followingArgument, "followingArgument"},
        {RuleStrategy::StrategyType::fileExtension, "fileExtension"},
    }};
};

// The strategies for the applications whose bundle identifier begins with one of the prefixes.
struct VariantRuleConfig {
    std::optional<QString> name;
    std::vector<QString> bundleIdPrefixes;
    std::vector<RuleStrategy> strategies;

    bool operator==(const VariantRuleConfig&) const = default;
};

// The rules document: the shipped resource, the downloaded document and its cache share this form.
struct AppVariantRulesRoot {
    std::int64_t version = 0;
    std::vector<VariantRuleConfig> rules;

    bool operator==(const AppVariantRulesRoot&) const = default;
};

template <>
struct JsonCoder<RuleStrategy> {
    static RuleStrategy decode(const Json& v);
    static Json encode(const RuleStrategy& v);
};
template <>
struct JsonCoder<VariantRuleConfig> {
    static VariantRuleConfig decode(const Json& v);
    static Json encode(const VariantRuleConfig& v);
};
template <>
struct JsonCoder<AppVariantRulesRoot> {
    static AppVariantRulesRoot decode(const Json& v);
    static Json encode(const AppVariantRulesRoot& v);
};

// Tells whether a process is one of several independent instances of one application (a browser
// profile, an editor's configuration folder, an automation launch) and which one. Classification
// may run on any thread; the rule list is replaced as a whole, so a classification always sees
// either the old list or the new one.
class AppVariantClassifier {
public:
    class VariantTag {
    public:
        enum class Kind { profile, automation };

        static VariantTag profile(QString name) { return VariantTag(Kind::profile, std::move(name)); }
        static VariantTag automation() { return VariantTag(Kind::automation, {}); }

        Kind kind() const { return kind_; }
        bool isProfile() const { return kind_ == Kind::profile; }
        // The normalised profile name; empty for automation.
        const QString& profileName() const { return name_; }

        // "profile:<name>" or "automation".
        QString description() const;
        // "(<name>)" or "(Automation)".
        QString displaySuffix() const;

        bool operator==(const VariantTag&) const = default;

    private:
        VariantTag(Kind kind, QString name) : kind_(kind), name_(std::move(name)) {}
        Kind kind_;
        QString name_;
    };

    struct ClassificationResult {
        VariantTag tag;
        // Appended to the application's name after one blank.
        QString displaySuffix;
        // Appended to the bundle identifier after "#".
        QString bundleSuffix;

        bool operator==(const ClassificationResult&) const = default;
    };

    using Rules = std::vector<VariantRuleConfig>;

    // Larger documents are refused, from the network and from disk alike.
    static constexpr qint64 kMaxDocumentBytes = 1024 * 1024;

    AppVariantClassifier() = delete;

    // arguments: the process's command line as read from the system, the program first. A leading
    // absolute path is the program itself and never names a variant.
    static std::optional<ClassificationResult> classify(const QString& bundleId, const QStringList& arguments,
                                                        const std::optional<QString>& appName = std::nullopt);

    // Decodes a downloaded document; on success installs its rules and caches the bytes. Throws
    // DecodingError for anything that is not a valid rules document, leaving rules and cache as they were.
    static void applyDownloadedRules(const QByteArray& bytes);

    // Strictly decodes a rules document (size, JSON, every member); throws DecodingError.
    static AppVariantRulesRoot decodeRulesDocument(const QByteArray& bytes);

    // The rules to install at first use: the cache, else the shipped resource, else none.
    static Rules loadRules();
    // $XDG_DATA_HOME/<bundle identifier>/AppVariants.cache.json; creates the folder (0700) on the way.
    static QString cacheFileURL();
    // The rules in use now (loading them at first use).
    static std::shared_ptr<const Rules> currentRules();

    static std::optional<QString> normalizedProfileName(const QString& raw);
    static bool isDefaultProfileName(const QString& candidate, const std::optional<QString>& appName);
    static QString sanitizedBundleSuffix(const QString& raw);
    static std::optional<ClassificationResult> profileResult(const QString& rawCandidate);
    static std::optional<QString> detectBuiltInProfile(const QStringList& arguments, const std::optional<QString>& appName);
    static bool isAutomationLaunch(const QStringList& arguments);
    // The path-string notion: the text after the last "/", trailing slashes ignored.
    static QString lastPathComponent(const QString& path);

    // Whether a failed classification of this process (pid and start time) is the first one: an
    // unreadable process fails again at every refresh, and is reported only once.
    static bool isFirstFailure(std::int32_t pid, std::uint64_t startTime);

    // Tests: forget the loaded rules (the next use loads again) and read the shipped document from
    // another place (an empty path means none).
    static void resetForTesting();
    static void setResourcePathForTesting(std::optional<QString> path);
};

size_t qHash(const AppVariantClassifier::VariantTag& tag, size_t seed = 0);

} // namespace orvo
