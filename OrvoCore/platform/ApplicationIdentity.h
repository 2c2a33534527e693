#pragma once

#include "platform/DesktopEntryIndex.h"

#include <QString>

#include <sys/types.h>

#include <optional>
#include <vector>

namespace orvo {

class ProcessTable;

// What a window says about the application that owns it.
struct WindowHints {
    std::optional<QString> gtkApplicationId; // _GTK_APPLICATION_ID
    std::optional<QString> wmClassInstance;  // WM_CLASS, first string
    std::optional<QString> wmClassName;      // WM_CLASS, second string
    bool operator==(const WindowHints&) const = default;
};

// The desktop id a process runs as, and how it was found.
struct ApplicationIdentity {
    // systemdUnit: the first process of an app unit. inheritedUnit: another process of that unit,
    // which it was not made for; it names the application only when nothing of its own does.
    enum class Source { flatpak, snap, systemdUnit, launchedDesktopFile, gtkApplicationId, wmClass, executable, inheritedUnit };

    QString desktopId;
    // The installed entry; a sandboxed application may have none exported.
    DesktopEntryIndex::EntryRef entry;
    Source source = Source::executable;

    // Name[locale] of the entry; the index keeps the texts of the process's language only.
    std::optional<QString> localizedName(const QString& locale = {}) const;
    // Found on the process itself (its sandbox, unit, launch environment or executable), not on a
    // window that may belong to anyone.
    bool restsOnTheProcess() const
    {
        return source != Source::gtkApplicationId && source != Source::wmClass && source != Source::inheritedUnit;
    }
};

// Ties a process to a desktop id, in this order: the Flatpak or Snap id of its sandbox; the systemd
// scope or service the desktop launched it into; GIO_LAUNCHED_DESKTOP_FILE; the windows'
// _GTK_APPLICATION_ID; WM_CLASS against StartupWMClass, then entry names; its executable against
// Exec=. Sandbox ids stand on their own; every other hint must name an installed entry.
// Inherited hints count only for the process they were made for: a unit for its first process
// (the earliest started of its members), the launch variable for the pid it names. Any other
// process of a unit is identified by its own hints, and by the unit only when it has none.
class ApplicationIdentityResolver {
public:
    // procRoot is where <pid>/root/.flatpak-info is read; empty: the table's own.
    explicit ApplicationIdentityResolver(DesktopEntryIndex& index, const ProcessTable& table, QString procRoot = {});

    std::optional<ApplicationIdentity> identify(pid_t pid, const std::vector<WindowHints>& windows = {}) const;
    // Only what the process itself carries (sandbox, unit, launch environment): how the desktop
    // launched it, whatever windows it has. Never an inherited unit.
    std::optional<ApplicationIdentity> identifyLaunched(pid_t pid) const;

    std::optional<ApplicationIdentity> fromFlatpakInfo(pid_t pid) const;
    std::optional<ApplicationIdentity> fromCgroup(pid_t pid) const;
    std::optional<ApplicationIdentity> fromLaunchedDesktopFile(pid_t pid) const;
    std::optional<ApplicationIdentity> fromWindows(const std::vector<WindowHints>& windows) const;
    std::optional<ApplicationIdentity> fromExecutable(pid_t pid, const std::vector<WindowHints>& windows) const;

    struct CgroupUnit {
        enum class Kind { flatpak, snap, systemd } kind;
        // The sandbox id, or the candidate ids of a systemd unit, best first.
        QStringList ids;
    };
    // Reads the leaf unit of a /proc/<pid>/cgroup text.
    static std::optional<CgroupUnit> parseCgroup(const QString& cgroup);
    // Resolves systemd's \xNN escapes.
    static QString unescapeUnitName(const QString& text);

private:
    // Whether pid started the unit whose cgroup is unitPath: none of the unit's members started
    // before it.
    bool startedTheUnit(pid_t pid, const QString& unitPath) const;

    DesktopEntryIndex& index_;
    const ProcessTable& table_;
    QString procRoot_;
};

} // namespace orvo
