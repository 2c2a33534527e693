#include "processes/AppIconLoader.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/DesktopEntry.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "vocabulary/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QHash>
#include <QRunnable>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

namespace orvo {

namespace {

constexpr int kPixels = int(AppIconLoader::targetSize * AppIconLoader::targetPixelScale);
constexpr int kMaxInherits = 8;
const QStringList kExtensions = {QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("xpm")};

// One directory of an icon theme, as its index.theme describes it.
struct ThemeDirectory {
    enum class Type { fixed, scalable, threshold };
    QString path;
    int size = 0;
    int scale = 1;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    Type type = Type::threshold;
    bool applications = false;

    // How far the directory's icons are from the wanted pixel size (the icon theme rules' distance).
    int distance(int pixels) const
    {
        switch (type) {
        case Type::fixed:
            return std::abs(size * scale - pixels);
        case Type::scalable:
            if (pixels < minSize * scale)
                return minSize * scale - pixels;
            if (pixels > maxSize * scale)
                return pixels - maxSize * scale;
            return 0;
        case Type::threshold:
            if (pixels < (size - threshold) * scale)
                return (size - threshold) * scale - pixels;
            if (pixels > (size + threshold) * scale)
                return pixels - (size + threshold) * scale;
            return 0;
        }
        return 0;
    }
};

struct Theme {
    QStringList roots; // <base>/icons/<name> folders that exist, best first
    std::vector<ThemeDirectory> directories; // closest to our size first
    QStringList inherits;
};

// Icon themes separate list items with commas (desktop entries use semicolons).
QStringList themeList(const DesktopEntry& index, const QString& key, const QString& group)
{
    QStringList items;
    for (const QString& item : index.string(key, group).value_or(QString()).split(QRegularExpression(QStringLiteral("[,;]"))))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    return items;
}

int intValue(const DesktopEntry& index, const QString& group, const char* key, int fallback)
{
    bool ok = false;
    const int value = index.string(QLatin1String(key), group).value_or(QString()).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

Theme loadTheme(const QStringList& iconBases, const QString& name)
{
    Theme theme;
    std::optional<DesktopEntry> index;
    for (const QString& base : iconBases) {
        const QString root = base + QLatin1Char('/') + name;
        if (!QFileInfo(root).isDir())
            continue;
        theme.roots << root;
        if (!index)
            index = DesktopEntry::load(root + QStringLiteral("/index.theme"));
    }
    if (theme.roots.isEmpty())
        return theme;

    const QString main = QStringLiteral("Icon Theme");
    if (index && index->hasGroup(main)) {
        theme.inherits = themeList(*index, QStringLiteral("Inherits"), main);
        QStringList dirs = themeList(*index, QStringLiteral("Directories"), main);
        dirs += themeList(*index, QStringLiteral("ScaledDirectories"), main);
        dirs.removeDuplicates();
        for (const QString& dir : dirs) {
            if (!index->hasGroup(dir) || dir.contains(QLatin1String("..")))
                continue;
            ThemeDirectory d;
            d.path = dir;
            d.size = intValue(*index, dir, "Size", 0);
            if (d.size <= 0)
                continue;
            d.scale = std::max(1, intValue(*index, dir, "Scale", 1));
            d.minSize = intValue(*index, dir, "MinSize", d.size);
            d.maxSize = intValue(*index, dir, "MaxSize", d.size);
            d.threshold = intValue(*index, dir, "Threshold", 2);
            const QString type = index->string(QStringLiteral("Type"), dir).value_or(QStringLiteral("Threshold"));
            d.type = type == QLatin1String("Fixed")      ? ThemeDirectory::Type::fixed
                   : type == QLatin1String("Scalable") ? ThemeDirectory::Type::scalable
                                                       : ThemeDirectory::Type::threshold;
            d.applications = index->string(QStringLiteral("Context"), dir) == QLatin1String("Applications");
            theme.directories.push_back(d);
        }
    } else {
        // No index: the usual layout, <size>/apps and scalable/apps.
        for (int size : {16, 22, 24, 32, 48, 64, 96, 128, 256, 512}) {
            ThemeDirectory d;
            d.path = QStringLiteral("%1x%1/apps").arg(size);
            d.size = d.minSize = d.maxSize = size;
            d.applications = true;
            theme.directories.push_back(d);
        }
        ThemeDirectory scalable;
        scalable.path = QStringLiteral("scalable/apps");
        scalable.size = 128;
        scalable.minSize = 1;
        scalable.maxSize = 4096;
        scalable.type = ThemeDirectory::Type::scalable;
        scalable.applications = true;
        theme.directories.push_back(scalable);
    }
    // Closest size first; among equals, application icons, then the larger (scaling down looks better).
    std::stable_sort(theme.directories.begin(), theme.directories.end(), [](const auto& a, const auto& b) {
        const int da = a.distance(kPixels), db = b.distance(kPixels);
        if (da != db)
            return da < db;
        if (a.applications != b.applications)
            return a.applications;
        return a.size * a.scale > b.size * b.scale;
    });
    return theme;
}

// The user's icon theme as the desktop's settings files name it; empty when none says.
QString configuredThemeName()
{
    const QString config = paths::configHome();
    const std::pair<QString, std::pair<const char*, const char*>> sources[] = {
        {config + QStringLiteral("/gtk-3.0/settings.ini"), {"Settings", "gtk-icon-theme-name"}},
        {config + QStringLiteral("/gtk-4.0/settings.ini"), {"Settings", "gtk-icon-theme-name"}},
        {config + QStringLiteral("/kdeglobals"), {"Icons", "Theme"}},
        {QStringLiteral("/etc/gtk-3.0/settings.ini"), {"Settings", "gtk-icon-theme-name"}},
    };
    for (const auto& [file, key] : sources) {
        const auto settings = DesktopEntry::load(file);
        if (!settings)
            continue;
        const auto value = settings->string(QLatin1String(key.second), QLatin1String(key.first));
        if (value && !value->trimmed().isEmpty() && !value->contains(QLatin1Char('/')))
            return value->trimmed();
    }
    return {};
}

// Themes are read once per set of folders; a render reads at most a few index.theme files.
class ThemeCache {
public:
    std::vector<std::shared_ptr<const Theme>> chain(const QStringList& iconBases)
    {
        const QString themeName = configuredThemeName();
        std::lock_guard lock(mutex_);
        const QString cacheKey = iconBases.join(QLatin1Char(':')) + QLatin1Char('|') + themeName;
        if (key_ != cacheKey) {
            themes_.clear();
            key_ = cacheKey;
        }
        std::vector<std::shared_ptr<const Theme>> chain;
        QStringList seen;
        QStringList queue;
        if (!themeName.isEmpty())
            queue << themeName;
        while (!queue.isEmpty() && seen.size() < kMaxInherits) {
            const QString name = queue.takeFirst();
            if (seen.contains(name) || name == QLatin1String("hicolor"))
                continue;
            seen << name;
            auto theme = themeLocked(iconBases, name);
            chain.push_back(theme);
            queue = theme->inherits + queue;
        }
        // Every lookup ends in hicolor.
        chain.push_back(themeLocked(iconBases, QStringLiteral("hicolor")));
        return chain;
    }

private:
    std::shared_ptr<const Theme> themeLocked(const QStringList& iconBases, const QString& name)
    {
        auto& slot = themes_[name];
        if (!slot)
            slot = std::make_shared<const Theme>(loadTheme(iconBases, name));
        return slot;
    }

    std::mutex mutex_;
    QString key_;
    std::map<QString, std::shared_ptr<const Theme>> themes_;
};

ThemeCache& themeCache()
{
    static ThemeCache cache;
    return cache;
}

// The names in each icon folder, read with one listing, so that a lookup tries the folders of a
// theme chain as hash lookups instead of a file check per folder and extension. A folder is
// listed again when its mtime moves; within a short window after it was last checked it is
// trusted without a look, and a lookup that finds nothing checks every folder again before it
// gives up (an application installed a moment ago has its icon at once).
class IconFolderIndex {
public:
    static constexpr double trustedSeconds = 2.0;

    // The paths folder/fileName whose folder listed the name, in the order of the folders, then
    // of `fileNames`. `key` names the ordered list of folders that `folders` makes, which is read
    // once into one index of names. recheck: every folder is looked at again, trusted or not.
    QStringList listed(const QString& key, const std::function<QStringList()>& folders, const QStringList& fileNames, bool recheck)
    {
        std::lock_guard lock(mutex_);
        SearchPath& path = paths_[key];
        if (!path.made) {
            path.made = true;
            path.folders = folders();
            path.entries.resize(std::size_t(path.folders.size()));
        }
        const double now = Scheduler::main().now();
        if (recheck || !path.checked || now - *path.checked >= trustedSeconds) {
            path.checked = now;
            bool changed = false;
            for (qsizetype i = 0; i < path.folders.size(); ++i)
                changed = refresh(path.folders[i], path.entries[std::size_t(i)]) || changed;
            if (changed || !path.indexed) {
                path.indexed = true;
                path.where.clear();
                for (qsizetype i = 0; i < path.folders.size(); ++i)
                    for (const QString& name : path.entries[std::size_t(i)].names)
                        path.where[name].append(int(i));
            }
        }
        std::vector<std::pair<int, QString>> hits;
        for (const QString& fileName : fileNames)
            if (const auto it = path.where.constFind(fileName); it != path.where.cend())
                for (const int folder : *it)
                    hits.emplace_back(folder, fileName);
        std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList paths;
        for (const auto& [folder, fileName] : hits)
            paths << path.folders[folder] + QLatin1Char('/') + fileName;
        return paths;
    }

private:
    struct Folder {
        bool exists = false;
        std::int64_t mtimeNs = 0;
        // Listed in the same tick of a coarse clock as a change: the mtime may not move again.
        bool unsettled = false;
        QStringList names;
    };
    struct SearchPath {
        bool made = false;
        bool indexed = false;
        QStringList folders;
        std::vector<Folder> entries;
        std::optional<double> checked;
        QHash<QString, QList<int>> where; // file name -> the folders that hold it, in search order
    };

    // Whether the folder's names changed.
    static bool refresh(const QString& path, Folder& entry)
    {
        struct stat info {};
        const bool exists = ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
        const std::int64_t mtimeNs = exists ? std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0;
        if (exists == entry.exists && mtimeNs == entry.mtimeNs && !entry.unsettled)
            return false;
        entry.exists = exists;
        entry.mtimeNs = mtimeNs;
        entry.names.clear();
        entry.unsettled = false;
        if (!exists)
            return true;
        // The names alone: whether one is a file is checked for the name looked for only.
        if (DIR* dir = ::opendir(QFile::encodeName(path).constData())) {
            while (const dirent* item = ::readdir(dir))
                entry.names << QFile::decodeName(item->d_name);
            ::closedir(dir);
        }
        timespec wall {};
        clock_gettime(CLOCK_REALTIME, &wall);
        entry.unsettled = wall.tv_sec - info.st_mtim.tv_sec < 2;
        return true;
    }

    std::mutex mutex_;
    std::unordered_map<QString, SearchPath> paths_;
};

IconFolderIndex& iconFolderIndex()
{
    static IconFolderIndex index;
    return index;
}

bool isImageFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("svg") || suffix == QLatin1String("svgz")
        || suffix == QLatin1String("xpm") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
}

QImage blankCanvas(int pixels)
{
    QImage canvas(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

std::optional<QImage> renderRaster(const QString& path, int pixels)
{
    QImageReader reader(path);
    QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        size.scale(pixels, pixels, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.width() != pixels && image.height() != pixels)
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage canvas = blankCanvas(pixels);
    QPainter painter(&canvas);
    painter.drawImage(QPoint((pixels - image.width()) / 2, (pixels - image.height()) / 2), image);
    painter.end();
    return canvas;
}

std::optional<QImage> renderSvg(const QString& path, int pixels)
{
    // Text in an SVG needs the font database, which only a GUI application has.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray head = file.read(4 * 1024 * 1024);
        if (path.endsWith(QLatin1String(".svgz")) || head.contains("<text") || head.contains(":text"))
            return std::nullopt;
    }
    // Drawn by the image reader's SVG format, at the size asked for: the model links no SVG library.
    return renderRaster(path, pixels);
}

std::optional<QImage> renderFile(const QString& path, int pixels)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    auto image = (suffix == QLatin1String("svg") || suffix == QLatin1String("svgz")) ? renderSvg(path, pixels) : renderRaster(path, pixels);
    if (image && pixels == kPixels)
        image->setDevicePixelRatio(AppIconLoader::targetPixelScale);
    return image;
}

} // namespace

AppIconLoader& AppIconLoader::shared()
{
    // Never destroyed: renders may still be finishing when the process exits.
    static AppIconLoader* loader = [] {
        auto* made = new AppIconLoader();
        // A render paints with the GUI application's state (its default font): the application
        // object waits for the renders under way, and drops those not begun, before it goes.
        qAddPostRoutine([] {
            loader->pool_.clear();
            loader->pool_.waitForDone();
        });
        return made;
    }();
    return *loader;
}

AppIconLoader::AppIconLoader(DesktopEntryIndex* index, std::optional<QStringList> dataDirectories)
    : index_(index ? *index : DesktopEntryIndex::shared()), dataDirectories_(std::move(dataDirectories)),
      context_(std::make_unique<QObject>())
{
    pool_.setMaxThreadCount(2);
}

AppIconLoader::~AppIconLoader()
{
    pool_.waitForDone();
    // Results still queued for the context are dropped with it.
    context_.reset();
}

QStringList AppIconLoader::dataDirectories() const
{
    if (dataDirectories_)
        return *dataDirectories_;
    QStringList dirs{paths::dataHome()};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir) && !dirs.contains(QDir::cleanPath(dir)))
            dirs << QDir::cleanPath(dir);
    return dirs;
}

std::optional<QString> AppIconLoader::resolveIconName(const QString& icon) const
{
    const QString value = icon.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    if (QDir::isAbsolutePath(value))
        return QFileInfo(value).isFile() ? std::optional<QString>(value) : std::nullopt;
    // A bare name; some entries add an extension they should not.
    QString name = value;
    for (const QString& ext : kExtensions)
        if (name.endsWith(QLatin1Char('.') + ext))
            name.chop(ext.size() + 1);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;

    const QStringList dataDirs = dataDirectories();
    QStringList iconBases{dataDirs.value(0) + QStringLiteral("/icons"), QDir::homePath() + QStringLiteral("/.icons")};
    for (qsizetype i = 1; i < dataDirs.size(); ++i)
        iconBases << dataDirs[i] + QStringLiteral("/icons");
    if (dataDirectories_)
        iconBases.removeAll(QDir::homePath() + QStringLiteral("/.icons"));

    const auto chain = themeCache().chain(iconBases);
    QString key = dataDirs.join(QLatin1Char(':'));
    for (const auto& theme : chain)
        key += QLatin1Char('|') + theme->roots.join(QLatin1Char(','));
    const auto folders = [&] {
        QStringList list;
        for (const auto& theme : chain)
            for (const ThemeDirectory& dir : theme->directories)
                for (const QString& root : theme->roots)
                    list << root + QLatin1Char('/') + dir.path;
        for (const QString& dir : dataDirs)
            list << dir + QStringLiteral("/pixmaps");
        return list;
    };
    QStringList fileNames;
    for (const QString& ext : kExtensions)
        fileNames << name + QLatin1Char('.') + ext;
    // A name listed may be a dangling link or a folder: the few candidates are checked themselves.
    for (const bool recheck : {false, true})
        for (const QString& path : iconFolderIndex().listed(key, folders, fileNames, recheck))
            if (QFileInfo(path).isFile())
                return path;
    return std::nullopt;
}

std::optional<QImage> AppIconLoader::renderIcon(const QString& bundleIdentifier, const std::optional<QString>& path, int pixels) const
{
    std::optional<QString> iconValue;
    if (path && QFileInfo(*path).isFile()) {
        if (path->endsWith(QLatin1String(".desktop"))) {
            if (const auto entry = DesktopEntry::load(*path))
                iconValue = entry->icon();
        } else if (isImageFile(*path)) {
            return renderFile(*path, pixels);
        }
    }
    if (!iconValue) {
        const auto entry = index_.entry(AppInfo::baseBundleIdentifier(bundleIdentifier));
        if (!entry)
            return std::nullopt;
        iconValue = entry->entry.icon();
    }
    if (!iconValue)
        return std::nullopt;
    const auto file = resolveIconName(*iconValue);
    if (!file)
        return std::nullopt;
    return renderFile(*file, pixels);
}

std::optional<QImage> AppIconLoader::icon(const QString& key, const std::optional<QString>& path)
{
    if (auto it = cache_.find(key); it != cache_.end()) {
        recency_.splice(recency_.begin(), recency_, it->second.position);
        PerformanceDiagnostics::shared().record(QStringLiteral("appIcon.cacheHit"), 0);
        return it->second.image;
    }
    if (auto failed = failedIconCache_.find(key); failed != failedIconCache_.end()) {
        if (Scheduler::main().now() - failed->second < failedIconRetryInterval) {
            PerformanceDiagnostics::shared().record(QStringLiteral("appIcon.negativeCacheHit"), 0);
            return std::nullopt;
        }
        failedIconCache_.erase(failed);
    }
    if (loadingTasks_.count(key))
        return std::nullopt;

    auto task = std::make_shared<Task>();
    loadingTasks_[key] = task;
    QObject* context = context_.get();
    pool_.start(QRunnable::create([this, context, key, path, task] {
        const auto image = renderIcon(key, path);
        QMetaObject::invokeMethod(context, [this, key, task, image] { finishLoad(key, task, image); }, Qt::QueuedConnection);
    }));
    return std::nullopt;
}

void AppIconLoader::iconWhenReady(const QString& key, std::function<void(const std::optional<QImage>&)> done)
{
    if (auto image = icon(key)) {
        done(image);
        return;
    }
    // Not cached and no load under way: the key failed a moment ago.
    if (!loadingTasks_.count(key)) {
        done(std::nullopt);
        return;
    }
    waiters_[key].push_back(std::move(done));
}

double AppIconLoader::windowIconScale()
{
    // A window's picture is a bitmap already: kept at the screen's pixels, a 1x screen holds a
    // quarter of the bytes, and the interface gains nothing from more.
    const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return std::clamp(gui ? gui->devicePixelRatio() : 1.0, 1.0, targetPixelScale);
}

std::optional<QImage> AppIconLoader::windowIcon(const QString& key) const
{
    const double scale = windowIconScale();
    const int pixels = int(std::ceil(targetSize * scale));
    auto& workspace = Workspace::shared();
    std::optional<QImage> image;
    if (const auto pid = AppInfo::pidOfUnknownApplicationKey(key)) {
        image = workspace.windowIcon(*pid, pixels);
    } else {
        for (const auto& app : workspace.runningApplications(AppInfo::baseBundleIdentifier(key)))
            if ((image = workspace.windowIcon(app->processIdentifier(), pixels)))
                break;
    }
    if (image)
        image->setDevicePixelRatio(double(pixels) / targetSize);
    return image;
}

void AppIconLoader::finishLoad(const QString& key, const std::shared_ptr<Task>& task, const std::optional<QImage>& rendered)
{
    // No icon theme knows it: the picture its windows carry, if they carry one.
    const std::optional<QImage> image = rendered ? rendered : windowIcon(key);
    // A load cancelled by clearCache() still completes: its icon is as good as a new one.
    if (image) {
        failedIconCache_.erase(key);
        store(key, *image);
        NotificationCenter::defaultCenter().post(QStringLiteral("AppIconDidUpdate"), {},
                                                 {{QStringLiteral("bundleId"), key}});
    } else {
        const double now = Scheduler::main().now();
        failedIconCache_[key] = now;
        PerformanceDiagnostics::shared().record(QStringLiteral("appIcon.loadFailure"), 0);
        const auto logged = failedIconLogDates_.find(key);
        if (logged == failedIconLogDates_.end() || now - logged->second >= failedIconLogInterval) {
            failedIconLogDates_[key] = now;
            qCDebug(log::appIconLoader(), "icon unavailable; retry suppressed for 10 minutes: %s", qUtf8Printable(key));
        }
    }
    // Only this load's own entry: after clearCache() a newer load of the key may be under way.
    if (auto it = loadingTasks_.find(key); it != loadingTasks_.end() && it->second == task)
        loadingTasks_.erase(it);
    if (auto waiting = waiters_.extract(key))
        for (const auto& done : waiting.mapped())
            done(image);
}

void AppIconLoader::store(const QString& key, const QImage& image)
{
    evict(key);
    const std::int64_t cost = cacheCost(image);
    if (cost > totalCostLimit)
        return;
    recency_.push_front(key);
    cache_.emplace(key, CacheEntry{image, cost, recency_.begin()});
    totalCost_ += cost;
    while (!recency_.empty() && (int(cache_.size()) > countLimit || totalCost_ > totalCostLimit))
        evict(recency_.back());
}

void AppIconLoader::evict(const QString& key)
{
    auto it = cache_.find(key);
    if (it == cache_.end())
        return;
    totalCost_ -= it->second.cost;
    recency_.erase(it->second.position);
    cache_.erase(it);
}

void AppIconLoader::reloadIcon(const QString& key)
{
    evict(key);
    failedIconCache_.erase(key);
    failedIconLogDates_.erase(key);
    icon(key, std::nullopt);
}

void AppIconLoader::clearCache()
{
    loadingTasks_.clear();
    cache_.clear();
    recency_.clear();
    totalCost_ = 0;
    failedIconCache_.clear();
    failedIconLogDates_.clear();
}

std::int64_t AppIconLoader::cacheCost(const QImage& image)
{
    const std::int64_t width = std::max<std::int64_t>(64, image.isNull() ? 0 : image.width());
    const std::int64_t height = std::max<std::int64_t>(64, image.isNull() ? 0 : image.height());
    return 4 * width * height;
}

void AppIconLoader::finishPendingLoads()
{
    pool_.waitForDone();
    QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
}

} // namespace orvo
