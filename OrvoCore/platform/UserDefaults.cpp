#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvo {

namespace {

// Data and dates have no JSON form of their own; they are stored as one-member tagged objects.
constexpr const char* kDataTag = "$data";
constexpr const char* kDateTag = "$date";

Q_LOGGING_CATEGORY(defaultsLog, "com.brumix.Orvo.UserDefaults", QtInfoMsg)

std::shared_ptr<UserDefaults>& installedStandard()
{
    static std::shared_ptr<UserDefaults> standard;
    return standard;
}

std::map<QString, std::weak_ptr<UserDefaults>>& suites()
{
    static std::map<QString, std::weak_ptr<UserDefaults>> map;
    return map;
}

bool isValidDomain(const QString& name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,200}$"));
    return valid.match(name).hasMatch();
}

std::shared_ptr<UserDefaults> sharedDomain(const QString& name)
{
    auto& entry = suites()[name];
    if (auto existing = entry.lock())
        return existing;
    auto created = std::make_shared<UserDefaults>(paths::userDefaultsDirectory() + QLatin1Char('/') + name + QStringLiteral(".json"));
    entry = created;
    return created;
}

const Json* tagged(const Json& v, const char* tag)
{
    if (v.is_object() && v.size() == 1) {
        auto it = v.find(tag);
        if (it != v.end())
            return &*it;
    }
    return nullptr;
}

// Holds an exclusive lock on "<file>.lock" for the lifetime of the object.
class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        fd_ = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_ = -1;
};

std::optional<Json> readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto parsed = tryParseJson(file.readAll());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

} // namespace

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(const QString& filePath) : path_(filePath)
{
    reloadFromFile();
    watch();
}

UserDefaults::~UserDefaults() = default;

std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    if (auto& s = installedStandard())
        return s;
    return sharedDomain(QString::fromLatin1(kStandardDomain));
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) { installedStandard() = std::move(defaults); }

std::shared_ptr<UserDefaults> UserDefaults::suite(const QString& name)
{
    if (!isValidDomain(name) || name == QLatin1String(kStandardDomain))
        return nullptr;
    return sharedDomain(name);
}

void UserDefaults::resetSharedInstances()
{
    suites().clear();
    installedStandard().reset();
}

std::optional<Json> UserDefaults::value(const QString& key) const
{
    auto it = values_.find(key.toStdString());
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

bool UserDefaults::contains(const QString& key) const { return values_.contains(key.toStdString()); }

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    auto v = value(key);
    if (!v)
        return std::nullopt;
    if (const Json* payload = tagged(*v, kDataTag); payload && payload->is_string()) {
        try {
            return decodeJson<QByteArray>(*payload);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    auto v = value(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return decodeJson<QString>(*v);
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    auto v = value(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(const QString& key) const
{
    auto v = value(key);
    if (!v || !v->is_number())
        return std::nullopt;
    try {
        return decodeJson<std::int64_t>(*v);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    auto v = value(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<Date> UserDefaults::date(const QString& key) const
{
    auto v = value(key);
    if (!v)
        return std::nullopt;
    if (const Json* payload = tagged(*v, kDateTag); payload && payload->is_number())
        return Date::fromSecondsSinceReferenceDate(payload->get<double>());
    return std::nullopt;
}

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    Json v = Json::object();
    v[kDataTag] = encodeJson(value);
    store(key, std::move(v));
}

void UserDefaults::setString(const QString& key, const QString& value) { store(key, encodeJson(value)); }
void UserDefaults::setBool(const QString& key, bool value) { store(key, Json(value)); }
void UserDefaults::setInteger(const QString& key, std::int64_t value) { store(key, Json(value)); }
void UserDefaults::setDouble(const QString& key, double value) { store(key, encodeJson(value)); }

void UserDefaults::setDate(const QString& key, Date value)
{
    Json v = Json::object();
    v[kDateTag] = encodeJson(value);
    store(key, std::move(v));
}

void UserDefaults::setValue(const QString& key, const Json& value) { store(key, value); }
void UserDefaults::remove(const QString& key) { store(key, std::nullopt); }

void UserDefaults::store(const QString& key, std::optional<Json> value)
{
    const std::string k = key.toStdString();
    if (isPersistent()) {
        // The lock file lives beside the store, so the folder must exist before the first lock.
        makePrivateDirectory(QFileInfo(path_).absolutePath());
        FileLock lock(path_);
        removeStaleTemporaryFiles();
        // Merge into what is on disk now, so a key another process wrote since our last read survives.
        if (auto onDisk = readObject(path_))
            values_ = std::move(*onDisk);
        if (value)
            values_[k] = *value;
        else
            values_.erase(k);
        QString error;
        if (!writeFileAtomically(path_, dumpJson(values_), FilePrivacy::privateToUser, &error))
            qCWarning(defaultsLog, "cannot write user defaults %s: %s", qUtf8Printable(path_), qUtf8Printable(error));
        watch();
    } else if (value) {
        values_[k] = *value;
    } else {
        values_.erase(k);
    }
    didChange.emit();
}

void UserDefaults::removeStaleTemporaryFiles()
{
    // Every writer of this file holds the lock, so a temporary sibling seen under the lock was left
    // by a writer that died before its rename. Once per instance is enough.
    if (std::exchange(staleTemporaryFilesChecked_, true))
        return;
    const QFileInfo info(path_);
    QDir folder = info.absoluteDir();
    for (const QString& name : folder.entryList({info.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden))
        folder.remove(name);
}

bool UserDefaults::synchronize()
{
    if (!isPersistent())
        return true;
    const Json before = values_;
    const bool ok = reloadFromFile();
    if (values_ != before)
        didChange.emit();
    return ok;
}

bool UserDefaults::reloadFromFile()
{
    if (!QFileInfo::exists(path_)) {
        values_ = Json::object();
        return true;
    }
    auto onDisk = readObject(path_);
    if (!onDisk) {
        // Keep what we have: an unreadable file must not wipe the values in memory.
        qCWarning(defaultsLog, "user defaults file %s is unreadable; keeping the values in memory", qUtf8Printable(path_));
        return false;
    }
    values_ = std::move(*onDisk);
    return true;
}

void UserDefaults::watch()
{
    if (!isPersistent())
        return;
    if (!watcher_) {
        watcher_ = std::make_unique<QFileSystemWatcher>();
        QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), [this] { synchronize(); });
        QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, watcher_.get(), [this] {
            synchronize();
            watch();
        });
    }
    // A rename replaces the file, so the folder is watched as well as the file itself. The folder
    // is made now if need be: a folder that another process creates later could not be watched.
    const QString folder = QFileInfo(path_).absolutePath();
    makePrivateDirectory(folder);
    if (QFileInfo(folder).isDir() && !watcher_->directories().contains(folder))
        watcher_->addPath(folder);
    if (QFileInfo::exists(path_) && !watcher_->files().contains(path_))
        watcher_->addPath(path_);
}

} // namespace orvo
