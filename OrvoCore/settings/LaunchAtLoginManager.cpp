/*
 * Turns start at login on or off by asking the service for the current status first and then
 * registering or unregistering only where that status calls for it.
 */
#include "settings/LaunchAtLoginManager.h"

#include "settings/XdgAutostartEntry.h"

#include <cstdio>

namespace orvo {

LaunchAtLoginManager& LaunchAtLoginManager::shared()
{
    static LaunchAtLoginManager manager(std::make_shared<XdgAutostartEntry>());
    return manager;
}

LaunchAtLoginManager::LaunchAtLoginManager(std::shared_ptr<AutostartService> service) : service_(std::move(service)) {}

bool LaunchAtLoginManager::isLaunchAtLoginEnabled() const { return service_->status() == LoginItemStatus::enabled; }

void LaunchAtLoginManager::setLaunchAtLogin(bool enabled)
{
    const LoginItemStatus status = service_->status();
    std::optional<QString> error;
    if (enabled) {
        if (status == LoginItemStatus::enabled)
            return;
        // Also when switched off by the user or pointing elsewhere: registering again repairs it.
        error = service_->registerService();
    } else {
        // Only a missing registration needs no work: an entry that is switched off or starts
        // something else is removed too.
        if (status == LoginItemStatus::notRegistered)
            return;
        error = service_->unregisterService();
    }
    if (error) {
        const QByteArray line = QStringLiteral("Failed to update launch at login status: %1\n").arg(*error).toUtf8();
        // Written by length and flushed at once, so the line appears even when standard output is
        // buffered into a pipe.
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
        std::fflush(stdout);
    }
}

} // namespace orvo
