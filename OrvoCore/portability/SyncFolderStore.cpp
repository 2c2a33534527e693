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

QString SyncFolderStore::ownFilePath() const { return folder_ + QLatin1Char('/') + deviceFileName(deviceID_); }

void SyncFolderStore::setStatus(bool available, const QString& problem)
{
    if (available == available_ && problem == lastProblem_)
        return;
    available_ = available;
    lastProblem_ = problem;
    statusChanged.emit();
}

void SyncFolderStore::refuse(const QString& name, const QString& why, const QString& identity)
{
    // Said once for each state of a file, not at every look at the folder.
    if (!reported_.insert(name + QLatin1Char('\n') + identity + QLatin1Char('\n') + why).second)
        return;
    qCWarning(log::cloudSync, "sync folder file %s refused and left as it is: %s", qUtf8Printable(name), qUtf8Printable(why));
}

std::optional<SyncFolderStore::Values> SyncFolderStore::readDeviceFile(const QString& path, const QString& name)
{
    struct stat info {};
    QString identity;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        identity = QStringLiteral("%1:%2:%3").arg(info.st_ino).arg(info.st_size).arg(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec);
    auto read = readPrivateFile(path, kMaxFileBytes);
    if (!read.ok()) {
        if (read.status != PrivateFileRead::Status::missing)
            refuse(name, read.error.isEmpty() ? QStringLiteral("not a regular file") : read.error, identity);
        return std::nullopt;
    }
    if (name == deviceFileName(deviceID_))
        ownFileOnDisk_ = read.bytes;
    const auto document = tryParseJson(read.bytes);
    if (!document || !document->is_object()) {
        refuse(name, QStringLiteral("not a JSON object (damaged, cut short or nested too deep)"), identity);
        return std::nullopt;
    }
    const auto format = document->find("format");
    const auto version = document->find("version");
    if (format == document->end() || *format != kFormatName || version == document->end() || !version->is_number_integer()) {
        refuse(name, QStringLiteral("not a settings sync file"), identity);
        return std::nullopt;
    }
    if (version->get<std::int64_t>() != kFormatVersion) {
        refuse(name, QStringLiteral("written in sync file version %1, which this Orvo does not read").arg(QString::fromStdString(version->dump())), identity);
        return std::nullopt;
    }
    const auto values = document->find("values");
    if (values == document->end() || !values->is_object()) {
        refuse(name, QStringLiteral("holds no values"), identity);
        return std::nullopt;
    }
    Values out;
    for (auto it = values->begin(); it != values->end(); ++it) {
        if (auto value = decodeValue(it.value()))
            out.emplace(QString::fromStdString(it.key()), std::move(*value));
        else
            refuse(name, QStringLiteral("the value of %1 is not readable and is skipped").arg(QString::fromStdString(it.key())), identity);
    }
    return out;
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
    QDir dir(folder_);
    QStringList names = dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return !isDeviceFileName(n); }), names.end());
    if (names.size() > kMaxDeviceFiles) {
        refuse(QStringLiteral("(folder)"), QStringLiteral("more than %1 device files; the rest are not read").arg(kMaxDeviceFiles),
               QString::number(names.size()));
        names = names.mid(0, kMaxDeviceFiles);
    }
    const QString ownName = deviceFileName(deviceID_);
    if (!names.contains(ownName))
        names.append(ownName);
    std::vector<std::pair<QString, Values>> others;
    ownFileOnDisk_.reset();
    ownFileUnreadable_ = false;
    for (const auto& name : names) {
        const QString path = folder_ + QLatin1Char('/') + name;
        auto values = readDeviceFile(path, name);
        if (name == ownName) {
            // This device is the only writer of its file: what is there is its own last state.
            if (values)
                own_ = std::move(*values);
            else
                ownFileUnreadable_ = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
            continue;
        }
        if (values)
            others.emplace_back(name, std::move(*values));
    }
    others_ = std::move(others);
    setStatus(true, {});
    return true;
}

std::map<QString, std::optional<QByteArray>> SyncFolderStore::shownData() const
{
    std::set<QString> keys;
    for (const auto& [key, value] : own_)
        keys.insert(key);
    for (const auto& [name, values] : others_)
        for (const auto& [key, value] : values)
            keys.insert(key);
    std::map<QString, std::optional<QByteArray>> out;
    auto* self = const_cast<SyncFolderStore*>(this);
    for (const auto& key : keys) {
        auto data = self->data(key);
        // An array is a value too: its text stands for it in the comparison.
        if (!data)
            if (auto array = self->array(key))
                data = QByteArray("array:") + QByteArray::fromStdString(array->dump());
        out.emplace(key, std::move(data));
    }
    return out;
}

std::optional<QByteArray> SyncFolderStore::data(const QString& key)
{
    std::vector<QByteArray> values;
    if (const auto it = own_.find(key); it != own_.end() && it->second.data)
        values.push_back(*it->second.data);
    for (const auto& [name, file] : others_)
        if (const auto it = file.find(key); it != file.end() && it->second.data)
            values.push_back(*it->second.data);
    if (values.empty())
        return std::nullopt;
    if (!combine_)
        return values.front();
    return combine_(key, values);
}

std::optional<Json> SyncFolderStore::array(const QString& key)
{
    if (const auto it = own_.find(key); it != own_.end() && it->second.array)
        return it->second.array;
    for (const auto& [name, file] : others_)
        if (const auto it = file.find(key); it != file.end() && it->second.array)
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
    if (writeOwnFile())
        return true;
    own_ = previous;
    return false;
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
    if (ownFileUnreadable_) {
        // Our own file, but damaged: kept beside it, byte for byte, before it is replaced.
        const QString aside = path + QStringLiteral(".unreadable-") + Scheduler::main().wallNow().toQDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
            makeAsideCopyPrivate(aside);
            qCWarning(log::cloudSync, "this device's damaged sync file was kept as %s", qUtf8Printable(aside));
            pruneAsideCopies();
        } else if (errno != ENOENT) {
            const QString problem = path + QStringLiteral(" is damaged and cannot be moved aside: ") + QString::fromLocal8Bit(std::strerror(errno));
            qCWarning(log::cloudSync, "%s", qUtf8Printable(problem));
            setStatus(true, problem);
            return false;
        }
        ownFileUnreadable_ = false;
    }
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
    if (!writeFileAtomically(path, bytes, FilePrivacy::privateToUser, &error)) {
        qCWarning(log::cloudSync, "the sync file %s could not be written: %s", qUtf8Printable(path), qUtf8Printable(error));
        setStatus(true, error);
        return false;
    }
    ownFileOnDisk_ = bytes;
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
        if (::unlink(QFile::encodeName(old).constData()) == 0)
            qCInfo(log::cloudSync, "an older damaged sync file was removed: %s", qUtf8Printable(old));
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
    QStringList wanted;
    if (available_) {
        wanted << folder_;
        for (const auto& [name, values] : others_)
            wanted << folder_ + QLatin1Char('/') + name;
    }
    const QStringList watched = watcher_->directories() + watcher_->files();
    QStringList missing;
    for (const auto& path : wanted)
        if (!watched.contains(path))
            missing << path;
    if (!missing.isEmpty())
        watcher_->addPaths(missing);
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
        const bool ok = reload();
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
        }
        if (!changed.isEmpty())
            didChangeExternally.emit(changed);
    });
}

} // namespace orvo
