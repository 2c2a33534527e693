#pragma once

#include "platform/Json.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "portability/CloudKeyValueStoring.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QFileSystemWatcher;

namespace orvo {

// The cloud key-value store kept in a folder that a file-sync tool (Syncthing, Nextcloud, a network
// share) copies between the user's devices.
//
// Each device writes only its own file, "orvo-device-<device id>.json", atomically (temporary file,
// fsync, rename), so two devices writing at the same moment never write the same file and a sync
// tool never has to choose between them. The store's value for a key is read from every device
// file together: this device's first, then the others in name order; where several hold bytes for
// one key, `combine` joins them (the settings profile is merged over its revisions). Conflict
// copies that a tool makes anyway ("orvo-device-<id>.sync-conflict-....json", "orvo-device-<id>
// (conflicted copy ...).json") are read like any other device's file; once this device has written
// its own file with their content merged in, they are removed.
//
// Every file in the folder is untrusted: it is opened without following links and without
// blocking, must be a regular file of at most kMaxFileBytes holding this store's format, and is
// otherwise refused, left as it is and reported (unreadableFiles()). Every device file is watched,
// this device's own included, so a file finished or damaged in place is read again once it is
// whole; this device's own file found damaged is kept aside and written again from memory. Hidden
// files (the tools' and our own temporary files) are not read.
class SyncFolderStore final : public CloudKeyValueStoring {
public:
    // The largest file read, and the largest this device writes: settings that need more are not
    // synced, and the status says why.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    // Damaged copies of this device's own file kept beside it; older ones are removed.
    static constexpr int kKeptAsideCopies = 3;
    static constexpr int kFormatVersion = 1;
    static constexpr const char* kFormatName = "orvo-sync-store";
    // Changes from the folder are taken in this long after the last one, so a tool's burst of
    // writes is read once.
    static constexpr double kChangeSettleSeconds = 1.0;
    // While the folder is unavailable it is looked for again this often.
    static constexpr double kRetrySeconds = 5.0;

    // Values of one key, each with the name of the file it came from, this device's first.
    struct Source {
        QString file;
        QByteArray bytes;
    };
    // What `combine` makes of them; `refused` names the files whose value it would not take, and why;
    // `othersNewest` holds the newest revision stamp of each other device's value, taken or not,
    // `newest` the newest of all it took.
    struct Combined {
        std::optional<QByteArray> value;
        std::map<QString, QString> refused;
        std::vector<std::uint64_t> othersNewest;
        std::uint64_t newest = 0;
        // This device's own value was refused: its file is to be written again.
        bool ownRefused = false;
        // When a value left out until this device's clock reaches it may be taken (ms since the
        // epoch; 0: none waits). The folder is read again then.
        std::uint64_t readableAt = 0;
        // The newest stamp of another device among the values taken, and the newest of this
        // device's own value as read.
        std::uint64_t othersSeen = 0;
        std::uint64_t ownNewest = 0;
    };
    // Joins every file's bytes for one key (also a single file's, so it can refuse them); no value:
    // the key holds nothing worth reading.
    using Combine = std::function<Combined(const QString& key, const std::vector<Source>& values)>;

    // An empty folder makes a store that is unavailable: it holds nothing and synchronize() is false.
    SyncFolderStore(QString folder, QString deviceID, Combine combine = {});
    ~SyncFolderStore() override;
    SyncFolderStore(const SyncFolderStore&) = delete;
    SyncFolderStore& operator=(const SyncFolderStore&) = delete;

    std::optional<QByteArray> data(const QString& key) override;
    std::optional<Json> array(const QString& key) override;
    bool set(const std::optional<QByteArray>& value, const QString& key) override;
    // Reads the folder again; false when it is missing, not a folder or cannot be listed.
    bool synchronize() override;

    const QString& folder() const { return folder_; }
    QString ownFilePath() const;
    // What this device's own file's name, and the names of conflict copies of it, begin with.
    QString ownFilePrefix() const { return deviceFileName(deviceID_).chopped(5); }
    static QString deviceFileName(const QString& deviceID);
    // A conflict copy a file-sync tool made of a device file: a device file whose id part is none.
    static bool isConflictCopyName(const QString& name);
    // Whether the last look at the folder found it.
    bool isAvailable() const { return available_; }
    // Why the last look or write failed, for a status line; empty when it did not.
    const QString& lastProblem() const { return lastProblem_; }
    // False when the last write was refused for a reason that waiting does not mend (too large).
    bool lastWriteMayRecover() const { return !tooLarge_; }
    // Every file's bytes for the key as the last look read them, this device's first.
    std::vector<Source> sources(const QString& key) const;
    // The newest revision stamp of each other device's file for the key at its last read.
    std::vector<std::uint64_t> othersNewest(const QString& key) const;
    // The newest stamp of another device taken in at the key's last read.
    std::uint64_t othersSeen(const QString& key) const;
    // Whether this device's own value was refused at the key's last read.
    bool ownRefused(const QString& key) const { return ownRefused_.contains(key); }
    // The device files of other devices that are not read as they stand (another format, damaged,
    // cut short, too large, a link, a profile the combiner refused), each with why, by file name.
    std::map<QString, QString> unreadableFiles() const;

    // Whether the folder holds conflict copies that were read.
    bool hasConflictCopies() const;
    // What this device's own file holds for the key.
    std::optional<QByteArray> ownData(const QString& key) const;
    // Removes the conflict copies read at the last look, unchanged since, once this device's own
    // file holds `merged` for the key (the caller merged it from what that look read, the copies
    // included) and every other key they hold.
    void removeMergedConflictCopies(const QString& key, const QByteArray& merged);

    // Watches the folder and every device file in it. Changes are read kChangeSettleSeconds after
    // the last event; a change of this device's own file to the bytes it wrote is not a change.
    void startWatching();
    // What the watcher calls; tests call it directly.
    void folderChanged();

    // The keys whose value changed through another device's file.
    Signal<QStringList> didChangeExternally;
    // isAvailable(), lastProblem() or unreadableFiles() changed.
    Signal<> statusChanged;

    struct Value {
        std::optional<QByteArray> data;
        std::optional<Json> array;
        bool operator==(const Value&) const = default;
    };

private:
    using Values = std::map<QString, Value>;
    // One device file as last read.
    struct File {
        QString identity;             // inode, size and time: a file changed or replaced gets another
        std::optional<Values> values; // none: refused
        QString problem;              // why it was refused
    };
    bool reload();
    File readDeviceFile(const QString& path, const QString& identity) const;
    std::map<QString, std::optional<QByteArray>> shownData();
    bool writeOwnFile();
    // Keeps this device's damaged own file aside; false when it is there and cannot be moved.
    bool keepDamagedOwnFileAside();
    void setStatus(bool available, const QString& problem);
    void rearmWatcher();
    void pruneAsideCopies();
    void noteRefusals(std::map<QString, QString> refused);

    QString folder_;
    QString deviceID_;
    Combine combine_;
    Values own_;
    // Every device file but this device's own, by name.
    std::map<QString, File> others_;
    std::optional<QByteArray> ownFileOnDisk_;
    QString ownFileIdentity_;
    bool ownFileUnreadable_ = false;
    bool tooLarge_ = false;
    bool available_ = false;
    QString lastProblem_;
    // Files the combiner refused at its last call, by name.
    std::map<QString, QString> combineRefused_;
    std::map<QString, std::vector<std::uint64_t>> othersNewest_;
    std::map<QString, std::uint64_t> othersSeen_;
    // Reads the folder again when a file left out for this device's clock may be taken.
    ScheduledWork clockWait_;
    std::uint64_t clockWaitFor_ = 0;
    std::set<QString> ownRefused_;
    std::set<QString> reported_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    // The inode each watched path had when its watch was set: a watch stays with its inode, so a
    // path that names another one now is watched again.
    std::map<QString, std::uint64_t> watchedInodes_;
    ScheduledWork settle_;
    ScheduledWork retry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
