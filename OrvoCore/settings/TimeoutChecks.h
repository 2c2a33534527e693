#pragma once

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace orvo {

struct AppConfig;

// Every timeout that reaches the engine passes here wherever it enters (the settings file, a
// restored backup, a URL or bus command, a view): one that is not finite or shorter than this
// would quit applications seconds after start.
inline constexpr double kShortestTimeout = 1.0;

// The value, or the fallback when the value is not finite or below kShortestTimeout (logged once,
// naming the field).
double checkedTimeout(double value, double fallback, const char* field);
// Nothing in place of an unusable value (logged), so the timeout it overrides applies.
std::optional<double> checkedOptionalTimeout(const std::optional<double>& value, const char* field, const QString& owner = {});
// A factor that shortens timeouts: zero, negative or not finite becomes the fallback (logged).
double checkedMultiplier(double value, double fallback, const char* field);
// The rule with its custom, instant and window-rule timeouts checked.
AppConfig checkedTimeouts(AppConfig config);
std::map<QString, AppConfig> checkedTimeouts(std::map<QString, AppConfig> configs);

// Application ids are checked at the same entries: a list keeps its order without the ids that
// cannot be taken (each logged, naming the field), and a rule whose key or id cannot be taken is
// dropped with its key.
std::vector<QString> checkedApplicationIds(std::vector<QString> ids, const char* field);
std::map<QString, AppConfig> checkedRules(std::map<QString, AppConfig> configs);

// While one lives, the checks repair without logging: for a document that is read twice (checked
// first, then read for real), so each repair is logged once.
class QuietTimeoutChecks {
public:
    QuietTimeoutChecks();
    ~QuietTimeoutChecks();
    QuietTimeoutChecks(const QuietTimeoutChecks&) = delete;
    QuietTimeoutChecks& operator=(const QuietTimeoutChecks&) = delete;
};

} // namespace orvo
