#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/JsonMerge.h"
#include "platform/JsonObjectSalvage.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "platform/Scheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    // Keyed by the file, so a change of XDG_CONFIG_HOME (a test's second home) gets that home's store.
    const QString path = paths::userDefaultsDirectory() + QLatin1Char('/') + name + QStringLiteral(".json");
    auto& entry = suites()[path];
    if (auto existing = entry.lock())
        return existing;
    auto created = std::make_shared<UserDefaults>(path);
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

// The largest defaults file that is read. Its largest value is the settings document, which backups
// cap at 16 MiB and which is stored as Base64 (a third larger), next to the history: twice the
// backup cap holds all of that with room. A larger file is none that we wrote.
constexpr qint64 kMaxDefaultsFileBytes = 32 * 1024 * 1024;

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

const QString kUnreadableInfix = QStringLiteral(".unreadable-");

// Where the file of a store really is. A dotfile manager (GNU stow and the like) keeps the file
// elsewhere and leaves a symbolic link in its place: a link to a regular file of this user is read
// and written through, so the link stays; a link to anything else is refused, naming where it leads.
struct FileTarget {
    QString path;                    // what is read, and replaced by a write
    std::optional<QString> refusal;  // why nothing there may be used
    // Why the file itself cannot be used, when path is the stand-in beside it.
    std::optional<UserDefaults::Blocked> blocked;
};

FileTarget fileTarget(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return {path, std::nullopt};
    const QString leadsTo = QStringLiteral("it is a symbolic link to ") + QFile::symLinkTarget(path);
    char* resolved = ::realpath(name.constData(), nullptr);
    if (!resolved)
        return {path, leadsTo + QStringLiteral(", which cannot be reached: ") + errnoText(errno)};
    const QString target = QFile::decodeName(resolved);
    std::free(resolved);
    struct stat info {};
    if (::lstat(QFile::encodeName(target).constData(), &info) != 0)
        return {path, leadsTo + QStringLiteral(", which cannot be reached: ") + errnoText(errno)};
    if (!S_ISREG(info.st_mode))
        return {path, leadsTo + QStringLiteral(", which is not a regular file")};
    if (info.st_uid != ::geteuid())
        return {path, leadsTo + QStringLiteral(", which belongs to another user")};
    return {target, std::nullopt};
}

using BlockedKind = UserDefaults::Blocked::Kind;

// What keeps a store from reading the file at path (no link): something that is no file, or a file
// it may not open.
std::optional<UserDefaults::Blocked> blockage(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return UserDefaults::Blocked{BlockedKind::folder};
    if (!S_ISREG(info.st_mode))
        return UserDefaults::Blocked{BlockedKind::notAFile};
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno == EACCES || errno == EPERM)
        return UserDefaults::Blocked{BlockedKind::unreadable, errnoText(errno)};
    return std::nullopt;
}

QString describe(const UserDefaults::Blocked& blocked)
{
    switch (blocked.kind) {
    case BlockedKind::folder:
        return QStringLiteral("it is a folder");
    case BlockedKind::notAFile:
        return QStringLiteral("it is no regular file");
    case BlockedKind::refusedLink:
        return blocked.detail;
    case BlockedKind::unreadable:
        break;
    }
    return QStringLiteral("it cannot be read: ") + blocked.detail;
}

// A file back in its place, met by the stand-in that held the values meanwhile: merged over the
// values the stand-in began from (defined further down).
bool mergeStandIn(const QString& path, const QString& target, UserDefaults::Rejoined* rejoined);

// The store's file as it is to be used now. Something Orvo cannot read in its place is left alone,
// and the stand-in beside it is read and written instead. Once the place is free again, the stand-in
// moves into it; a file put back there is merged with it, and the stand-in is kept aside. Both are
// done only under the writers' lock.
FileTarget storeTarget(const QString& path, bool underLock, UserDefaults::Rejoined* rejoined = nullptr)
{
    FileTarget target = fileTarget(path);
    const QString standIn = UserDefaults::standInPathFor(path);
    auto blocked = target.refusal ? UserDefaults::Blocked{BlockedKind::refusedLink, *target.refusal} : blockage(target.path);
    if (blocked) {
        blocked->savedIn = standIn;
        return {standIn, std::nullopt, blocked};
    }
    const QByteArray standInName = QFile::encodeName(standIn);
    struct stat info {};
    if (::lstat(standInName.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return target;
    const bool fileThere = ::lstat(QFile::encodeName(target.path).constData(), &info) == 0;
    if (!underLock)
        return fileThere ? target : FileTarget{standIn, std::nullopt, std::nullopt};
    const QByteArray baseName = QFile::encodeName(UserDefaults::standInBasePathFor(path));
    if (!fileThere) {
        if (const int error = renameNoReplace(standInName, QFile::encodeName(target.path)); error != 0) {
            qCWarning(defaultsLog, "user defaults file %s: the values kept in %s cannot be moved back into its place (%s); they stay there",
                      qUtf8Printable(path), qUtf8Printable(standIn), qUtf8Printable(errnoText(error)));
            return {standIn, std::nullopt, std::nullopt};
        }
        ::unlink(baseName.constData());
        qCInfo(defaultsLog, "user defaults file %s can be used again: the values kept in %s meanwhile are back in it", qUtf8Printable(path),
               qUtf8Printable(standIn));
        return target;
    }
    if (mergeStandIn(path, target.path, rejoined))
        return target;
    // Both are there, and what the stand-in began from is not known (or one of them cannot be
    // read): the one changed last wins (a file put back as it was is older than what was saved
    // meanwhile; one edited since is newer), and the other is kept aside.
    const QString unused = QStringLiteral(".unused-");
    struct stat standInInfo {};
    const bool standInIsNewer = ::lstat(standInName.constData(), &standInInfo) == 0
                                && std::pair(standInInfo.st_mtim.tv_sec, standInInfo.st_mtim.tv_nsec) > std::pair(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    QString error;
    if (!standInIsNewer) {
        if (const auto kept = placeAside(standIn, unused, [&](const QByteArray& to) { return renameNoReplace(standInName, to); }, &error)) {
            ::unlink(baseName.constData());
            qCWarning(defaultsLog, "user defaults file %s is back in its place and newer than %s, which held the values while it could not be used; that is kept as %s",
                      qUtf8Printable(path), qUtf8Printable(standIn), qUtf8Printable(*kept));
        } else
            qCWarning(defaultsLog, "user defaults file %s is back in its place; %s cannot be kept aside: %s", qUtf8Printable(path),
                      qUtf8Printable(standIn), qUtf8Printable(error));
        return target;
    }
    // Its bytes are kept under a second name, and the values saved meanwhile written in its place
    // (through a link, which stays).
    const QByteArray fileName = QFile::encodeName(target.path);
    const PrivateFileRead saved = readPrivateFile(standIn, kMaxDefaultsFileBytes);
    const auto kept = saved.ok() ? placeAside(target.path, unused, [&](const QByteArray& to) { return ::link(fileName.constData(), to.constData()) == 0 ? 0 : errno; }, &error)
                                 : std::nullopt;
    if (kept && writeFileAtomically(target.path, saved.bytes, FilePrivacy::privateToUser, &error)) {
        ::unlink(standInName.constData());
        ::unlink(baseName.constData());
        qCWarning(defaultsLog, "user defaults file %s can be used again: the values saved in %s meanwhile are newer and back in it; the file as it was is kept as %s",
                  qUtf8Printable(path), qUtf8Printable(standIn), qUtf8Printable(*kept));
        return target;
    }
    if (kept)
        ::unlink(QFile::encodeName(*kept).constData());
    qCWarning(defaultsLog, "user defaults file %s can be used again, but the newer values saved in %s cannot be moved into it (%s); they stay there",
              qUtf8Printable(path), qUtf8Printable(standIn), qUtf8Printable(saved.ok() ? error : saved.error));
    return {standIn, std::nullopt, std::nullopt};
}

// Holds an exclusive lock on "<file>.lock" for the lifetime of the object. A lock file that cannot
// be used (a symbolic link, a FIFO, ...) is refused, and error() says why.
class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        QString error;
        fd_ = openPrivateFile(path + QStringLiteral(".lock"), O_RDWR | O_CREAT, 0600, &error);
        if (fd_ < 0) {
            error_ = QStringLiteral("its lock file cannot be used: ") + error;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    const std::optional<QString>& error() const { return error_; }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
    std::optional<QString> error_;
};

struct FileContent {
    UserDefaults::FileState state = UserDefaults::FileState::missing;
    Json values;      // when read
    QString problem;  // when unreadable or untouchable
    // When the parser refused the file as a whole (or found a key written twice): what could be
    // read of it member by member, and its bytes as they were.
    std::optional<JsonObjectSalvage> salvage;
    QByteArray original;
    bool tooLarge = false; // over kMaxDefaultsFileBytes, so not read at all
};

// The keys Orvo writes, with the largest value each may hold (UserDefaults::setOwnKeys).
std::map<std::string, std::int64_t>& ownKeys()
{
    static std::map<std::string, std::int64_t> keys;
    return keys;
}

bool isOwnKey(const std::string& key) { return ownKeys().count(key) > 0; }

// Orvo's keys are looked for by name in the text damage cost, so damage in another member costs
// that member alone.
JsonKeyNames ownKeyNames()
{
    JsonKeyNames names;
    for (const auto& [key, limit] : ownKeys())
        names.push_back(key);
    return names;
}

std::int64_t salvageLimit(std::string_view key)
{
    const auto& keys = ownKeys();
    const auto it = keys.find(std::string(key));
    return it != keys.end() ? it->second : UserDefaults::kOtherValueLimit;
}

// Orvo writes its own values as valid UTF-8: bytes that are not are damage, and the mended text
// would name something else (another folder, another device). Such a value is left out; another
// program's value is kept mended.
void leaveOutMendedOwnValues(JsonObjectSalvage& salvage)
{
    std::erase_if(salvage.mended, [&](const std::string& key) {
        if (!isOwnKey(key))
            return false;
        const auto size = std::find_if(salvage.memberBytes.begin(), salvage.memberBytes.end(), [&](const auto& e) { return e.first == key; });
        salvage.leftOut.push_back({key, JsonObjectSalvage::Because::unreadable, size != salvage.memberBytes.end() ? size->second : 0,
                                   "it holds text that is no valid UTF-8"});
        if (size != salvage.memberBytes.end())
            salvage.memberBytes.erase(size);
        salvage.members.erase(key);
        return true;
    });
}

// A key as a log line shows it: quoted, with control characters escaped.
QString quotedKey(const std::string& key)
{
    try {
        return QString::fromUtf8(dumpJson(Json(key)));
    } catch (const std::exception&) { // not UTF-8 after all
        return QStringLiteral("\"?\"");
    }
}

FileContent readDomainFile(const QString& path)
{
    using State = UserDefaults::FileState;
    using Status = PrivateFileRead::Status;
    // A store left open to others (0666 by another program) is made private again as it is read.
    PrivateFileRead file = readPrivateFile(path, kMaxDefaultsFileBytes, 0600);
    switch (file.status) {
    case Status::ok: {
        QString problem;
        try {
            bool repeated = false;
            Json parsed = parseJson(file.bytes, &repeated);
            if (!parsed.is_object())
                return {State::unreadable, {}, QStringLiteral("not a JSON object")};
            if (!repeated)
                return {State::read, std::move(parsed), {}};
            problem = QStringLiteral("a key is written more than once");
        } catch (const DecodingError& e) {
            problem = QString::fromUtf8(e.what());
        }
        // Damage costs the members that hold it: the rest is read one member at a time.
        FileContent content{State::unreadable, {}, problem, salvageJsonObject(file.bytes, {}, ownKeyNames()), file.bytes};
        leaveOutMendedOwnValues(*content.salvage);
        if (!content.salvage->isObject)
            content.problem = QStringLiteral("not a JSON object");
        else if (!content.salvage->members.empty())
            content.state = State::read;
        content.values = content.salvage->members;
        return content;
    }
    case Status::missing:
        return {State::missing, {}, {}};
    case Status::tooLarge: {
        FileContent content{State::unreadable, {}, file.error};
        content.tooLarge = true;
        return content;
    }
    case Status::symlink:
        return {State::unreadable, {}, file.error};
    case Status::directory:
    case Status::notRegular:
    case Status::failed:
        break;
    }
    return {State::untouchable, {}, file.error};
}

// A file read member by member is taken in at the start (UserDefaults::setAsideDamagedFile), where
// it is kept aside and the user told, and later while it is that same file, kept aside already.
// Another program's edit that costs nothing read so (a key written twice, text mended in its own
// value) is taken in too. Damage that costs a value may be a write caught half-way: it is
// unreadable, as a file the parser refuses.
void judgeDamage(FileContent& disk, bool salvagedAlready, bool atStart)
{
    if (disk.state == UserDefaults::FileState::read && disk.salvage && !salvagedAlready && (atStart || !disk.salvage->isLossless()))
        disk.state = UserDefaults::FileState::unreadable;
}

// The store's file, through a link that may be followed.
FileContent readStoreFile(const FileTarget& target)
{
    if (target.refusal)
        return {UserDefaults::FileState::untouchable, {}, *target.refusal};
    return readDomainFile(target.path);
}

// Renames whatever is at path (a symbolic link itself, not its target) to a free aside name.
std::optional<QString> moveAside(const QString& path, QString* error)
{
    const QByteArray from = QFile::encodeName(path);
    auto kept = placeAside(path, kUnreadableInfix, [&](const QByteArray& to) { return renameNoReplace(from, to); }, error);
    // A file kept aside is private like the store; a link's target is not ours to change.
    if (kept) {
        const int fd = openPrivateFile(*kept, O_RDONLY);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
    }
    return kept;
}

// Gives the file at path a second name beside it, so its bytes are kept when path is replaced.
std::optional<QString> linkAside(const QString& path, QString* error)
{
    const QByteArray from = QFile::encodeName(path);
    return placeAside(path, kUnreadableInfix, [&](const QByteArray& to) {
        if (const auto verdict = fileChangeVerdict())
            return *verdict;
        return ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
    }, error);
}

std::optional<QString> copyAside(const QString& path, const QByteArray& bytes, QString* error)
{
    QString writeError;
    auto kept = placeAside(path, kUnreadableInfix, [&](const QByteArray& to) {
        struct stat info {};
        if (::lstat(to.constData(), &info) == 0)
            return EEXIST;
        if (errno != ENOENT)
            return errno;
        return writeFileAtomically(QFile::decodeName(to), bytes, FilePrivacy::privateToUser, &writeError) ? 0 : EIO;
    }, error);
    if (!kept && !writeError.isEmpty())
        *error = writeError;
    return kept;
}

// An earlier copy of the same bytes next to path, so a damage met at every start is kept once.
std::optional<QString> existingCopy(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".unreadable-");
    const QDir folder = info.absoluteDir();
    for (const QFileInfo& entry : folder.entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (entry.size() != bytes.size())
            continue;
        const PrivateFileRead copy = readPrivateFile(entry.filePath(), kMaxDefaultsFileBytes);
        if (copy.ok() && copy.bytes == bytes)
            return entry.filePath();
    }
    return std::nullopt;
}

std::optional<Json> member(const Json& object, const std::string& key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return *it;
}

// The JSON document a data value holds, when it holds one.
std::optional<Json> dataDocument(const std::optional<Json>& value)
{
    const Json* payload = value ? tagged(*value, kDataTag) : nullptr;
    if (!payload || !payload->is_string())
        return std::nullopt;
    try {
        return parseJson(decodeJson<QByteArray>(*payload));
    } catch (const std::exception&) { // DecodingError, or the library's errors
        return std::nullopt;
    }
}

// Our waiting change of a value that another writer changed too, merged with theirs. Documents
// stored as data are merged as documents.
std::optional<Json> mergeStoredValues(const std::optional<Json>& base, const std::optional<Json>& mine, const std::optional<Json>& theirs)
{
    if (mine == base || theirs == base || theirs == mine)
        return mergeJson(base, mine, theirs);
    const auto b = dataDocument(base), m = dataDocument(mine), t = dataDocument(theirs);
    if (b && m && t) {
        if (const auto merged = mergeJson(b, m, t)) {
            Json value = Json::object();
            value[kDataTag] = encodeJson(dumpJson(*merged));
            return value;
        }
    }
    return mergeJson(base, mine, theirs);
}

// A JSON object read from a private file of ours; none when it is missing, unreadable or no object.
std::optional<Json> readObjectFile(const QString& path)
{
    const PrivateFileRead file = readPrivateFile(path, kMaxDefaultsFileBytes);
    if (!file.ok())
        return std::nullopt;
    auto parsed = tryParseJson(file.bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

bool mergeStandIn(const QString& path, const QString& target, UserDefaults::Rejoined* rejoined)
{
    const QString standIn = UserDefaults::standInPathFor(path);
    const QString basePath = UserDefaults::standInBasePathFor(path);
    const auto base = readObjectFile(basePath);
    if (!base)
        return false;
    const auto saved = readObjectFile(standIn);
    const FileContent file = readDomainFile(target);
    if (!saved || file.state != UserDefaults::FileState::read || file.salvage)
        return false;
    // What the stand-in changed since it began is what was changed meanwhile, and wins; every other
    // value is the file's.
    Json merged = file.values;
    std::vector<QString> changed;
    std::vector<std::string> keys;
    for (const Json* side : {&*saved, &*base})
        for (const auto& [key, value] : side->items())
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
    for (const std::string& key : keys) {
        const auto mine = member(*saved, key), was = member(*base, key);
        if (mine == was)
            continue;
        changed.push_back(QString::fromStdString(key));
        if (const auto value = mergeStoredValues(was, mine, member(file.values, key)))
            merged[key] = *value;
        else
            merged.erase(key);
    }
    QString error;
    const QByteArray standInName = QFile::encodeName(standIn);
    const auto kept = placeAside(standIn, QStringLiteral(".merged-"), [&](const QByteArray& to) {
        if (const auto verdict = fileChangeVerdict())
            return *verdict;
        return ::link(standInName.constData(), to.constData()) == 0 ? 0 : errno;
    }, &error);
    if (!kept || !writeFileAtomically(target, dumpJson(merged), FilePrivacy::privateToUser, &error)) {
        if (kept)
            ::unlink(QFile::encodeName(*kept).constData());
        qCWarning(defaultsLog, "user defaults file %s is back in its place, but the values saved in %s meanwhile cannot be merged into it (%s); they stay there",
                  qUtf8Printable(path), qUtf8Printable(standIn), qUtf8Printable(error));
        return false;
    }
    ::unlink(standInName.constData());
    ::unlink(QFile::encodeName(basePath).constData());
    QStringList names;
    for (const QString& key : changed)
        names << quotedKey(key.toStdString());
    qCWarning(defaultsLog, "user defaults file %s can be used again: the values changed in %s meanwhile (%s) are merged into it; that is kept as %s",
              qUtf8Printable(path), qUtf8Printable(standIn), qUtf8Printable(names.join(QStringLiteral(", "))), qUtf8Printable(*kept));
    if (rejoined)
        *rejoined = UserDefaults::Rejoined{path, *kept, std::move(changed)};
    return true;
}

} // namespace

struct UserDefaults::Documents {
    Json values = Json::object();
    // The file's values as last read or written here, before the unsaved changes.
    Json fileValues = Json::object();
    // Key to value (nothing: removed) of every change since the last successful write.
    std::map<std::string, std::optional<Json>> unsaved;
};

UserDefaults::UserDefaults() : docs_(std::make_unique<Documents>()) {}

UserDefaults::UserDefaults(const QString& filePath) : path_(filePath), docs_(std::make_unique<Documents>())
{
    const QString standIn = standInPathFor(path_);
    if (QFileInfo(standIn).isFile()) {
        // Values kept beside the file while it could not be used: moved back into its place if that
        // is free again, or kept aside if a file was put back, before anything is read.
        const FileLock lock(path_);
        if (!lock.error())
            storeTarget(path_, true, &rejoinedAtStart_.emplace());
        if (rejoinedAtStart_ && rejoinedAtStart_->file.isEmpty())
            rejoinedAtStart_.reset();
    }
    if (const FileTarget target = storeTarget(path_, false); target.blocked) {
        onStandIn_ = true;
        blocked_ = target.blocked;
        blocked_->newlyBlocked = !QFileInfo::exists(standIn);
        qCWarning(defaultsLog, "user defaults file %s cannot be used (%s); it is left alone, and the values are kept in %s until it is moved away",
                  qUtf8Printable(path_), qUtf8Printable(describe(*blocked_)), qUtf8Printable(standIn));
    }
    if (reloadFromFile() == FileState::unreadable) {
        // Met at the start: kept aside at once, under the writers' lock, so nothing written later
        // can replace it; what can be read of it stays in use.
        makePrivateDirectory(QFileInfo(path_).absolutePath());
        {
            FileLock lock(path_);
            setAsideDamagedFile();
        }
        // Owed to a file that was moved away; a write takes the lock itself.
        if (!docs_->unsaved.empty())
            writeUnsaved(false);
    }
    // Nobody listens yet: what the file held at the start is no change made elsewhere.
    changedElsewhere_.clear();
    started_ = true;
    watch();
}

void UserDefaults::setOwnKeys(std::map<std::string, std::int64_t> keys) { ownKeys() = std::move(keys); }

QString UserDefaults::standInPathFor(const QString& filePath) { return filePath + QStringLiteral(".saved"); }

QString UserDefaults::standInBasePathFor(const QString& filePath) { return standInPathFor(filePath) + QStringLiteral(".base"); }

void UserDefaults::markStandInBase()
{
    if (!onStandIn_)
        return;
    writeStandInBase(docs_->values);
}

void UserDefaults::writeStandInBase(const Json& values)
{
    // Kept from the first mark on: a later start while the file is still blocked saved edits of
    // its own since.
    const QString base = standInBasePathFor(path_);
    struct stat info {};
    if (::lstat(QFile::encodeName(base).constData(), &info) == 0)
        return;
    QString error;
    if (!writeFileAtomically(base, dumpJson(values), FilePrivacy::privateToUser, &error))
        qCWarning(defaultsLog, "user defaults file %s: what the values saved beside it began from cannot be kept (%s); once it is back, the newer of the two is used",
                  qUtf8Printable(path_), qUtf8Printable(error));
}

void UserDefaults::rejoinStandIn()
{
    // Only a file put back (or made readable) in place of what could not be used meets the stand-in.
    if (!onStandIn_ || !QFileInfo(standInPathFor(path_)).isFile() || storeTarget(path_, false).blocked)
        return;
    const FileLock lock(path_);
    if (lock.error())
        return;
    Rejoined rejoined;
    onStandIn_ = storeTarget(path_, true, &rejoined).path == standInPathFor(path_);
    if (!rejoined.file.isEmpty())
        pendingRejoin_ = std::move(rejoined);
}

void UserDefaults::setAsideDamagedFile()
{
    const FileIdentity identity = currentIdentity();
    const FileTarget target = storeTarget(path_, true);
    FileContent disk = readStoreFile(target);
    if (disk.state != FileState::unreadable && !disk.salvage) {
        // Mended meanwhile, or gone: taken as it is now.
        mergeFileUnderLock();
        return;
    }
    SetAside report;
    report.wasTooLarge = disk.tooLarge;
    QString error;
    std::optional<QString> kept;
    const bool readable = disk.state == FileState::read;
    if (readable) {
        // Copied: the file stays in place until what could be read of it is written over it.
        kept = existingCopy(path_, disk.original);
        report.newlyKept = !kept;
        if (!kept)
            kept = copyAside(path_, disk.original, &error);
    }
    const bool linked = target.path != path_;
    bool moved = false;
    if (!kept) {
        // A link's target is kept under a second name beside it and emptied in place, so the link
        // stays and leads to a file that can be written.
        kept = linked ? linkAside(target.path, &error) : moveAside(path_, &error);
        moved = kept.has_value();
        if (kept && linked && !writeFileAtomically(target.path, "{}", FilePrivacy::privateToUser, &error))
            kept.reset();
    }
    if (!kept) {
        qCWarning(defaultsLog, "user defaults file %s is unreadable (%s) and cannot be moved aside (%s); nothing is written over it",
                  qUtf8Printable(path_), qUtf8Printable(disk.problem), qUtf8Printable(error));
        // What could be read of it is used all the same; writes stay refused while it is there.
        if (readable) {
            docs_->fileValues = disk.values;
            docs_->values = disk.values;
        }
        return;
    }
    report.keptAs = *kept;
    if (disk.tooLarge) {
        // Read again from where it is kept, in pieces: each value up to the limit its owner gives it.
        const int fd = openPrivateFile(*kept, O_RDONLY, 0, &error);
        if (fd >= 0) {
            disk.salvage = salvageJsonObject(fd, &salvageLimit, ownKeyNames());
            ::close(fd);
            leaveOutMendedOwnValues(*disk.salvage);
            // What is kept must make a file that can be read again.
            keepWithin(*disk.salvage, kMaxDefaultsFileBytes, [](std::string_view key) { return isOwnKey(std::string(key)); });
            disk.values = disk.salvage->members;
        }
    }
    if (disk.salvage && !disk.salvage->isObject)
        disk.salvage.reset();
    logSalvage(disk.problem, *kept, disk.salvage ? &*disk.salvage : nullptr);
    if (disk.salvage) {
        for (const auto& [key, value] : disk.salvage->members.items())
            report.kept.push_back(QString::fromStdString(key));
        for (const auto& leftOut : disk.salvage->leftOut)
            report.leftOut.push_back(QString::fromStdString(leftOut.key));
    }
    setAside_ = std::move(report);
    if (!disk.salvage || disk.values.empty()) {
        knownIdentity_ = currentIdentity();
        return;
    }
    if (!moved) {
        // The damaged file is still in place: written over at once with what was read of it. Until
        // that succeeds it stands for these values (kept aside already), so a later write may
        // replace it.
        salvagedIdentity_ = identity;
        knownIdentity_ = identity;
        docs_->fileValues = disk.values;
        docs_->values = disk.values;
        const QByteArray bytes = dumpJson(docs_->values);
        if (writeFileAtomically(target.path, bytes, FilePrivacy::privateToUser, &error))
            knownIdentity_ = currentIdentity();
        else
            qCWarning(defaultsLog, "cannot write user defaults %s: %s; what was read of it stays in use and is written with the next change",
                      qUtf8Printable(path_), qUtf8Printable(error));
        return;
    }
    // The file was moved away: what was read of it is owed to a new one, written as soon as the
    // lock is free and retried like any change until it is.
    for (const auto& [key, value] : disk.values.items())
        docs_->unsaved[key] = value;
    docs_->values = disk.values;
}

void UserDefaults::logSalvage(const QString& problem, const QString& keptAs, const JsonObjectSalvage* salvage) const
{
    const QByteArray file = QFile::encodeName(path_);
    if (!salvage) {
        qCWarning(defaultsLog, "user defaults file %s is unreadable (%s); it was kept as %s and is not used", file.constData(),
                  qUtf8Printable(problem), qUtf8Printable(keptAs));
        return;
    }
    using Because = JsonObjectSalvage::Because;
    for (const auto& leftOut : salvage->leftOut) {
        const QString key = leftOut.key.empty() ? QStringLiteral("text without a readable key") : quotedKey(leftOut.key);
        switch (leftOut.because) {
        case Because::unreadable:
            qCWarning(defaultsLog, "user defaults file %s: the value of %s cannot be read (%s); it is left out", file.constData(),
                      qUtf8Printable(key), leftOut.problem.c_str());
            break;
        case Because::tooLarge:
            qCWarning(defaultsLog, "user defaults file %s: the value of %s (%lld bytes) is larger than it may be; it is left out",
                      file.constData(), qUtf8Printable(key), static_cast<long long>(leftOut.bytes));
            break;
        case Because::cutOff:
            qCWarning(defaultsLog, "user defaults file %s: the value of %s is cut off where the file ends; it is left out", file.constData(),
                      qUtf8Printable(key));
            break;
        }
    }
    for (const auto& key : salvage->mended)
        qCWarning(defaultsLog, "user defaults file %s: the value of %s holds text that is no valid UTF-8; it is read with U+FFFD in its place",
                  file.constData(), qUtf8Printable(quotedKey(key)));
    for (const auto& key : salvage->repeated)
        qCWarning(defaultsLog, "user defaults file %s: %s is written more than once; its last readable value is used", file.constData(),
                  qUtf8Printable(quotedKey(key)));
    for (const auto& key : salvage->foundByName)
        qCWarning(defaultsLog, "user defaults file %s: the value of %s was found by its name in the damaged text, and is kept",
                  file.constData(), qUtf8Printable(quotedKey(key)));
    if (!salvage->readError.empty())
        qCWarning(defaultsLog, "user defaults file %s could not be read to its end (%s); the values before that are kept", file.constData(),
                  salvage->readError.c_str());
    else if (!salvage->isComplete)
        qCWarning(defaultsLog, "user defaults file %s ends before its last value does; the values before it, and those found by name, are kept",
                  file.constData());
    if (salvage->members.empty())
        qCWarning(defaultsLog, "user defaults file %s is unreadable (%s); it was kept as %s and nothing in it could be read", file.constData(),
                  qUtf8Printable(problem), qUtf8Printable(keptAs));
    else
        qCWarning(defaultsLog, "user defaults file %s is damaged (%s); it was kept as %s, and the values that could be read (%lld) are in use",
                  file.constData(), qUtf8Printable(problem), qUtf8Printable(keptAs), static_cast<long long>(salvage->members.size()));
}

UserDefaults::~UserDefaults() { *alive_ = false; }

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

void UserDefaults::flushSharedInstances()
{
    if (const auto& standard = installedStandard())
        standard->flush();
    for (const auto& [name, entry] : suites())
        if (const auto domain = entry.lock())
            domain->flush();
}

std::optional<Json> UserDefaults::value(const QString& key) const
{
    auto it = docs_->values.find(key.toStdString());
    if (it == docs_->values.end())
        return std::nullopt;
    return *it;
}

bool UserDefaults::hasUnsavedChanges() const { return !docs_->unsaved.empty(); }

bool UserDefaults::hasUnsavedChange(const QString& key) const { return docs_->unsaved.count(key.toStdString()) > 0; }

bool UserDefaults::contains(const QString& key) const { return docs_->values.contains(key.toStdString()); }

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
    if (!isPersistent()) {
        if (value)
            docs_->values[k] = std::move(*value);
        else
            docs_->values.erase(k);
        if (batchDepth_ > 0)
            batchChanged_ = true;
        else
            didChange.emit();
        return;
    }
    docs_->unsaved[k] = std::move(value);
    if (batchDepth_ > 0) {
        // Seen by reads at once; written when the batch ends.
        applyUnsaved();
        batchChanged_ = true;
        return;
    }
    writeUnsaved(false);
    watch();
    didChange.emit();
}

void UserDefaults::batch(const std::function<void()>& changes)
{
    ++batchDepth_;
    struct End {
        UserDefaults& store;
        ~End()
        {
            if (--store.batchDepth_ > 0 || !std::exchange(store.batchChanged_, false))
                return;
            if (store.isPersistent()) {
                store.writeUnsaved(false);
                store.watch();
            }
            store.didChange.emit();
        }
    } end{*this};
    changes();
}

bool UserDefaults::writeUnsaved(bool retrying)
{
    // The lock file lives beside the store, so the folder must exist before the first lock.
    makePrivateDirectory(QFileInfo(path_).absolutePath());
    std::optional<QString> problem;
    {
        // Without the lock a merge could drop another writer's keys: nothing is written then.
        const FileLock lock(path_);
        problem = lock.error();
        bool fileRead = false;
        QString target = path_;
        if (!problem) {
            removeStaleTemporaryFiles();
            problem = mergeFileUnderLock(&fileRead, &target);
        }
        // A file that already says so is not written again: each write is a flush to the disk,
        // and start-up stores values that are mostly unchanged.
        const bool alreadyStored = !problem && fileRead && holdsUnsaved();
        applyUnsaved();
        if (!problem && !alreadyStored) {
            QString error;
            if (const QByteArray bytes = dumpJson(docs_->values); bytes.size() > kMaxDefaultsFileBytes)
                // It could not be read back: the next read would take it for damage.
                problem = QStringLiteral("%1 bytes is more than a read accepts").arg(bytes.size());
            else if (struct stat written {}; !writeFileAtomically(target, bytes, FilePrivacy::privateToUser, &error, &written))
                problem = error;
            else {
                // The watcher, seeing this identity, knows the file for ours. It is that of the file
                // as written: another program's change made since (while the folder was flushed,
                // say) takes no lock and is still to be read.
                FileIdentity mine{true, std::uint64_t(written.st_dev), std::uint64_t(written.st_ino), std::int64_t(written.st_size),
                                  std::int64_t(written.st_mtim.tv_sec), std::int64_t(written.st_mtim.tv_nsec), 0, std::uint32_t(written.st_mode)};
                if (target != path_)
                    mine.linkInode = currentIdentity().linkInode;
                knownIdentity_ = mine;
            }
        }
        if (!problem)
            docs_->fileValues = docs_->values;
    }
    if (!problem) {
        docs_->unsaved.clear();
        retry_.cancel();
        retry_.succeeded();
        if (std::exchange(writeFailing_, false)) {
            qCInfo(defaultsLog, "user defaults %s written; the changes kept since the failed write are saved", qUtf8Printable(path_));
            writeFailureChanged.emit(false);
        }
        announceChangesElsewhere();
        return true;
    }
    // Each refused change is logged; a retry only when the reason changed.
    if (!retrying || *problem != lastFailure_)
        qCWarning(defaultsLog, "cannot write user defaults %s: %s; the changes stay in memory and are written again later",
                  qUtf8Printable(path_), qUtf8Printable(*problem));
    lastFailure_ = *problem;
    retryLater();
    if (!std::exchange(writeFailing_, true))
        writeFailureChanged.emit(true);
    announceChangesElsewhere();
    return false;
}

bool UserDefaults::holdsUnsaved() const
{
    return std::all_of(docs_->unsaved.begin(), docs_->unsaved.end(), [&](const auto& change) {
        const auto it = docs_->fileValues.find(change.first);
        return change.second ? it != docs_->fileValues.end() && *it == *change.second : it == docs_->fileValues.end();
    });
}

void UserDefaults::takeFileValues(Json file)
{
    std::vector<std::string> changed;
    for (const auto& [key, value] : file.items()) {
        const auto known = member(docs_->fileValues, key);
        if (!known || *known != value)
            changed.push_back(key);
    }
    for (const auto& [key, value] : docs_->fileValues.items())
        if (!file.contains(key))
            changed.push_back(key);
    for (const std::string& key : changed) {
        if (auto change = docs_->unsaved.find(key); change != docs_->unsaved.end())
            change->second = mergeStoredValues(member(docs_->fileValues, key), change->second, member(file, key));
        const QString name = QString::fromStdString(key);
        if (std::find(changedElsewhere_.begin(), changedElsewhere_.end(), name) == changedElsewhere_.end())
            changedElsewhere_.push_back(name);
    }
    docs_->fileValues = std::move(file);
    docs_->values = docs_->fileValues;
    applyUnsaved();
}

void UserDefaults::announceChangesElsewhere()
{
    if (pendingRejoin_)
        rejoined.emit(*std::exchange(pendingRejoin_, std::nullopt));
    if (changedElsewhere_.empty())
        return;
    const std::vector<QString> keys = std::exchange(changedElsewhere_, {});
    qCInfo(defaultsLog, "user defaults %s: took in %lld values another program changed", qUtf8Printable(path_),
           static_cast<long long>(keys.size()));
    changedElsewhere.emit(keys);
}

UserDefaults::FileIdentity UserDefaults::currentIdentity() const
{
    const QByteArray name = QFile::encodeName(path_);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return {};
    // A link names two versions: its own (another link put in its place) and its target's.
    std::uint64_t linkInode = 0;
    if (S_ISLNK(info.st_mode)) {
        linkInode = std::uint64_t(info.st_ino);
        if (::stat(name.constData(), &info) != 0)
            return {true, 0, 0, 0, 0, 0, linkInode};
    }
    return {true, std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
            std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec), linkInode, std::uint32_t(info.st_mode)};
}

void UserDefaults::applyUnsaved()
{
    for (const auto& [key, value] : docs_->unsaved) {
        if (value)
            docs_->values[key] = *value;
        else
            docs_->values.erase(key);
    }
}

void UserDefaults::retryLater()
{
    retry_.schedule([this] { flush(); });
}

bool UserDefaults::flush()
{
    if (docs_->unsaved.empty())
        return true;
    const Json before = docs_->values;
    const bool written = writeUnsaved(true);
    watch();
    if (docs_->values != before)
        didChange.emit();
    return written;
}

std::optional<QString> UserDefaults::mergeFileUnderLock(bool* fileRead, QString* writePath)
{
    const FileIdentity identity = currentIdentity();
    Rejoined rejoined;
    const FileTarget target = storeTarget(path_, true, &rejoined);
    if (!rejoined.file.isEmpty())
        pendingRejoin_ = std::move(rejoined);
    // Blocked while in use: the file's values as last read are what the stand-in begins from.
    if (target.blocked && !std::exchange(onStandIn_, true) && !QFileInfo::exists(target.path))
        writeStandInBase(docs_->fileValues);
    if (!target.blocked)
        onStandIn_ = false;
    // Decided before a damaged target is moved aside, so the link is written through, not replaced.
    if (writePath)
        *writePath = target.path;
    FileContent disk = readStoreFile(target);
    judgeDamage(disk, salvagedIdentity_ && identity == *salvagedIdentity_, false);
    if (disk.state == FileState::read && disk.salvage) {
        // Its bytes are kept before anything is written over them.
        QString error;
        auto kept = existingCopy(path_, disk.original);
        if (!kept && (kept = copyAside(path_, disk.original, &error)))
            qCWarning(defaultsLog, "user defaults file %s was written with damage (%s); what could be read of it is taken in, and a copy is kept as %s",
                      qUtf8Printable(path_), qUtf8Printable(disk.problem), qUtf8Printable(*kept));
        if (!kept)
            disk.state = FileState::unreadable;
    }
    switch (disk.state) {
    case FileState::missing:
        return std::nullopt;
    case FileState::read:
        // What is on disk now wins, so a key another process wrote since our last read survives,
        // and a value it changed while ours waited is merged with ours.
        knownIdentity_ = identity;
        takeFileValues(std::move(disk.values));
        if (fileRead)
            *fileRead = true;
        return std::nullopt;
    case FileState::unreadable: {
        QString error;
        // A link's target is kept under a second name beside it and emptied in place, so the link
        // stays and leads to a file that can be written.
        const bool linked = target.path != path_;
        auto kept = linked ? linkAside(target.path, &error) : moveAside(path_, &error);
        if (kept && linked) {
            if (writeFileAtomically(target.path, "{}", FilePrivacy::privateToUser, &error))
                knownIdentity_ = currentIdentity();
            else
                kept.reset();
        }
        if (kept) {
            qCWarning(defaultsLog, "user defaults file %s is unreadable (%s); it was kept as %s and is not used",
                      qUtf8Printable(path_), qUtf8Printable(disk.problem), qUtf8Printable(*kept));
            return std::nullopt;
        }
        qCWarning(defaultsLog, "user defaults file %s is unreadable (%s) and cannot be moved aside (%s); nothing is written over it",
                  qUtf8Printable(path_), qUtf8Printable(disk.problem), qUtf8Printable(error));
        return disk.problem;
    }
    case FileState::untouchable:
        break;
    }
    return disk.problem;
}

std::optional<QString> UserDefaults::keepCopyOfFile(const QString& reason)
{
    struct stat info {};
    if (!isPersistent() || ::lstat(QFile::encodeName(path_).constData(), &info) != 0)
        return std::nullopt;
    const FileLock lock(path_);
    const FileTarget target = storeTarget(path_, true);
    const PrivateFileRead file = target.refusal ? PrivateFileRead{PrivateFileRead::Status::symlink, {}, *target.refusal}
                                                : readPrivateFile(target.path, kMaxDefaultsFileBytes);
    QString error = file.error;
    std::optional<QString> kept;
    if (file.ok()) {
        kept = existingCopy(path_, file.bytes);
        if (!kept)
            kept = copyAside(path_, file.bytes, &error);
    }
    if (kept)
        qCWarning(defaultsLog, "user defaults file %s: %s; a copy of the file is kept as %s", qUtf8Printable(path_),
                  qUtf8Printable(reason), qUtf8Printable(*kept));
    else if (file.status != PrivateFileRead::Status::missing)
        qCWarning(defaultsLog, "user defaults file %s: %s; no copy could be kept: %s", qUtf8Printable(path_), qUtf8Printable(reason),
                  qUtf8Printable(error));
    return kept;
}

void UserDefaults::removeStaleTemporaryFiles()
{
    // Every writer of this file holds the lock, so a temporary sibling seen under the lock was left
    // by a writer that died before its rename. Once per instance is enough.
    if (std::exchange(staleTemporaryFilesChecked_, true))
        return;
    const FileTarget target = storeTarget(path_, true);
    if (target.refusal)
        return;
    const QFileInfo info(target.path);
    QDir folder = info.absoluteDir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        if (isTemporaryFileNameFor(name, info.fileName()))
            folder.remove(name);
}

bool UserDefaults::synchronize()
{
    if (!isPersistent())
        return true;
    const Json before = docs_->values;
    rejoinStandIn();
    QString problem;
    const FileState state = reloadFromFile(&problem);
    if (state == FileState::unreadable) {
        // Perhaps caught half-way through someone's edit: it is kept aside only if still unreadable
        // a moment later or when the next write comes, and the values in memory stay meanwhile.
        qCWarning(defaultsLog, "user defaults file %s is unreadable (%s); keeping the values in memory", qUtf8Printable(path_),
                  qUtf8Printable(problem));
        recoverFromUnreadableFileLater();
    }
    announceChangesElsewhere();
    if (docs_->values != before)
        didChange.emit();
    return state == FileState::read || state == FileState::missing;
}

UserDefaults::FileState UserDefaults::reloadFromFile(QString* problem)
{
    // Taken before the read: a change after it makes the next look read again.
    const FileIdentity identity = currentIdentity();
    FileContent disk = readStoreFile(storeTarget(path_, false));
    judgeDamage(disk, salvagedIdentity_ && identity == *salvagedIdentity_, !started_);
    switch (disk.state) {
    case FileState::missing:
        knownIdentity_ = identity;
        takeFileValues(Json::object());
        break;
    case FileState::read:
        // What could not be written yet still counts.
        knownIdentity_ = identity;
        takeFileValues(std::move(disk.values));
        break;
    case FileState::unreadable:
        // The caller says what becomes of it.
        if (problem)
            *problem = disk.problem;
        break;
    case FileState::untouchable:
        qCWarning(defaultsLog, "user defaults file %s cannot be used (%s); it is left alone and nothing is written over it",
                  qUtf8Printable(path_), qUtf8Printable(disk.problem));
        break;
    }
    return disk.state;
}

void UserDefaults::onFolderChanged()
{
    // Our own writes, and changes to other files of the folder, leave the file as we know it.
    if (knownIdentity_ && currentIdentity() == *knownIdentity_)
        return;
    synchronize();
}

void UserDefaults::recoverFromUnreadableFileLater()
{
    if (std::exchange(recoveryScheduled_, true))
        return;
    std::weak_ptr<bool> alive = alive_;
    Scheduler::main().after(kUnreadableGrace, [this, alive] {
        if (!alive.lock())
            return;
        recoveryScheduled_ = false;
        // Read again under the lock: a file that is still unreadable is kept aside and the values in
        // memory take its place; one that was mended meanwhile is taken in.
        const Json before = docs_->values;
        writeUnsaved(false);
        watch();
        if (docs_->values != before)
            didChange.emit();
    });
}

void UserDefaults::watch()
{
    if (!isPersistent())
        return;
    if (!watcher_) {
        watcher_ = std::make_unique<QFileSystemWatcher>();
        QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), [this] { onFolderChanged(); });
        QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, watcher_.get(), [this] {
            onFolderChanged();
            watch();
        });
    }
    // A rename replaces the file, so the folder is watched as well as the file itself. The folder
    // is made now if need be: a folder that another process creates later could not be watched.
    const QString folder = QFileInfo(path_).absolutePath();
    makePrivateDirectory(folder);
    if (QFileInfo(folder).isDir() && !watcher_->directories().contains(folder))
        watcher_->addPath(folder);
    // What stands in the file's place when it cannot be used is watched through its folder alone.
    const FileTarget target = storeTarget(path_, false);
    if (!target.blocked && QFileInfo::exists(path_) && !watcher_->files().contains(path_))
        watcher_->addPath(path_);
    // A linked file is replaced in its own folder.
    if (!target.refusal && target.path != path_) {
        const QString targetFolder = QFileInfo(target.path).absolutePath();
        if (!watcher_->directories().contains(targetFolder))
            watcher_->addPath(targetFolder);
    }
}

} // namespace orvo
