#pragma once

#include "platform/Date.h"
#include "platform/JsonFwd.h"
#include "platform/RetryBackoff.h"
#include "platform/Signal.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileSystemWatcher;

namespace orvo {

struct JsonObjectSalvage;

// One user-defaults domain: typed values under string keys, kept in one JSON file
// ($XDG_CONFIG_HOME/Orvo/<domain>.json, 0600) or only in memory. Every change is written at once,
// atomically, and merged key by key into the file's current content under a lock, so two processes
// that share a domain (the app-group suite) never drop each other's keys. Changes made by another
// process (a text editor, a sync tool) are noticed through a watcher on the folder, since such
// writers replace the file through a rename, and again under the lock before every write. A value
// that another writer changed while ours was waiting to be written is merged with ours (JsonMerge.h;
// values stored as data are merged as the JSON they hold), so neither side's change is lost.
// changedElsewhere then names the keys, so the owners of those values take the merged ones in.
//
// The file may be a symbolic link to a regular file of the same user (a dotfile manager keeps it
// so): it is read and written through the link, the atomic replace happens beside the target, and
// the link stays. A link to anything else is refused as untouchable below, naming where it leads.
//
// A file that cannot be read as a JSON object (malformed, nested too deep, over 32 MiB) is never
// written over. Met when the store is made, it is kept aside at once, byte for byte
// ("<file>.unreadable-<UTC time>", 0600; beside the target of a link), and whatever can still be
// read of it is kept: each member of the object is read on its own (JsonObjectSalvage), so text
// that is no UTF-8 is mended and a member that cannot be read, or that the end of the file cuts
// off, is left out alone. A file over the limit is read again in pieces from where it is kept, each
// value up to the limit setOwnKeys gives its key. What was read is written in the file's
// place at once; setAsideAtStart() says what happened. Met by a later reload, a damaged file may be
// a write caught half-way: the values in memory stay and the file is renamed aside before the
// next write; if it is still unreadable kUnreadableGrace seconds later (no writer half-way through
// its edit), it is kept aside then and the values in memory are written in its place. Each is
// logged, every value left out by its key. A folder, FIFO or other non-regular thing in place of the
// file, a refused link, or a file that cannot be opened, is left alone and never read: a stand-in
// beside it takes its part (blockedAtStart). Writes fail with a log line, and the values stay in
// memory, while the lock file ("<file>.lock") is no regular file.
//
// A write that fails (a full disk, no descriptors left, any of the above) loses nothing: the
// changes it carried stay in memory, go into every later write and survive every re-read of the
// file, and are written again after a pause that doubles from kFirstRetryDelay up to
// kLongestRetryDelay, until a write succeeds. The file keeps its last good content meanwhile.
class UserDefaults {
public:
    static constexpr const char* kStandardDomain = "com.brumix.Orvo";
    static constexpr double kFirstRetryDelay = 1.0;
    static constexpr double kLongestRetryDelay = 60.0;
    static constexpr double kUnreadableGrace = 2.0;

    // In memory only: for tests and for documents that must not touch the disk.
    UserDefaults();
    // Backed by the given file.
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's domain. Tests may install their own.
    static std::shared_ptr<UserDefaults> standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);
    // A named suite, shared by every caller in the process; nullptr when the name cannot be a domain.
    static std::shared_ptr<UserDefaults> suite(const QString& name);
    // Forgets the shared instances (tests switch XDG folders between cases).
    static void resetSharedInstances();
    // flush() on the standard domain and every suite in use (at exit).
    static void flushSharedInstances();

    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<std::int64_t> integer(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<Date> date(const QString& key) const;
    // Arrays and dictionaries of plain JSON values.
    std::optional<Json> value(const QString& key) const;
    bool contains(const QString& key) const;

    void setData(const QString& key, const QByteArray& value);
    void setString(const QString& key, const QString& value);
    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, std::int64_t value);
    void setDouble(const QString& key, double value);
    void setDate(const QString& key, Date value);
    void setValue(const QString& key, const Json& value);
    void remove(const QString& key);
    // The changes `changes` makes land in one write of the file: a crash leaves all of them or
    // none. Nested batches write once, at the end of the outermost.
    void batch(const std::function<void()>& changes);

    // Re-reads the backing file; true when the store is readable (always, in memory).
    bool synchronize();

    // For a value in the file that cannot be used while the rest of the file stays in use: keeps a
    // copy of the file as it is now, byte for byte, beside it ("<file>.unreadable-<UTC time>",
    // 0600), and logs why. The same bytes are kept once. Returns the copy's path; nothing when the
    // store has no file or the copy failed (logged).
    std::optional<QString> keepCopyOfFile(const QString& reason);

    QString filePath() const { return path_; }
    bool isPersistent() const { return !path_.isEmpty(); }

    // What the store did with a damaged file it met when it was made.
    struct SetAside {
        QString keptAs;           // where the file is kept as it was
        bool newlyKept = true;    // false when the same bytes were kept at an earlier start
        bool wasTooLarge = false; // over the read limit
        std::vector<QString> kept;    // its keys that are in use
        std::vector<QString> leftOut; // its keys that are not (empty: a part without a readable key)
    };
    const std::optional<SetAside>& setAsideAtStart() const { return setAside_; }

    // Something Orvo cannot read in the file's place (a folder, a FIFO, a file it may not open, a
    // link it does not follow) is left alone: the values are read from and written to a stand-in
    // beside it ("<file>.saved", 0600) instead, so that nothing saved meanwhile is lost. Once the
    // place is free again the stand-in moves back into it. A file put back there (or made readable
    // again), whatever its time, is merged with it over the values the stand-in began from
    // ("<file>.saved.base"): each value changed in the stand-in since wins, merged with the file's
    // as a change of ours is with another writer's; every other value is the file's. The stand-in
    // is then kept aside ("<file>.saved.merged-<UTC time>"). Without what it began from, the newer
    // of the two is used and the other kept aside ("….unused-<UTC time>").
    static QString standInPathFor(const QString& filePath);
    static QString standInBasePathFor(const QString& filePath);
    // For a store that found its file blocked at the start: the values as they are now (what a
    // backup made good at the start, say) are what the stand-in began from, so the changes made
    // from here on are those merged into the file when it is back. Blocked while in use, the
    // file's last values are taken so by themselves. The first mark holds until the file is back.
    void markStandInBase();
    // A file that came back and was merged with the stand-in.
    struct Rejoined {
        QString file;
        QString keptAs;                  // where the stand-in is kept
        std::vector<QString> changedKeys; // the keys changed in it meanwhile, which were merged in
    };
    const std::optional<Rejoined>& rejoinedAtStart() const { return rejoinedAtStart_; }
    // Emitted once a file that came back while the store is in use was merged (after the values,
    // and before didChange).
    Signal<const Rejoined&> rejoined;
    struct Blocked {
        enum class Kind { folder, notAFile, unreadable, refusedLink };
        Kind kind = Kind::unreadable;
        QString detail;            // why it cannot be read, or where the link leads
        QString savedIn;           // the stand-in
        bool newlyBlocked = true;  // no stand-in was there yet
    };
    // What stood in the file's place when the store was made.
    const std::optional<Blocked>& blockedAtStart() const { return blocked_; }

    // The keys Orvo writes, each with the largest value (in bytes of its JSON text) it may hold;
    // given once at start-up. Salvaging a damaged file, a value of one of them that holds text that
    // is no UTF-8 is left out (Orvo writes none, and mended it would name something else), and in a
    // file over the read limit each is kept up to its own limit; any other key up to kOtherValueLimit.
    static constexpr std::int64_t kOtherValueLimit = 1024 * 1024;
    static void setOwnKeys(std::map<std::string, std::int64_t> keys);

    // Changes made here that are not in the file yet because their write failed.
    bool hasUnsavedChanges() const;
    bool hasUnsavedChange(const QString& key) const;
    // Writes the unsaved changes now (at exit, say) instead of at the next retry; true when none
    // is left.
    bool flush();

    // Emitted after a change made here and after a change by another process was noticed.
    Signal<> didChange;
    // Emitted, before didChange, with the keys whose values another program changed in the file,
    // once those values (merged with ours where we had a change of the same key waiting) are here.
    Signal<const std::vector<QString>&> changedElsewhere;
    // Emitted with true when a write fails while none was failing, and with false once the
    // changes are written after all.
    Signal<bool> writeFailureChanged;

    // What a read of the backing file found: nothing, a JSON object, damage to keep aside, or
    // something that must be left alone.
    enum class FileState { missing, read, unreadable, untouchable };

private:
    void store(const QString& key, std::optional<Json> value);
    // With the lock held, when the store is made: keeps a damaged file aside and takes in what can
    // be read of it.
    void setAsideDamagedFile();
    void logSalvage(const QString& problem, const QString& keptAs, const JsonObjectSalvage* salvage) const;
    // With the unsaved changes applied over the file's current content; true when written.
    bool writeUnsaved(bool retrying);
    void applyUnsaved();
    void retryLater();
    FileState reloadFromFile(QString* problem = nullptr);
    // With the lock held: takes the file's values, or renames an unreadable file aside. Returns why
    // nothing may be written over the file, if that is so.
    // fileRead: set when the file was there and read whole; writePath: where a write goes (the
    // target of a link that may be followed).
    std::optional<QString> mergeFileUnderLock(bool* fileRead = nullptr, QString* writePath = nullptr);
    // Takes what the file holds now as the file's values, merges it into every unsaved change of
    // the same key, and adds the keys another writer changed to changedElsewhere_.
    void takeFileValues(Json file);
    // Whether the file, as last read, holds every unsaved change already.
    bool holdsUnsaved() const;
    void announceChangesElsewhere();
    void onFolderChanged();
    void recoverFromUnreadableFileLater();
    // Merges a file put back in place of what blocked it with the stand-in, under the lock.
    void rejoinStandIn();
    void writeStandInBase(const Json& values);
    void watch();
    void removeStaleTemporaryFiles();

    // What tells one version of the file from another without reading it.
    struct FileIdentity {
        bool exists = false;
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        std::uint64_t linkInode = 0; // when the path is a symbolic link; the rest is its target's
        std::uint32_t mode = 0;      // a file made readable again is another version
        bool operator==(const FileIdentity&) const = default;
    };
    FileIdentity currentIdentity() const;

    QString path_;
    // The values, the file's values and the unsaved changes (Documents, in the source file): behind a
    // pointer so that this header needs the document type by name only.
    struct Documents;
    std::unique_ptr<Documents> docs_;
    bool staleTemporaryFilesChecked_ = false;
    int batchDepth_ = 0;
    bool batchChanged_ = false;
    std::optional<FileIdentity> knownIdentity_;
    // The damaged file read member by member at the start, while it is still in place.
    std::optional<FileIdentity> salvagedIdentity_;
    std::optional<SetAside> setAside_;
    std::optional<Blocked> blocked_;
    // The values are read from and written to the stand-in.
    bool onStandIn_ = false;
    std::optional<Rejoined> rejoinedAtStart_;
    std::optional<Rejoined> pendingRejoin_;
    // Past the first read: a file that was damaged when the store was made is kept aside whatever it costs.
    bool started_ = false;
    std::vector<QString> changedElsewhere_;
    bool recoveryScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool writeFailing_ = false;
    QString lastFailure_;
    RetryBackoff retry_{kFirstRetryDelay, kLongestRetryDelay};
    std::unique_ptr<QFileSystemWatcher> watcher_;
};

} // namespace orvo
