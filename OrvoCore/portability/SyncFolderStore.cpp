#include "portability/SyncFolderStore.h"

#include "platform/AtomicFile.h"
#include "platform/Logging.h"
#include "platform/PrivateFile.h"

#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

namespace {

const QString kPrefix = QStringLiteral("orvo-device-");
const QString kSuffix = QStringLiteral(".json");

bool isDeviceFileName(const QString& name)
{
    return !name.startsWith(QLatin1Char('.')) && name.startsWith(kPrefix) && name.endsWith(kSuffix)
        && name.size() > kPrefix.size() + kSuffix.size();
}

QString identityOf(const struct stat& info)
{
    return QStringLiteral("%1:%2:%3").arg(info.st_ino).arg(info.st_size).arg(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec);
}

// What tells one version of a file from another without reading it; empty when nothing is there.
QString fileIdentity(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return identityOf(info);
}

// A file change through the seam tests use to stop or fail writes: true when it is to be made.
bool mayChangeFile(bool* pretend)
{
    switch (fileChanges::ask()) {
    case fileChanges::Verdict::make: *pretend = false; return true;
    case fileChanges::Verdict::pretend: *pretend = true; return false;
    case fileChanges::Verdict::refuse: *pretend = false; return false;
    }
    return true;
}

// The folder itself may be a link (a synced folder on another volume); only what is inside it is
// held to our rules.
QString folderProblem(const QString& folder)
{
    if (folder.isEmpty())
        return QStringLiteral("no sync folder is chosen");
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return folder + QStringLiteral(" is not a folder");
    if (::access(QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK) != 0)
        return folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

Json encodeValue(const SyncFolderStore::Value& value)
{
    Json out = Json::object();
    if (value.data)
        out["data"] = value.data->toBase64().toStdString();
    if (value.array)
        out["array"] = *value.array;
    return out;
}

std::optional<SyncFolderStore::Value> decodeValue(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    SyncFolderStore::Value value;
    if (const auto it = json.find("data"); it != json.end()) {
        if (!it->is_string())
            return std::nullopt;
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        value.data = *decoded;
    }
    if (const auto it = json.find("array"); it != json.end()) {
        if (!it->is_array())
            return std::nullopt;
        value.array = *it;
    }
    if (!value.data && !value.array)
        return std::nullopt;
    return value;
}

// A moved file may be a link planted under our name: only a regular file reached without following
// links has its mode changed, so nothing outside the folder is touched.
void makeAsideCopyPrivate(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

SyncFolderStore::SyncFolderStore(QString folder, QString deviceID, Combine combine)
    : folder_(std::move(folder)), deviceID_(std::move(deviceID)), combine_(std::move(combine))
{
    if (!folder_.isEmpty())
        folder_ = QDir::cleanPath(folder_);
}

SyncFolderStore::~SyncFolderStore()
{
    *alive_ = false;
    settle_.cancel();
    retry_.cancel();
}

QString SyncFolderStore::deviceFileName(const QString& deviceID) { return kPrefix + deviceID + kSuffix; }

bool SyncFolderStore::isConflictCopyName(const QString& name)
{
    if (!isDeviceFileName(name))
        return false;
    // A device id is letters, digits and hyphens (a UUID); the tools add dots, spaces and brackets.
    const QStringView id = QStringView(name).mid(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    return std::any_of(id.begin(), id.end(), [](QChar c) {
        return !(c == QLatin1Char('-') || (c.unicode() < 128 && c.isLetterOrNumber()));
    });
}

QString SyncFolderStore::ownFilePath() const { return folder_ + QLatin1Char('/') + deviceFileName(deviceID_); }

void SyncFolderStore::setStatus(bool available, const QString& problem)
{
    if (available == available_ && problem == lastProblem_)
        return;
    available_ = available;
    lastProblem_ = problem;
    statusChanged.emit();
}

std::map<QString, QString> SyncFolderStore::unreadableFiles() const
{
    std::map<QString, QString> out = combineRefused_;
    for (const auto& [name, file] : others_)
        if (!file.values)
            out.insert_or_assign(name, file.problem);
    return out;
}

SyncFolderStore::File SyncFolderStore::readDeviceFile(const QString& path, const QString& identity) const
{
    File file{identity, std::nullopt, {}};
    auto read = readPrivateFile(path, kMaxFileBytes);
    if (!read.ok()) {
        file.problem = read.status == PrivateFileRead::Status::missing ? QStringLiteral("gone")
                       : read.error.isEmpty()                          ? QStringLiteral("not a regular file")
                                                                       : read.error;
        return file;
    }
    const auto document = tryParseJson(read.bytes);
    if (!document || !document->is_object()) {
        file.problem = QStringLiteral("not a JSON object (damaged, cut short or nested too deep)");
        return file;
    }
    const auto format = document->find("format");
    const auto version = document->find("version");
    if (format == document->end() || *format != kFormatName || version == document->end() || !version->is_number_integer()) {
        file.problem = QStringLiteral("not a settings sync file");
        return file;
    }
    if (version->get<std::int64_t>() != kFormatVersion) {
        file.problem = QStringLiteral("written in sync file version %1, which this Orvo does not read").arg(QString::fromStdString(version->dump()));
        return file;
    }
    const auto values = document->find("values");
    if (values == document->end() || !values->is_object()) {
        file.problem = QStringLiteral("holds no values");
        return file;
    }
    Values out;
    for (auto it = values->begin(); it != values->end(); ++it) {
        if (auto value = decodeValue(it.value()))
            out.emplace(QString::fromStdString(it.key()), std::move(*value));
        else
            qCWarning(log::cloudSync, "sync folder file %s: the value of %s is not readable and is skipped",
                      qUtf8Printable(QFileInfo(path).fileName()), qUtf8Printable(QString::fromStdString(it.key())));
    }
    file.values = std::move(out);
    return file;
}

bool SyncFolderStore::reload()
{
    const QString problem = folderProblem(folder_);
    if (!problem.isEmpty()) {
        if (available_ || lastProblem_ != problem)
            qCWarning(log::cloudSync, "the sync folder is unavailable: %s", qUtf8Printable(problem));
        setStatus(false, problem);
        return false;
    }
    QStringList names = QDir(folder_).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QString ownName = deviceFileName(deviceID_);
    std::map<QString, File> others;
    bool ownSeen = false;
    for (const auto& name : names) {
        if (!isDeviceFileName(name))
            continue;
        const QString path = folder_ + QLatin1Char('/') + name;
        const QString identity = fileIdentity(path);
        if (name == ownName) {
            ownSeen = true;
            // This device is the only writer of its file: what is there is its own last state.
            if (identity == ownFileIdentity_ && !identity.isEmpty())
                continue;
            ownFileIdentity_ = identity;
            File own = readDeviceFile(path, identity);
            ownFileUnreadable_ = !own.values;
            if (own.values)
                own_ = std::move(*own.values);
            else if (reported_.insert(name + QLatin1Char('\n') + identity).second)
                qCWarning(log::cloudSync, "this device's own sync file %s cannot be read (%s); it is kept aside and written again",
                          qUtf8Printable(name), qUtf8Printable(own.problem));
            continue;
        }
        // A file that has not changed since it was read is not read again.
        if (const auto known = others_.find(name); known != others_.end() && known->second.identity == identity && !identity.isEmpty()) {
            others.insert(*known);
            continue;
        }
        File file = readDeviceFile(path, identity);
        if (file.problem == QStringLiteral("gone"))
            continue;
        // Said once for each state of a file, not at every look at the folder.
        if (!file.values && reported_.insert(name + QLatin1Char('\n') + identity).second)
            qCWarning(log::cloudSync, "sync folder file %s refused and left as it is: %s", qUtf8Printable(name), qUtf8Printable(file.problem));
        others.emplace(name, std::move(file));
    }
    if (!ownSeen) {
        ownFileIdentity_.clear();
        ownFileUnreadable_ = false;
    }
    const auto refusedBefore = unreadableFiles();
    others_ = std::move(others);
    setStatus(true, {});
    if (unreadableFiles() != refusedBefore)
        statusChanged.emit();
    return true;
}

void SyncFolderStore::noteRefusals(std::map<QString, QString> refused)
{
    // This device's own file is written again from what it holds now; no one need be told.
    refused.erase(deviceFileName(deviceID_));
    if (refused == combineRefused_)
        return;
    for (const auto& [name, why] : refused)
        if (reported_.insert(name + QLatin1Char('\n') + why).second)
            qCWarning(log::cloudSync, "the settings in sync folder file %s are left out: %s", qUtf8Printable(name), qUtf8Printable(why));
    combineRefused_ = refused;
    statusChanged.emit();
}

std::map<QString, std::optional<QByteArray>> SyncFolderStore::shownData()
{
    std::set<QString> keys;
    for (const auto& [key, value] : own_)
        keys.insert(key);
    for (const auto& [name, file] : others_)
        if (file.values)
            for (const auto& [key, value] : *file.values)
                keys.insert(key);
    std::map<QString, std::optional<QByteArray>> out;
    for (const auto& key : keys) {
        auto value = data(key);
        // An array is a value too: its text stands for it in the comparison.
        if (!value)
            if (auto list = array(key))
                value = QByteArray("array:") + QByteArray::fromStdString(list->dump());
        out.emplace(key, std::move(value));
    }
    return out;
}

std::vector<SyncFolderStore::Source> SyncFolderStore::sources(const QString& key) const
{
    std::vector<Source> values;
    if (const auto it = own_.find(key); it != own_.end() && it->second.data)
        values.push_back({deviceFileName(deviceID_), *it->second.data});
    for (const auto& [name, file] : others_)
        if (file.values)
            if (const auto it = file.values->find(key); it != file.values->end() && it->second.data)
                values.push_back({name, *it->second.data});
    return values;
}

std::optional<QByteArray> SyncFolderStore::data(const QString& key)
{
    const std::vector<Source> values = sources(key);
    if (!combine_)
        return values.empty() ? std::nullopt : std::optional<QByteArray>(values.front().bytes);
    Combined combined = combine_(key, values);
    noteRefusals(combined.refused);
    othersNewest_[key] = combined.othersNewest;
    othersSeen_[key] = combined.othersSeen;
    if (combined.ownRefused)
        ownRefused_.insert(key);
    else
        ownRefused_.erase(key);
    // Read again once the clock reaches the file left out (a setting of the clock reads the folder
    // again anyway); the timer is set once for each time waited for, not at every read.
    if (combined.readableAt && combined.readableAt != std::exchange(clockWaitFor_, combined.readableAt)) {
        const double wait = (double(combined.readableAt) / 1000.0) - Scheduler::main().wallNow().unixSeconds();
        clockWait_.cancel();
        std::weak_ptr<bool> alive = alive_;
        clockWait_ = Scheduler::main().after(std::max(0.0, wait), [this, alive, key] {
            if (!alive.lock())
                return;
            clockWait_ = {};
            clockWaitFor_ = 0;
            // The files are as they were; what the clock lets be taken of them changed.
            didChangeExternally.emit(QStringList{key});
        });
    }
    return combined.value;
}

std::uint64_t SyncFolderStore::othersSeen(const QString& key) const
{
    const auto it = othersSeen_.find(key);
    return it == othersSeen_.end() ? 0 : it->second;
}

std::vector<std::uint64_t> SyncFolderStore::othersNewest(const QString& key) const
{
    const auto it = othersNewest_.find(key);
    return it == othersNewest_.end() ? std::vector<std::uint64_t>{} : it->second;
}

std::optional<Json> SyncFolderStore::array(const QString& key)
{
    if (const auto it = own_.find(key); it != own_.end() && it->second.array)
        return it->second.array;
    for (const auto& [name, file] : others_)
        if (file.values)
            if (const auto it = file.values->find(key); it != file.values->end() && it->second.array)
                return it->second.array;
    return std::nullopt;
}

bool SyncFolderStore::set(const std::optional<QByteArray>& value, const QString& key)
{
    const Values previous = own_;
    if (value)
        own_[key] = Value{value, std::nullopt};
    else
        own_.erase(key);
    if (!writeOwnFile()) {
        own_ = previous;
        return false;
    }
    return true;
}

bool SyncFolderStore::keepDamagedOwnFileAside()
{
    const QString path = ownFilePath();
    // Our own file, but damaged: kept beside it, byte for byte, before it is replaced. Damaged twice
    // within a second, the earlier copy keeps its name.
    const QByteArray from = QFile::encodeName(path);
    QString error;
    const auto aside = placeAside(path, QStringLiteral(".unreadable-"), [&](const QByteArray& to) { return renameNoReplace(from, to); }, &error);
    if (aside && QFileInfo::exists(*aside)) {
        makeAsideCopyPrivate(*aside);
        qCWarning(log::cloudSync, "this device's damaged sync file was kept as %s", qUtf8Printable(*aside));
        pruneAsideCopies();
    } else if (!aside && QFileInfo::exists(path)) {
        const QString problem = path + QStringLiteral(" is damaged and cannot be moved aside: ") + error;
        qCWarning(log::cloudSync, "%s", qUtf8Printable(problem));
        setStatus(true, problem);
        return false;
    }
    ownFileUnreadable_ = false;
    return true;
}

bool SyncFolderStore::writeOwnFile()
{
    // A folder that went away (an unmounted volume) is not made again on the local disk.
    if (const QString problem = folderProblem(folder_); !problem.isEmpty()) {
        qCWarning(log::cloudSync, "nothing was written to the sync folder: %s", qUtf8Printable(problem));
        setStatus(false, problem);
        return false;
    }
    const QString path = ownFilePath();
    if (ownFileUnreadable_ && !keepDamagedOwnFileAside())
        return false;
    Json values = Json::object();
    for (const auto& [key, value] : own_)
        values[key.toStdString()] = encodeValue(value);
    Json document = Json::object();
    document["format"] = kFormatName;
    document["version"] = kFormatVersion;
    document["device"] = deviceID_.toStdString();
    document["values"] = std::move(values);
    const QByteArray bytes = dumpJsonSortedKeys(document);
    // Every device reads files up to this size; a larger one would be refused everywhere, this
    // device's own reader included.
    tooLarge_ = bytes.size() > kMaxFileBytes;
    if (tooLarge_) {
        const QString problem = QStringLiteral("the settings take %1 bytes, more than the %2 a sync file may hold; they are not synced")
                                    .arg(bytes.size())
                                    .arg(kMaxFileBytes);
        qCWarning(log::cloudSync, "%s", qUtf8Printable(problem));
        setStatus(true, problem);
        return false;
    }
    QString error;
    struct stat written {};
    if (!writeFileAtomically(path, bytes, FilePrivacy::privateToUser, &error, &written)) {
        qCWarning(log::cloudSync, "the sync file %s could not be written: %s", qUtf8Printable(path), qUtf8Printable(error));
        setStatus(true, error);
        return false;
    }
    // What was written, not what stands there now: a change made to it since is still to be read.
    ownFileIdentity_ = identityOf(written);
    setStatus(true, {});
    rearmWatcher();
    return true;
}

void SyncFolderStore::pruneAsideCopies()
{
    // The stamp in the name sorts by time; only copies of this device's own naming are removed.
    const QString pattern = deviceFileName(deviceID_) + QStringLiteral(".unreadable-*");
    QStringList copies = QDir(folder_).entryList({pattern}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    while (copies.size() > kKeptAsideCopies) {
        const QString old = folder_ + QLatin1Char('/') + copies.takeFirst();
        bool pretend = false;
        if (mayChangeFile(&pretend) && ::unlink(QFile::encodeName(old).constData()) == 0)
            qCInfo(log::cloudSync, "an older damaged sync file was removed: %s", qUtf8Printable(old));
    }
}

bool SyncFolderStore::hasConflictCopies() const
{
    return std::any_of(others_.begin(), others_.end(), [](const auto& entry) { return entry.second.values && isConflictCopyName(entry.first); });
}

std::optional<QByteArray> SyncFolderStore::ownData(const QString& key) const
{
    const auto it = own_.find(key);
    return it == own_.end() ? std::nullopt : it->second.data;
}

void SyncFolderStore::removeMergedConflictCopies(const QString& key, const QByteArray& merged)
{
    // Only a combiner merges what it reads into what this device writes; without one nothing was.
    if (!combine_ || ownFileUnreadable_ || ownData(key) != merged)
        return;
    for (auto it = others_.begin(); it != others_.end();) {
        const auto& [name, file] = *it;
        const bool merged = isConflictCopyName(name) && file.values && !combineRefused_.contains(name)
            && std::all_of(file.values->begin(), file.values->end(), [&](const auto& entry) { return own_.contains(entry.first); });
        const QString path = folder_ + QLatin1Char('/') + name;
        // Still the file that was read: a copy that changed since holds something not merged yet.
        bool pretend = false;
        if (merged && fileIdentity(path) == file.identity && mayChangeFile(&pretend) && ::unlink(QFile::encodeName(path).constData()) == 0) {
            qCInfo(log::cloudSync, "the conflict copy %s is merged into this device's file and was removed", qUtf8Printable(name));
            it = others_.erase(it);
            continue;
        }
        ++it;
    }
}

bool SyncFolderStore::synchronize()
{
    const bool ok = reload();
    rearmWatcher();
    return ok;
}

void SyncFolderStore::startWatching()
{
    if (watcher_ || folder_.isEmpty())
        return;
    watcher_ = std::make_unique<QFileSystemWatcher>();
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, [this] { folderChanged(); });
    QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, [this] { folderChanged(); });
    rearmWatcher();
}

void SyncFolderStore::rearmWatcher()
{
    if (!watcher_)
        return;
    // A folder or file replaced by a rename drops out of the watch; it is added again each time.
    // Every device file is watched, refused ones too, so one finished in place is read again.
    QStringList wanted;
    if (available_) {
        wanted << folder_ << ownFilePath();
        for (const auto& [name, file] : others_)
            wanted << folder_ + QLatin1Char('/') + name;
    }
    const QStringList watched = watcher_->directories() + watcher_->files();
    QStringList missing;
    for (const auto& path : wanted) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        const auto armed = watchedInodes_.find(path);
        if (watched.contains(path) && armed != watchedInodes_.end() && armed->second == std::uint64_t(info.st_ino))
            continue;
        // A file renamed into place (this device's own write, a copier's) leaves the watch on the
        // inode it replaced, which no longer hears of changes made to the path.
        if (watched.contains(path))
            watcher_->removePath(path);
        watchedInodes_[path] = std::uint64_t(info.st_ino);
        missing << path;
    }
    std::erase_if(watchedInodes_, [&](const auto& entry) { return !wanted.contains(entry.first); });
    if (!missing.isEmpty()) {
        watcher_->addPaths(missing);
        // What changed before its watch was set is heard of by no watch: looked at now.
        const bool changedUnwatched = std::any_of(missing.begin(), missing.end(), [&](const QString& path) {
            if (path == folder_)
                return false;
            const QString name = QFileInfo(path).fileName();
            const auto known = others_.find(name);
            const QString read = path == ownFilePath() ? ownFileIdentity_ : known != others_.end() ? known->second.identity : QString();
            return fileIdentity(path) != read;
        });
        if (changedUnwatched)
            folderChanged();
    }
    // While the folder is away, it is looked for again now and then.
    if (!available_ && !retry_) {
        std::weak_ptr<bool> alive = alive_;
        retry_ = Scheduler::main().every(kRetrySeconds, [this, alive] {
            if (alive.lock() && !available_ && folderProblem(folder_).isEmpty())
                folderChanged();
        }, 1.0);
    } else if (available_ && retry_) {
        retry_.cancel();
        retry_ = {};
    }
}

void SyncFolderStore::folderChanged()
{
    settle_.cancel();
    std::weak_ptr<bool> alive = alive_;
    settle_ = Scheduler::main().after(kChangeSettleSeconds, [this, alive] {
        if (!alive.lock())
            return;
        settle_ = {};
        const auto before = shownData();
        const auto toldBefore = othersNewest_;
        const bool wasAway = !available_;
        const bool ok = reload();
        // This device's own file damaged in place: written again from memory now, so the other
        // devices need not wait for this one's next change to read it.
        if (ok && ownFileUnreadable_ && !own_.empty())
            writeOwnFile();
        rearmWatcher();
        if (!ok)
            return;
        const auto after = shownData();
        QStringList changed;
        std::set<QString> keys;
        for (const auto& [key, value] : before)
            keys.insert(key);
        for (const auto& [key, value] : after)
            keys.insert(key);
        for (const auto& key : keys) {
            const auto b = before.find(key);
            const auto a = after.find(key);
            if ((b == before.end()) != (a == after.end()) || (b != before.end() && b->second != a->second))
                changed << key;
            // The same value, but the time the other devices' files tell moved: this device's clock
            // is judged again.
            else if (othersNewest(key) != (toldBefore.contains(key) ? toldBefore.at(key) : std::vector<std::uint64_t>{}))
                changed << key;
            // Back after being away: what was kept from it meanwhile is written now, though it may
            // show what it showed before (another device wrote its file there again first).
            else if (wasAway)
                changed << key;
        }
        if (!changed.isEmpty())
            didChangeExternally.emit(changed);
    });
}

} // namespace orvo
