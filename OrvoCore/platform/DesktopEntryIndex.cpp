/*
 * Indexes the desktop files under the applications folders and answers lookups by id, path, window
 * class, name and executable. Each query takes mutex_, scans first if dirty_ is set, then reads
 * the tables in data_. A scan fills a fresh Data and swaps it in at the end, and entries handed
 * out earlier stay alive through their shared pointers. Watched folders only set dirty_ on a
 * change, which leaves the work to the next query. Functions whose names end in Locked need mutex_
 * held by the caller; it is not recursive.
 */
#include "platform/DesktopEntryIndex.h"

#include "platform/Logging.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QThread>

namespace orvo {

// The result of one scan. All tables point to the same Entry objects, and the vectors keep scan
// order, which is what gives callers their matches in folder precedence.
struct DesktopEntryIndex::Data {
    std::vector<EntryRef> entries; // precedence order
    QHash<QString, EntryRef> byId;
    QHash<QString, EntryRef> byPath;
    QHash<QString, std::vector<EntryRef>> byWMClass;
    QHash<QString, std::vector<EntryRef>> byWMClassLower;
    QHash<QString, std::vector<EntryRef>> byName;
    QHash<QString, std::vector<EntryRef>> byExecutable;
};

namespace {

constexpr int kMaxDepth = 8;

// Depth-first and sorted by name, so a rescan of unchanged folders gives the same order. The root
// is depth 0, so folders up to eight levels below it are read.
void collectDesktopFiles(const QString& root, const QString& dir, int depth, QStringList& out)
{
    QDir d(dir);
    const auto infos = d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : infos) {
        if (info.isDir()) {
            // Symlinked folders could loop; the standard folders do not use them.
            if (!info.isSymLink() && depth < kMaxDepth)
                collectDesktopFiles(root, info.filePath(), depth + 1, out);
            continue;
        }
        if (info.fileName().endsWith(QLatin1String(".desktop")))
            out << info.filePath();
    }
}

// One entry can reach the same key twice: id "firefox" with Name "Firefox" gives "firefox" both
// times. The pointer comparison keeps it listed once; empty keys are dropped.
template <typename Map>
void append(Map& map, const QString& key, const DesktopEntryIndex::EntryRef& ref)
{
    if (key.isEmpty())
        return;
    auto& list = map[key];
    if (std::find(list.begin(), list.end(), ref) == list.end())
        list.push_back(ref);
}

// Returns a copy, so the caller can use the list after the mutex is released.
template <typename Map>
std::vector<DesktopEntryIndex::EntryRef> find(const Map& map, const QString& key)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() ? std::vector<DesktopEntryIndex::EntryRef>{} : *it;
}

} // namespace

// data_ starts as an empty table rather than null, and dirty_ starts true, so the first query
// scans.
DesktopEntryIndex::DesktopEntryIndex(std::optional<QStringList> applicationDirectories)
    : fixedDirectories_(std::move(applicationDirectories)), data_(std::make_shared<Data>()),
      alive_(std::make_shared<bool>(true))
{
}

// Watcher callbacks test this flag before they touch the object.
DesktopEntryIndex::~DesktopEntryIndex()
{
    *alive_ = false;
}

DesktopEntryIndex& DesktopEntryIndex::shared()
{
    // Never destroyed: queries may come late in process shutdown.
    static DesktopEntryIndex* index = new DesktopEntryIndex();
    return *index;
}

// The user's folder comes first, so its files win over system files with the same id.
// "/opt/share/:share:/opt/share" adds "/opt/share/applications" once: the trailing slash is
// cleaned away and the relative entry is skipped.
QStringList DesktopEntryIndex::defaultApplicationDirectories()
{
    QStringList dirs{paths::dataHome() + QStringLiteral("/applications")};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative entries are invalid by the base-directory rules.
        if (!QDir::isAbsolutePath(dir))
            continue;
        const QString apps = QDir::cleanPath(dir) + QStringLiteral("/applications");
        if (!dirs.contains(apps))
            dirs << apps;
    }
    return dirs;
}

// Expects a bare file name: "env" matches, "/usr/bin/env" does not.
bool DesktopEntryIndex::isGenericLauncher(const QString& programName)
{
    // Never destroyed: an icon being drawn on a pool thread may still ask while the program ends.
    static const QSet<QString>& launchers = *new QSet<QString>{
        QStringLiteral("env"),     QStringLiteral("sh"),      QStringLiteral("bash"),   QStringLiteral("dash"),
        QStringLiteral("zsh"),     QStringLiteral("python"),  QStringLiteral("python3"), QStringLiteral("perl"),
        QStringLiteral("ruby"),    QStringLiteral("java"),    QStringLiteral("node"),   QStringLiteral("gjs"),
        QStringLiteral("flatpak"), QStringLiteral("snap"),    QStringLiteral("xdg-open"), QStringLiteral("gio"),
        QStringLiteral("wine"),    QStringLiteral("mono"),    QStringLiteral("sudo"),   QStringLiteral("pkexec"),
    };
    return launchers.contains(programName);
}

void DesktopEntryIndex::rescan()
{
    std::lock_guard lock(mutex_);
    scanLocked();
}

void DesktopEntryIndex::invalidate()
{
    std::lock_guard lock(mutex_);
    dirty_ = true;
}

void DesktopEntryIndex::ensureScannedLocked()
{
    if (dirty_)
        scanLocked();
}

void DesktopEntryIndex::scanLocked()
{
    const QStringList directories = fixedDirectories_ ? *fixedDirectories_ : defaultApplicationDirectories();
    auto data = std::make_shared<Data>();
    // Ids already settled by an earlier file, including those that end up in no table.
    QSet<QString> claimed;
    int hidden = 0;
    // Names are shown in the process's language only.
    const QStringList locales = DesktopEntry::localeVariants(DesktopEntry::currentLocale());

    for (const QString& rawDir : directories) {
        const QString dir = QDir::cleanPath(rawDir);
        QStringList files;
        collectDesktopFiles(dir, dir, 0, files);
        for (const QString& file : files) {
            // Below "/usr/share/applications", the file "kde/foo.desktop" becomes "kde/foo" and
            // then the id "kde-foo". The extra 1 skips the slash after the folder.
            QString relative = file.mid(dir.size() + 1);
            relative.chop(int(qstrlen(".desktop")));
            const QString id = relative.replace(QLatin1Char('/'), QLatin1Char('-'));
            // Ids can also collide within one folder: "kde/foo.desktop" and "kde-foo.desktop" both
            // give "kde-foo", and the first one listed wins.
            if (id.isEmpty() || claimed.contains(id))
                continue;
            auto parsed = DesktopEntry::load(file, &locales);
            if (!parsed || !parsed->hasGroup(DesktopEntry::kMainGroup))
                continue; // unreadable: a later folder may still provide the id
            // The id is claimed before the Hidden and Type checks. That is how a user's file with
            // Hidden=true masks the system's file of the same id.
            claimed.insert(id);
            if (parsed->isHidden()) {
                ++hidden;
                continue;
            }
            // A file without a Type key is accepted as an application.
            if (const auto type = parsed->type(); type && *type != QLatin1String("Application"))
                continue;

            auto ref = std::make_shared<const Entry>(Entry{id, file, std::move(*parsed)});
            data->entries.push_back(ref);
            data->byId.insert(id, ref);
            data->byPath.insert(file, ref);
            if (auto wmClass = ref->entry.startupWMClass(); wmClass && !wmClass->isEmpty()) {
                append(data->byWMClass, *wmClass, ref);
                append(data->byWMClassLower, wmClass->toLower(), ref);
            }
            // Uses the plain Name, not the translated one, so lookups do not depend on the
            // language. The folding must stay the same as in entriesForName().
            if (auto name = ref->entry.string(QStringLiteral("Name")))
                append(data->byName, name->trimmed().toLower(), ref);
            append(data->byName, id.toLower(), ref);
            // "org.kde.dolphin" is also found as "dolphin". An id without a dot, or with its only
            // dot in front, gets no extra key.
            if (const auto dot = id.lastIndexOf(QLatin1Char('.')); dot > 0)
                append(data->byName, id.mid(dot + 1).toLower(), ref);
            // "/usr/bin/foo" is filed under "foo". Generic launchers are left out, or unrelated
            // scripts would all match "python3".
            if (auto program = ref->entry.execProgram()) {
                const QString base = QFileInfo(*program).fileName();
                if (!isGenericLauncher(base))
                    append(data->byExecutable, base, ref);
            }
        }
    }

    data_ = std::move(data);
    // A change reported while the scan runs waits for the mutex in invalidate(), so it sets the
    // flag again after this line and is not lost.
    dirty_ = false;
    qCDebug(log::desktopEntry(), "indexed %d desktop entries (%d hidden) from %d folders",
            int(data_->entries.size()), hidden, int(directories.size()));
    watchLocked(directories);
}

void DesktopEntryIndex::watchLocked(const QStringList& directories)
{
    // QFileSystemWatcher belongs to a thread with an event loop: the main one.
    auto* app = QCoreApplication::instance();
    // A scan on another thread leaves the watched folders as they were.
    if (!app || QThread::currentThread() != app->thread())
        return;
    if (!watcher_) {
        watcher_ = std::make_unique<QFileSystemWatcher>();
        std::weak_ptr<bool> alive = alive_;
        auto changed = [this, alive](const QString&) {
            if (auto a = alive.lock(); a && *a)
                invalidate();
        };
        QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), changed);
        QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, watcher_.get(), changed);
    }
    QStringList wanted;
    // QFileSystemWatcher does not watch recursively, so each subfolder needs its own entry.
    // Symlinked folders are left out, as in the scan.
    for (const QString& raw : directories) {
        const QString dir = QDir::cleanPath(raw);
        if (QFileInfo(dir).isDir()) {
            wanted << dir;
            QStringList stack{dir};
            // Bounds the walk to 4095 folders read per root.
            int guard = 0;
            while (!stack.isEmpty() && ++guard < 4096) {
                const QString current = stack.takeLast();
                const auto subdirs = QDir(current).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
                for (const QFileInfo& sub : subdirs) {
                    wanted << sub.filePath();
                    stack << sub.filePath();
                }
            }
        } else {
            // Notice the folder when it is created.
            QString parent = QFileInfo(dir).path();
            // If only "/opt" exists of "/opt/x/share/applications", the loop climbs from
            // "/opt/x/share" to "/opt" in two steps. It gives up after three.
            for (int i = 0; i < 3 && !QFileInfo(parent).isDir(); ++i)
                parent = QFileInfo(parent).path();
            if (QFileInfo(parent).isDir())
                wanted << parent;
        }
    }
    // Two missing folders can lead to the same existing parent.
    wanted.removeDuplicates();
    // Only the differences are applied, so folders watched before and still wanted keep their
    // watch without a gap.
    const QStringList current = watcher_->directories();
    QStringList toRemove;
    for (const QString& dir : current)
        if (!wanted.contains(dir))
            toRemove << dir;
    if (!toRemove.isEmpty())
        watcher_->removePaths(toRemove);
    QStringList toAdd;
    for (const QString& dir : wanted)
        if (!current.contains(dir))
            toAdd << dir;
    if (!toAdd.isEmpty())
        watcher_->addPaths(toAdd);
}

// Null when the id is unknown, hidden or not an application.
DesktopEntryIndex::EntryRef DesktopEntryIndex::entry(const QString& desktopId)
{
    std::lock_guard lock(mutex_);
    ensureScannedLocked();
    return data_->byId.value(desktopId);
}

// The path is cleaned to match the keys, but symlinks are not resolved.
DesktopEntryIndex::EntryRef DesktopEntryIndex::entryForPath(const QString& path)
{
    std::lock_guard lock(mutex_);
    ensureScannedLocked();
    return data_->byPath.value(QDir::cleanPath(path));
}

// The case-insensitive table is used only when no exact match exists: "gimp" finds an entry with
// class "Gimp" unless another declares "gimp" itself.
std::vector<DesktopEntryIndex::EntryRef> DesktopEntryIndex::entriesForStartupWMClass(const QString& wmClass)
{
    std::lock_guard lock(mutex_);
    ensureScannedLocked();
    auto exact = find(data_->byWMClass, wmClass);
    if (!exact.empty())
        return exact;
    return find(data_->byWMClassLower, wmClass.toLower());
}

std::vector<DesktopEntryIndex::EntryRef> DesktopEntryIndex::entriesForName(const QString& name)
{
    std::lock_guard lock(mutex_);
    ensureScannedLocked();
    return find(data_->byName, name.trimmed().toLower());
}

// Case-sensitive, and generic launchers give an empty list.
std::vector<DesktopEntryIndex::EntryRef> DesktopEntryIndex::entriesForExecutable(const QString& executableName)
{
    std::lock_guard lock(mutex_);
    ensureScannedLocked();
    return find(data_->byExecutable, executableName);
}

std::vector<DesktopEntryIndex::EntryRef> DesktopEntryIndex::allEntries()
{
    std::lock_guard lock(mutex_);
    ensureScannedLocked();
    return data_->entries;
}

} // namespace orvo
