/*
 * Names the services that start-up holds back and the interface through which they are released as
 * a set.
 */
#pragma once

#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace orvo {

// The services that start only once start-up has been authorized; always authorized together.
enum class StartupControlledService {
    // rawValue() uses the enumerator's number as an index into its name table, so a new service
    // needs its name at the same position there and an entry in allCases().
    processMonitor,
    autoQuitEngine,
    globalHotkeys,
    focusConnection,
    focusListener,
    aiIPC,
    permissionRescue,
    updater,
    helperCheck,
    hudHotkey,
    notificationAuthorization,
    notificationControlHooks,
};

namespace startupControlledService {
const std::vector<StartupControlledService>& allCases();
std::set<StartupControlledService> allCasesSet();
QString rawValue(StartupControlledService service);
// The match is exact, case included; other text gives none.
std::optional<StartupControlledService> fromRawValue(const QString& raw);
} // namespace startupControlledService

class StartupServiceAuthorizing {
public:
    virtual ~StartupServiceAuthorizing() = default;
    virtual void authorizeStartupServices(const std::set<StartupControlledService>& services) = 0;
};

} // namespace orvo
