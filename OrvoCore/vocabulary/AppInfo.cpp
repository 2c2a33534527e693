/*
 * Turns a running application into a listed entry and answers whether it belongs to the system,
 * whether it is in front and what name an identifier is shown by. An identifier may carry a
 * variant after "#"; the lookups by identifier cut it off first, so they treat the variants of one
 * application alike. Resolved names stay in one process-wide cache, guarded by a mutex, until they
 * are evicted or clearNameCache empties it.
 */
#include "vocabulary/AppInfo.h"

#include "platform/Workspace.h"

#include <QDir>
#include <QFileInfo>

#include <list>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

namespace orvo {

namespace {

// A small thread-safe LRU map: display names by base bundle identifier, at most 256.
class NameCache {
public:
    static constexpr std::size_t countLimit = 256;

    std::optional<QString> find(const QString& key)
    {
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end())
            return std::nullopt;
        // The splice relinks the node at the front without copying it, so the iterators held in
        // index_ stay valid.
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void insert(const QString& key, const QString& value)
    {
        std::lock_guard lock(mutex_);
        // The lock is released between a missed find and the insert, so two threads may insert the
        // same key; the later one replaces the value instead of adding a second node.
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = value;
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(key, value);
        index_.emplace(key, order_.begin());
        // The 257th entry pushes out the least recently used one. Its index entry goes first,
        // because the key is read from the node that pop_back destroys.
        if (order_.size() > countLimit) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        index_.clear();
        order_.clear();
    }

private:
    std::mutex mutex_;
    // Most recently used first. index_ holds iterators into this list, so both change together
    // under mutex_.
    std::list<std::pair<QString, QString>> order_;
    std::unordered_map<QString, std::list<std::pair<QString, QString>>::iterator> index_;
};

NameCache& nameCache()
{
    static NameCache cache;
    return cache;
}

} // namespace

// Members initialize in declaration order and runningApp is declared last, so every read through
// app happens before it is moved from.
AppInfo::AppInfo(RunningApplicationRef app, const std::optional<QString>& variantNameSuffix,
                 const std::optional<QString>& variantBundleSuffix)
    : id(app->processIdentifier())
    , name(app->localizedName().value_or(QStringLiteral("Unknown")))
    , bundleIdentifier(app->bundleIdentifier())
    , isActive(app->isActive())
    , runningApp(std::move(app))
{
    if (variantNameSuffix) {
        const QString trimmed = variantNameSuffix->trimmed();
        if (!trimmed.isEmpty())
            name = name + QLatin1Char(' ') + trimmed;
    }
    // "org.foo.Bar" with the suffix "work" becomes "org.foo.Bar#work". Without an identifier the
    // suffix is dropped, and the key chosen below carries no variant.
    if (bundleIdentifier && variantBundleSuffix)
        bundleIdentifier = *bundleIdentifier + QLatin1Char('#') + *variantBundleSuffix;
    // One that no desktop entry names (a script, an executable) goes by the identifier Orvo gives
    // it, so that it is quit, listed and given rules like any other.
    if (!bundleIdentifier && id > 0)
        bundleIdentifier = runningApp->applicationKey();
}

AppInfo::AppInfo(std::int32_t pid, const std::optional<QString>& bundleIdentifier, const QString& name)
    : id(pid), name(name), bundleIdentifier(bundleIdentifier)
    , runningApp(std::make_shared<RunningApplication>(RunningApplication::Facts{.processIdentifier = ::getpid(), .localizedName = name}))
{
}

bool AppInfo::isSystemApp() const
{
    if (isDesktopComponent)
        return true;
    if (const auto& url = runningApp->bundleURL())
        return isSystemBundlePath(*url);
    // A key made from a pid names a process, not a desktop entry, so it is not tested by
    // identifier.
    if (bundleIdentifier && !pidOfUnknownApplicationKey(*bundleIdentifier))
        return isSystemBundleId(*bundleIdentifier);
    return false;
}

bool AppInfo::isInFront(const RunningApplication* front) const
{
    if (!front)
        return false;
    const pid_t pid = front->processIdentifier();
    if (pid == id || pid == runningApp->processIdentifier() || secondaryPids.count(pid))
        return true;
    // Known by process alone, an application without an entry has no other instances.
    const auto& frontId = front->bundleIdentifier();
    // Only this side is cut at "#": an entry "org.foo.Bar#work" matches a front application
    // "org.foo.Bar".
    return frontId && bundleIdentifier && baseBundleIdentifier(*bundleIdentifier) == *frontId;
}

QString AppInfo::unknownApplicationKey(std::int32_t pid) { return orvo::unknownApplicationKey(pid); }

std::optional<std::int32_t> AppInfo::pidOfUnknownApplicationKey(const QString& key) { return orvo::pidOfUnknownApplicationKey(key); }

QString AppInfo::baseBundleIdentifier(const QString& identifier)
{
    const auto hash = identifier.indexOf(QLatin1Char('#'));
    return hash < 0 ? identifier : identifier.left(hash);
}

QString AppInfo::resolveName(const QString& bundleIdentifier)
{
    if (bundleIdentifier.isEmpty())
        return QStringLiteral("Unknown");
    const QString base = baseBundleIdentifier(bundleIdentifier);
    if (auto cached = nameCache().find(base))
        return *cached;

    // A miss is resolved without holding the cache's lock. An identifier the workspace cannot
    // locate is shown as its base, and that fallback is cached too.
    QString name;
    auto& workspace = Workspace::shared();
    if (const auto url = workspace.urlForApplication(base)) {
        if (auto localized = workspace.localizedName(*url))
            name = *localized;
        else // a bundle folder's URL may end in a slash
            name = QFileInfo(QDir::cleanPath(*url)).completeBaseName();
    } else {
        name = base;
    }
    nameCache().insert(base, name);
    return name;
}

const std::vector<QString>& AppInfo::systemBundleIdPrefixes()
{
    static const std::vector<QString> prefixes = {
        QStringLiteral("com.apple.system"),         QStringLiteral("com.apple.finder"),
        QStringLiteral("com.apple.dock"),           QStringLiteral("com.apple.WindowManager"),
        QStringLiteral("com.apple.controlcenter"),  QStringLiteral("com.apple.notificationcenterui"),
        QStringLiteral("com.apple.coreservices"),   QStringLiteral("com.apple.Spotlight"),
    };
    return prefixes;
}

bool AppInfo::isSystemBundleId(const QString& bundleIdentifier)
{
    const QString base = baseBundleIdentifier(bundleIdentifier);
    // The path of the first running instance settles the answer when it has one; the prefixes
    // count only without it.
    const auto running = Workspace::shared().runningApplications(base);
    if (!running.empty() && running.front()->bundleURL())
        return isSystemBundlePath(*running.front()->bundleURL());
    for (const auto& prefix : systemBundleIdPrefixes())
        if (base.startsWith(prefix))
            return true;
    return false;
}

void AppInfo::clearNameCache()
{
    nameCache().clear();
}

} // namespace orvo
