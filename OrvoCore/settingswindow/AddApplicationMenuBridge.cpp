/*
 * Offers the applications that can be added to one of four lists, and checks a desktop file picked
 * by hand. refresh() reads the running and installed applications from the sources; rebuild() then
 * filters those stored copies into the candidate rows, and runs again whenever the filter text or
 * the exclusions change. Choosing a file takes two steps: chooseFile() announces a path through
 * filePicked, and readDesktopFile() turns a path into an id and name or an error. The view adds
 * the result itself, as no list is written here.
 */
#include "settingswindow/AddApplicationMenuBridge.h"

#include "appcore/AppState.h"
#include "presentation/AppIconSources.h"
#include "platform/BuildInfo.h"
#include "platform/DesktopEntry.h"
#include "platform/DesktopEntryIndex.h"
#include "processes/AppIconLoader.h"
#include "processes/ProcessMonitor.h"

#include <QCollator>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <set>

namespace orvo {

namespace {

// One slot for the whole process, empty until setSystemFileChooser fills it. The chooser receives
// a callback to be called with the picked path.
std::function<void(std::function<void(const QString&)>)>& systemChooser()
{
    static std::function<void(std::function<void(const QString&)>)> chooser;
    return chooser;
}

// Gives an empty string while the loader has no icon for the key. The address is built with the
// icon revision of this moment, so rows made earlier keep their older one.
QString iconSourceFor(const QString& key)
{
    return AppIconLoader::shared().icon(key) ? AppIconSources::liveSource(key, AppIconSources::iconRevision()) : QString();
}

// The desktop id of an entry file: its path below an applications directory with '/' as '-', else
// its file name; without ".desktop".
QString desktopIdForPath(const QString& path)
{
    // Links are resolved on both sides, so a file reached through a linked directory still matches
    // its root.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QString& directory : DesktopEntryIndex::defaultApplicationDirectories()) {
        const QString root = QFileInfo(directory).canonicalFilePath();
        // A directory that does not exist has an empty canonical path, which without the first
        // test would match every absolute path. The added slash keeps "applications-old" from
        // passing as "applications".
        if (!root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'))) {
            // With root /usr/share/applications, the file kde/foo.desktop below it gives "kde/foo"
            // and then "kde-foo".
            QString relative = canonical.mid(root.size() + 1);
            relative.chop(int(qstrlen(".desktop")));
            return relative.replace(QLatin1Char('/'), QLatin1Char('-'));
        }
    }
    // Drops just the last suffix, so "org.example.App.desktop" outside those directories gives
    // "org.example.App".
    return QFileInfo(path).completeBaseName();
}

// Every text of a mode, by its string-table key.
struct ModeTexts {
    const char* mode;
    const char* title;
    const char* empty;
    const char* duplicate;
    const char* invalid;
};

const ModeTexts& texts(AddApplicationMenuBridge::Mode mode)
{
    // Picked by the mode's number, so the rows must stay in the order of the enumerators, and a
    // new mode needs its row here. Being static, the table outlives every bridge that keeps a
    // reference to a row.
    static constexpr ModeTexts table[] = {
        {"exclusion", "Add Exclusion", "No other running apps found", "App is already excluded.", "Invalid application or bundle ID not found."},
        {"whitelist", "Add to Whitelist", "No other apps to add to whitelist", "App is already in the whitelist.", "Invalid application for whitelist."},
        {"blacklist", "Add to Blacklist", "No other apps to add to blacklist", "App is already in the blacklist.", "Invalid application for blacklist."},
        {"rule", "Add App Rule", "No other running apps found", "Rule already exists for this app.", "Invalid application or bundle ID not found."},
    };
    return table[int(mode)];
}

// A list of texts from the view (a JS array arrives as a list of variants); anything else, or a
// list holding something other than texts, is refused.
std::optional<QStringList> textsFromView(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant& item : value.toList()) {
        // One wrong item refuses the whole list, since a partly taken exclusion list would offer
        // applications that are already added.
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(item.toString());
    }
    return texts;
}

} // namespace

// The sources are put together at this moment, so a file chooser has to be installed before the
// bridge is made for canChooseFile to be true.
AddApplicationMenuBridge::AddApplicationMenuBridge(Mode mode, QObject* parent) : AddApplicationMenuBridge(mode, systemSources(), parent) {}

// Sets up the fields and an empty candidate model, which belongs to the bridge. Nothing is listed
// until refresh() is called, because the running and installed lists start out empty.
AddApplicationMenuBridge::AddApplicationMenuBridge(Mode mode, Sources sources, QObject* parent)
    : FieldTable(parent), mode_(mode), sources_(std::move(sources)), candidates_(new ApplicationListModel(this))
{
    const ModeTexts& modeTexts = texts(mode_);
    declareFields({
        shown("mode", [&modeTexts] { return QVariant(QString::fromLatin1(modeTexts.mode)); }),
        shown("title", [&modeTexts] { return QVariant(QString::fromLatin1(modeTexts.title)); }),
        shown("emptyText", [&modeTexts] { return QVariant(QString::fromLatin1(modeTexts.empty)); }),
        shown("canChooseFile", [this] { return QVariant(bool(sources_.chooseFile)); }),
        {QStringLiteral("filterText"), [this] { return QVariant(filterText_); },
         [this](const QVariant& value) {
             // A value of another kind is ignored and the old filter stays.
             if (value.typeId() == QMetaType::QString)
                 setFilterText(value.toString());
         }},
        {QStringLiteral("excluded"), [this] { return QVariant(excluded_); },
         [this](const QVariant& value) {
             if (const auto keys = textsFromView(value))
                 setExcluded(*keys);
         }},
    });
}

// Sources that already have a chooseFile use the new chooser from their next call, because they
// look in the slot each time.
void AddApplicationMenuBridge::setSystemFileChooser(std::function<void(std::function<void(const QString&)>)> chooser)
{
    systemChooser() = std::move(chooser);
}

AddApplicationMenuBridge::Sources AddApplicationMenuBridge::systemSources()
{
    Sources sources;
    sources.runningApplications = [] {
        // Read at every call and not kept, and a missing monitor simply means no running
        // applications.
        auto* monitor = AppState::shared().processMonitor;
        return monitor ? monitor->runningApps.get() : std::vector<AppInfo>{};
    };
    sources.installedApplications = [] {
        std::vector<std::pair<QString, QString>> apps;
        for (const auto& ref : DesktopEntryIndex::shared().allEntries()) {
            const DesktopEntry& entry = ref->entry;
            // Leaves out links and folders as well as entries that ask not to be shown in menus.
            if (entry.type() != QLatin1String("Application") || entry.noDisplay() || entry.isHidden())
                continue;
            apps.emplace_back(ref->id, entry.name().value_or(ref->id));
        }
        return apps;
    };
    if (systemChooser())
        sources.chooseFile = [](std::function<void(const QString&)> done) {
            // The chooser may have been taken away since the sources were made; the call then does
            // nothing and the callback is never run.
            if (systemChooser())
                systemChooser()(std::move(done));
        };
    sources.ownBundleIdentifier = BuildInfo::main().stringValue(QString::fromLatin1(BuildInfo::kIdentifierKey)).value_or(QString());
    return sources;
}

// The early return spares a rebuild when the view writes the same text back. The filter is applied
// to the lists read by the last refresh(), so typing does not query the sources again.
void AddApplicationMenuBridge::setFilterText(const QString& text)
{
    if (text == filterText_)
        return;
    filterText_ = text;
    refreshValues();
    rebuild();
}

// Compares order as well as content, so the same keys in another order rebuild the rows once more.
void AddApplicationMenuBridge::setExcluded(const QStringList& keys)
{
    if (keys == excluded_)
        return;
    excluded_ = keys;
    refreshValues();
    rebuild();
}

// The one place that reads the sources; an unset source counts as an empty list. Call it when the
// menu opens, or the rows show the state of the previous call.
void AddApplicationMenuBridge::refresh()
{
    running_ = sources_.runningApplications ? sources_.runningApplications() : std::vector<AppInfo>{};
    installed_ = sources_.installedApplications ? sources_.installedApplications() : std::vector<std::pair<QString, QString>>{};
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorted by name in the locale's order without regard to case; entries with equal names keep
    // the order of the source. Running applications are not sorted.
    std::stable_sort(installed_.begin(), installed_.end(), [&](const auto& a, const auto& b) { return collator.compare(a.second, b.second) < 0; });
    rebuild();
}

// Goes through the running applications first, so one that is also installed appears once, under
// the running heading.
void AddApplicationMenuBridge::rebuild()
{
    const QString filter = filterText_.trimmed();
    const auto matches = [&](const QString& id, const QString& name) {
        return filter.isEmpty() || name.contains(filter, Qt::CaseInsensitive) || id.contains(filter, Qt::CaseInsensitive);
    };
    // Collects the ids that may not be offered again: first the exclusions and this application
    // itself, then each id as the loops take it up.
    std::set<QString> offered(excluded_.begin(), excluded_.end());
    if (!sources_.ownBundleIdentifier.isEmpty())
        offered.insert(sources_.ownBundleIdentifier);
    std::vector<ApplicationListModel::Row> rows;
    // Running applications in the monitor's order; one row per application, not per process.
    for (const AppInfo& app : running_) {
        if (!app.bundleIdentifier || app.bundleIdentifier->isEmpty() || offered.count(*app.bundleIdentifier))
            continue;
        // Skips processes that carry a made-up key with a pid instead of a real application id,
        // unless the sources ask for them.
        if (!sources_.offersProcesses && AppInfo::pidOfUnknownApplicationKey(*app.bundleIdentifier))
            continue;
        // Marked before the filter is applied. Otherwise an application whose running name does
        // not match could turn up again below under its installed name.
        offered.insert(*app.bundleIdentifier);
        if (!matches(*app.bundleIdentifier, app.name))
            continue;
        rows.push_back({*app.bundleIdentifier, app.name.isEmpty() ? *app.bundleIdentifier : app.name, iconSourceFor(*app.bundleIdentifier),
                        QStringLiteral("Running Applications")});
    }
    for (const auto& [id, name] : installed_) {
        if (id.isEmpty() || offered.count(id))
            continue;
        offered.insert(id);
        if (!matches(id, name))
            continue;
        rows.push_back({id, name.isEmpty() ? id : name, iconSourceFor(id), QStringLiteral("Installed Applications")});
    }
    candidates_->setRows(std::move(rows));
}

void AddApplicationMenuBridge::chooseFile()
{
    if (!sources_.chooseFile)
        return;
    // The chooser may answer long after this call, when the bridge might be gone; the guarded
    // pointer then reads as null and the answer is dropped.
    QPointer<AddApplicationMenuBridge> self(this);
    sources_.chooseFile([self](const QString& path) {
        // An empty path counts as nothing picked and sends no signal.
        if (self && !path.isEmpty())
            Q_EMIT self->filePicked(path);
    });
}

// Returns either a map with "error", holding a text key that suits the mode, or one with
// "bundleIdentifier" and "displayName". It changes nothing in the bridge.
QVariantMap AddApplicationMenuBridge::readDesktopFile(const QString& path) const
{
    const auto invalid = [this] { return QVariantMap{{QStringLiteral("error"), QString::fromLatin1(texts(mode_).invalid)}}; };
    // Only a desktop entry of an application names one: anything else (another file, an entry of
    // a link or a folder, a file too large or unreadable) is refused.
    if (!path.endsWith(QLatin1String(".desktop")))
        return invalid();
    const auto entry = DesktopEntry::load(path);
    if (!entry || !entry->hasGroup(DesktopEntry::kMainGroup) || entry->type() != QLatin1String("Application"))
        return invalid();
    const QString id = desktopIdForPath(path);
    if (id.isEmpty())
        return invalid();
    // Comes after the validity checks, so the duplicate message appears only for a real
    // application entry.
    if (excluded_.contains(id))
        return {{QStringLiteral("error"), QString::fromLatin1(texts(mode_).duplicate)}};
    // A missing or blank name is replaced by the id, so the display name is never empty.
    QString name = entry->name().value_or(QString()).trimmed();
    if (name.isEmpty())
        name = id;
    return {{QStringLiteral("bundleIdentifier"), id}, {QStringLiteral("displayName"), name}};
}

} // namespace orvo

#include "moc_AddApplicationMenuBridge.cpp"
