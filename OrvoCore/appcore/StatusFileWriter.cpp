/*
 * Collects the application's state into a JSON document and replaces the status file in the home
 * directory with it. writeStatusFile() awaits snapshot(), encodes the result and only then
 * examines the path, so the checks come right before the write. The state comes through the reader
 * functions set on the object. Both coroutines use those members after a suspension, so the object
 * must outlive the tasks it returns.
 */
#include "appcore/StatusFileWriter.h"

#include "platform/AtomicFile.h"
#include "platform/BuildInfo.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <sys/stat.h>

namespace orvo {

namespace {
std::string utf8(const QString& text) { return text.toStdString(); }

// Starts from array() so that an empty list is written as []; a default-constructed json value
// would be null.
nlohmann::json stringArray(const std::vector<QString>& values)
{
    auto array = nlohmann::json::array();
    for (const QString& value : values)
        array.push_back(utf8(value));
    return array;
}
} // namespace

// This reader gets a default because filePath() and writeStatusFile() call it without testing it,
// and calling an empty std::function throws.
StatusFileWriter::StatusFileWriter()
    : homeDirectory([] { return QDir::homePath(); })
{
}

QString StatusFileWriter::filePath() const
{
    return homeDirectory() + QLatin1Char('/') + QLatin1String(kFileName);
}

QCoro::Task<nlohmann::json> StatusFileWriter::snapshot() const
{
    const std::shared_ptr<UserSettings> current = settings ? settings() : nullptr;
    // A plain pointer that keeps nothing alive, so it is used only before the wait below.
    SceneConfigManager* scenes = sceneManager ? sceneManager() : nullptr;

    nlohmann::json document = nlohmann::json::object();
    // This name stands when there is no scene manager or no active scene.
    QString activeScene = QString::fromLatin1(kStandardModeName);
    auto sceneList = nlohmann::json::array();
    if (scenes) {
        if (const auto active = scenes->activeScene())
            activeScene = active->displayName();
        for (const SceneConfig& scene : scenes->scenes.get())
            sceneList.push_back({{"id", utf8(uuidString(scene.id))}, {"name", utf8(scene.displayName())}});
    }
    document["activeScene"] = utf8(activeScene);
    document["scenes"] = sceneList;
    document["blacklist"] = stringArray(current ? current->blacklist.get() : std::vector<QString>{});

    auto leaseObject = nlohmann::json::object();
    if (leases) {
        // The one point where snapshot() can suspend: the scenes and the blacklist are read before
        // it, the timestamp, the switches and the whitelist after it.
        const std::map<QString, AIAppLeaseListEntry> active = co_await leases();
        for (const auto& [appKey, lease] : active)
            leaseObject[utf8(appKey)] = {
                {"holderId", utf8(lease.holderId)},
                {"leaseUntil", utf8(lease.leaseUntil)},
                {"status", utf8(lease.status)},
            };
    }
    document["aiLeases"] = leaseObject;

    // Read after the wait: the settings may have changed meanwhile.
    const std::shared_ptr<UserSettings> now = settings ? settings() : nullptr;
    // Whole seconds, rounded down: 1000.9 is written as 1000.
    document["timestamp"] = static_cast<std::int64_t>(std::floor(Scheduler::main().wallNow().unixSeconds()));
    const auto version = BuildInfo::main().stringValue(QString::fromLatin1(BuildInfo::kShortVersionKey));
    document["version"] = version ? utf8(*version) : std::string("unknown");
    // The null test for the settings sits here once for all the switches. The lambdas passed in
    // must capture nothing, or they would not convert to the function pointer.
    const auto flag = [&now](bool (*read)(const UserSettings&)) { return now ? read(*now) : false; };
    document["protections"] = {
        {"autoQuit", flag([](const UserSettings& s) { return s.enableAutoQuit.get(); })},
        {"fullScreenVideoLock", flag([](const UserSettings& s) { return s.enableFullScreenVideoLock.get(); })},
        {"smartGuards", flag([](const UserSettings& s) { return s.enableSmartGuards.get(); })},
        {"focusIntegration", flag([](const UserSettings& s) { return s.enableFocusIntegration.get(); })},
        {"instantTask", flag([](const UserSettings& s) { return s.enableInstantTask.get(); })},
    };
    document["whitelist"] = stringArray(now ? now->whitelist.get() : std::vector<QString>{});
    document["demoModeActive"] = demoModeActive ? demoModeActive() : false;
    co_return document;
}

QByteArray StatusFileWriter::encode(const nlohmann::json& document)
{
    // nlohmann::json keeps object keys in a std::map: sorted by their bytes at every level.
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

QCoro::Task<void> StatusFileWriter::writeStatusFile() const
{
    const nlohmann::json document = co_await snapshot();
    const QByteArray bytes = encode(document);
    const QString home = homeDirectory();
    // The directory is not created here. An empty home has to stop the write, since filePath()
    // would then name a file in the root directory: "/" plus kFileName.
    if (home.isEmpty() || !QFileInfo(home).isDir())
        co_return;
    const QString path = filePath();
    // The rename below would replace a link rather than follow it; a link there is still not ours
    // to remove, so it is left alone.
    struct stat info {};
    // lstat describes the link itself; stat would follow it and report its target.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        qCWarning(log::appState(), "refusing to write the status file: %s is a symbolic link", qUtf8Printable(path));
        co_return;
    }
    // A directory, socket or pipe at the path stays untouched. When lstat fails, as it does when
    // no file exists yet, neither test applies and the write goes ahead.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        qCWarning(log::appState(), "refusing to write the status file: %s is not a regular file", qUtf8Printable(path));
        co_return;
    }
    writeFileAtomically(path, bytes, FilePrivacy::privateToUser);
}

} // namespace orvo
