#pragma once

#include "platform/ApplicationIdentity.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/ProcessTable.h"
#include "platform/Workspace.h"

#include <QString>

#include <mutex>
#include <optional>

namespace orvo {

// What every Linux workspace shares: installed applications are desktop entries, and a process
// is described from /proc and its desktop identity.
class DesktopWorkspace : public Workspace {
public:
    RunningApplicationRef currentApplication() override;
    std::optional<QString> urlForApplication(const QString& bundleIdentifier) override;
    std::optional<QString> localizedName(const QString& url) override;

    DesktopEntryIndex& desktopEntries() const { return index_; }
    const ProcessTable& processTable() const { return table_; }

protected:
    DesktopWorkspace(DesktopEntryIndex& index, const ProcessTable& table);

    // The launch time of a process from its start time in clock ticks after boot.
    std::optional<Date> launchDate(std::uint64_t startTime) const;
    QString procRoot() const;

    DesktopEntryIndex& index_;
    const ProcessTable& table_;
    ApplicationIdentityResolver resolver_;

private:
    std::mutex currentLock_;
    RunningApplicationRef current_;
    std::optional<double> bootTime_; // unix seconds
};

// No X11 display (none configured, or a Wayland session without Xwayland): no running
// applications, never trusted. Installed applications still come from the desktop entries.
class NullWorkspace final : public DesktopWorkspace {
public:
    // reason is logged once, when the workspace is made.
    explicit NullWorkspace(const QString& reason, DesktopEntryIndex& index = DesktopEntryIndex::shared(),
                           const ProcessTable& table = ProcessTable::shared());

    std::vector<RunningApplicationRef> runningApplications() override { return {}; }
    RunningApplicationRef runningApplication(pid_t) override { return nullptr; }
    std::vector<RunningApplicationRef> runningApplications(const QString&) override { return {}; }
    bool hasWindowManagerAndKeySimulation() override { return false; }
};

} // namespace orvo
