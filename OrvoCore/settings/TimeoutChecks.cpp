/*
 * Repairs timeouts, factors and application ids: a bad number gives way to a fallback or to
 * nothing, and a bad id drops its entry. Rules go through the id check first, then through the
 * check of their three optional timeouts. A shared depth counter, raised while a
 * QuietTimeoutChecks lives, holds back the warnings while the repairs still happen.
 */
#include "settings/TimeoutChecks.h"

#include "settings/AppConfig.h"
#include "platform/Logging.h"
#include "vocabulary/ApplicationIdCheck.h"

#include <cmath>

namespace orvo {

namespace {

// A count and not a flag, so that guards can nest: when the inner of two ends, the depth falls
// from 2 to 1 and the checks stay quiet.
int quietDepth = 0;

// Infinity would pass the comparison alone, hence the finite test. Exactly 1.0 is usable, 0.9 is
// not.
bool usableTimeout(double value) { return std::isfinite(value) && value >= kShortestTimeout; }

QString shown(double value) { return QString::number(value); }

} // namespace

QuietTimeoutChecks::QuietTimeoutChecks() { ++quietDepth; }
QuietTimeoutChecks::~QuietTimeoutChecks() { --quietDepth; }

double checkedTimeout(double value, double fallback, const char* field)
{
    // Only an unusable value outside a quiet stretch goes on to the warning. With a fallback of
    // 300, 0.5 gives 300 either way.
    if (usableTimeout(value) || quietDepth > 0)
        return usableTimeout(value) ? value : fallback;
    qCWarning(log::userSettings, "%s of %s s is no usable timeout; using %s s", field, qUtf8Printable(shown(value)),
              qUtf8Printable(shown(fallback)));
    return fallback;
}

std::optional<double> checkedOptionalTimeout(const std::optional<double>& value, const char* field, const QString& owner)
{
    // An absent value is valid and passes without a warning.
    if (!value || usableTimeout(*value))
        return value;
    if (quietDepth > 0)
        return std::nullopt;
    qCWarning(log::userSettings, "%s of %s s%s is no usable timeout; it is dropped and the general one applies", field,
              qUtf8Printable(shown(*value)), qUtf8Printable(owner.isEmpty() ? QString() : QStringLiteral(" for ") + owner));
    return std::nullopt;
}

double checkedMultiplier(double value, double fallback, const char* field)
{
    // Factors have no floor of 1 as timeouts do: 0.25 passes, 0 does not.
    if (std::isfinite(value) && value > 0)
        return value;
    if (quietDepth > 0)
        return fallback;
    qCWarning(log::userSettings, "%s of %s is no usable factor; using %s", field, qUtf8Printable(shown(value)), qUtf8Printable(shown(fallback)));
    return fallback;
}

AppConfig checkedTimeouts(AppConfig config)
{
    config.customTimeout = checkedOptionalTimeout(config.customTimeout, "customTimeout", config.bundleIdentifier);
    config.instantTimeout = checkedOptionalTimeout(config.instantTimeout, "instantTimeout", config.bundleIdentifier);
    config.windowRuleTimeout = checkedOptionalTimeout(config.windowRuleTimeout, "windowRuleTimeout", config.bundleIdentifier);
    return config;
}

std::map<QString, AppConfig> checkedTimeouts(std::map<QString, AppConfig> configs)
{
    for (auto& [key, config] : configs)
        config = checkedTimeouts(std::move(config));
    return configs;
}

std::vector<QString> checkedApplicationIds(std::vector<QString> ids, const char* field)
{
    return acceptedApplicationIds(std::move(ids), field, quietDepth > 0);
}

std::map<QString, AppConfig> checkedRules(std::map<QString, AppConfig> configs)
{
    std::erase_if(configs, [](const auto& entry) {
        // Returning true drops the entry.
        const auto& [key, config] = entry;
        // The key names the application; a rule that leaves its own copy of the id empty still
        // belongs to it.
        const bool ownId = !config.bundleIdentifier.isEmpty();
        if (quietDepth > 0)
            return applicationIdProblem(key).has_value() || (ownId && applicationIdProblem(config.bundleIdentifier).has_value());
        // A refused key ends the test before the rule's own id is looked at.
        return !acceptApplicationId(key, "appConfigs") || (ownId && !acceptApplicationId(config.bundleIdentifier, "appConfigs"));
    });
    // Done after the erase, so a dropped rule causes no timeout warnings.
    return checkedTimeouts(std::move(configs));
}

} // namespace orvo
