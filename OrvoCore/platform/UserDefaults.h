#pragma once

#include "platform/Date.h"
#include "platform/Json.h"
#include "platform/Signal.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace orvo {

// One user-defaults domain: typed values under string keys, kept in one JSON file
// ($XDG_CONFIG_HOME/Orvo/<domain>.json, 0600) or only in memory. Every change is written at once,
// atomically, and merged key by key into the file's current content under a lock, so two processes
// that share a domain (the app-group suite) never drop each other's keys. Changes made by another
// process are noticed through a file watcher.
class UserDefaults {
public:
    static constexpr const char* kStandardDomain = "com.brumix.Orvo";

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

    // Re-reads the backing file; true when the store is readable (always, in memory).
    bool synchronize();

    QString filePath() const { return path_; }
    bool isPersistent() const { return !path_.isEmpty(); }

    // Emitted after a change made here and after a change by another process was noticed.
    Signal<> didChange;

private:
    void store(const QString& key, std::optional<Json> value);
    bool reloadFromFile();
    void watch();
    void removeStaleTemporaryFiles();

    QString path_;
    bool staleTemporaryFilesChecked_ = false;
    Json values_ = Json::object();
    std::unique_ptr<QFileSystemWatcher> watcher_;
};

} // namespace orvo
