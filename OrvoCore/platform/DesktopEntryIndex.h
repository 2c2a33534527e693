#pragma once

#include "platform/DesktopEntry.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QFileSystemWatcher;

namespace orvo {

// The installed applications: every desktop entry under the XDG applications directories, by
// desktop id. Earlier directories win; an entry with Hidden=true removes its id. Safe to use from
// any thread; the directories are watched (from the main thread) and scanned again after a change.
class DesktopEntryIndex {
public:
    struct Entry {
        QString id;    // relative path below applications/, '/' -> '-', without ".desktop"
        QString path;
        DesktopEntry entry;
    };
    using EntryRef = std::shared_ptr<const Entry>;

    // With no directories given, $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications,
    // read from the environment again at every scan.
    explicit DesktopEntryIndex(std::optional<QStringList> applicationDirectories = std::nullopt);
    ~DesktopEntryIndex();
    DesktopEntryIndex(const DesktopEntryIndex&) = delete;
    DesktopEntryIndex& operator=(const DesktopEntryIndex&) = delete;

    static DesktopEntryIndex& shared();
    static QStringList defaultApplicationDirectories();

    // Scans now. Queries scan on their own the first time and after a watched directory changed.
    void rescan();
    // The next query scans again.
    void invalidate();

    EntryRef entry(const QString& desktopId);
    EntryRef entryForPath(const QString& path);
    // Matches in directory precedence order.
    std::vector<EntryRef> entriesForStartupWMClass(const QString& wmClass);
    // Case-insensitive: the entry's Name, its id, and for reverse-DNS ids the id's last component.
    std::vector<EntryRef> entriesForName(const QString& name);
    // By the file name of the program that Exec= starts.
    std::vector<EntryRef> entriesForExecutable(const QString& executableName);
    std::vector<EntryRef> allEntries();

    // Programs that start other programs: an Exec= through them says nothing about the process.
    static bool isGenericLauncher(const QString& programName);

private:
    struct Data;
    void ensureScannedLocked();
    void scanLocked();
    void watchLocked(const QStringList& directories);

    std::mutex mutex_;
    std::optional<QStringList> fixedDirectories_;
    std::shared_ptr<const Data> data_;
    bool dirty_ = true;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::shared_ptr<bool> alive_;
};

} // namespace orvo
