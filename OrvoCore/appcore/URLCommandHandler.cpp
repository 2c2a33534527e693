#include "appcore/URLCommandHandler.h"

#include "appcore/DemoURLCommandPolicy.h"
#include "platform/Logging.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "settings/AppNotifications.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "vocabulary/ApplicationIdCheck.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <vector>

namespace orvo {

namespace {
void logMissingWindow(const char* what)
{
    qCInfo(log::urlCommands(), "[OrvoURL] no %s window to show yet", what);
}

bool isOneOf(const QString& value, std::initializer_list<const char*> choices)
{
    return std::any_of(choices.begin(), choices.end(), [&](const char* choice) { return value == QLatin1String(choice); });
}

const std::array<const char*, 9> kSettingsTabs{"general", "privacy", "whitelist", "blacklist", "activityHistory",
                                               "scenes", "appRules", "advanced", "about"};

// An optional sign and digits only, within the 64-bit range.
std::optional<std::int64_t> decimalInteger(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

void postSceneDidSwitch() { NotificationCenter::defaultCenter().post(AppNotifications::sceneDidSwitch); }

const char* const kExternalControlOff =
    "External Control is off: turn on Advanced Mode in Settings → General, then Settings → Advanced → Allow External Agent Control";

// The commands run knows, by category; no actions listed: every action is taken.
struct KnownCommands {
    const char* category;
    std::vector<const char*> actions;
};
const std::array<KnownCommands, 8> kCommands{{
    {"qa", {}},
    {"status", {}},
    {"scene", {"activate", "switch", "enable", "deactivate", "disable", "stop", "toggle"}},
    {"protect", {"video", "smart-guards", "guards", "focus-sync", "focus", "instant", "instant-task", "clean-now", "clean"}},
    {"blacklist", {"add", "remove", "delete", "toggle"}},
    {"whitelist", {"add", "remove", "delete", "toggle"}},
    {"ui", {"popover", "hud", "toggle", "settings", "history", "onboarding", "about"}},
    {"demo", {"enable", "toggle", "scenario", "capture", "batch-capture", "batch"}},
}};

std::optional<URLCommand> parseText(const QString& text, const std::optional<QString>& scheme)
{
    if (text.isEmpty() || text.size() > URLCommand::kMaxURLLength || !scheme)
        return std::nullopt;
    return URLCommand::parse(QUrl(text, QUrl::StrictMode), *scheme);
}

// Text from another process, shown on its terminal and in our log: control characters escaped.
QString escapedForSender(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
} // namespace

void URLCommandWindows::togglePopover() { logMissingWindow("popover"); }
void URLCommandWindows::openSettings(const std::optional<QString>&) { logMissingWindow("settings"); }
void URLCommandWindows::showActivityHistoryNotClosed() { logMissingWindow("activity history"); }
void URLCommandWindows::showOnboarding() { logMissingWindow("onboarding"); }
void URLCommandWindows::showAbout() { logMissingWindow("about"); }

bool URLCommandDemo::activateScenario(std::int64_t) { return false; }

std::optional<QString> URLCommandDemo::batchCaptureRefusal(const QUrl&) const
{
    return QStringLiteral("screenshot capture is not available in this build");
}

void URLCommandDemo::captureActiveAppScreenshot()
{
    qCInfo(log::urlCommands(), "[DemoMode] screenshot capture is not available in this build");
}

QCoro::Task<std::optional<QString>> URLCommandDemo::batchCaptureAllScreenshots(QUrl)
{
    co_return QStringLiteral("screenshot capture is not available in this build");
}

URLCommandHandler::URLCommandHandler() = default;
URLCommandHandler::~URLCommandHandler() { *alive_ = false; }

void URLCommandHandler::handleGetURLEvent(const QString& text)
{
    if (text.isEmpty() || text.size() > URLCommand::kMaxURLLength) {
        if (!text.isEmpty())
            qCWarning(log::urlCommands(), "[OrvoURL] ignoring a URL of %lld characters", static_cast<long long>(text.size()));
        return;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return;
    handleURLCommand(url);
}

std::optional<QString> URLCommandHandler::refusal(const QString& text) const
{
    const auto command = parseText(text, urlScheme);
    if (const auto problem = commandProblem(command, text))
        return problem;
    if (command->category == u"qa")
        return std::nullopt;
    const auto current = settings ? settings() : nullptr;
    if (!DemoURLCommandPolicy::isAuthorized(command->category, command->action, current && current->enableExternalControl.get()))
        return QString::fromUtf8(kExternalControlOff);
    return std::nullopt;
}

std::optional<QString> URLCommandHandler::commandProblem(const QString& text) const
{
    return commandProblem(parseText(text, urlScheme), text);
}

std::optional<QString> URLCommandHandler::commandProblem(const std::optional<URLCommand>& command, const QString& text) const
{
    if (!command)
        return QStringLiteral("not an Orvo command: %1").arg(escapedForSender(text.left(200)));
    const QString& category = command->category;
    const QString& action = command->action;
    const auto known = std::find_if(kCommands.begin(), kCommands.end(), [&](const KnownCommands& entry) { return category == QLatin1String(entry.category); });
    if (known == kCommands.end() || (!known->actions.empty() && std::none_of(known->actions.begin(), known->actions.end(), [&](const char* a) {
                                         return action == QLatin1String(a);
                                     })))
        return QStringLiteral("unknown command: %1/%2").arg(escapedForSender(category.left(100)), escapedForSender(action.left(100)));
    if (category == u"blacklist" || category == u"whitelist") {
        const auto id = command->nonEmptyValue({u"bundleid", u"id", u"app"});
        // The running copy would do nothing with it; the sender learns why.
        if (!id)
            return QStringLiteral("%1/%2 needs the application: bundleid=, id= or app= (names in lower case)")
                .arg(category, escapedForSender(action.left(100)));
        if (const auto problem = applicationIdProblem(*id))
            return QStringLiteral("the application id cannot be taken: %1").arg(*problem);
    } else if (category == u"demo" && action == u"scenario") {
        const URLQueryItem* item = command->firstItem({u"id"});
        const auto index = item && item->value ? decimalInteger(*item->value) : std::nullopt;
        if (!index || !demo || !demo->hasScenario(*index))
            return QStringLiteral("no demo scenario %1 (the id is the scenario's number)")
                .arg(item && item->value ? escapedForSender(item->value->left(100)) : QStringLiteral("given"));
    } else if (category == u"demo" && (action == u"batch" || action == u"batch-capture")) {
        if (const auto refused = demo ? demo->batchCaptureRefusal(command->url) : std::nullopt)
            return QStringLiteral("batch capture refused: %1").arg(*refused);
    }
    return std::nullopt;
}

std::optional<QString> URLCommandHandler::handleForwardedURL(const QString& text)
{
    const auto command = parseText(text, urlScheme);
    if (const auto problem = commandProblem(command, text)) {
        qCWarning(log::urlCommands(), "[OrvoURL] refused a handed-over command: %s", qUtf8Printable(*problem));
        return problem;
    }
    // A command External Control does not allow still reaches the handler, which logs that it was
    // blocked and does nothing else.
    const auto refused = refusal(text);
    if (refused || !changesStoredState(*command)) {
        handleGetURLEvent(text);
        return refused;
    }
    // The sender hears "done" once this returns, and a script goes on (or the machine goes down)
    // at once: what the command changes is on disk by then. It runs now rather than posted, and the
    // settings' batched save is written before the answer.
    run(*command);
    if (const auto current = settings ? settings() : nullptr; current && current->hasPendingSave())
        current->flush();
    return std::nullopt;
}

bool URLCommandHandler::changesStoredState(const URLCommand& command)
{
    if (command.category == u"protect")
        return !isOneOf(command.action, {"clean-now", "clean"});
    return command.category == u"scene" || command.category == u"blacklist" || command.category == u"whitelist";
}

void URLCommandHandler::handleURLCommand(const QUrl& url)
{
    if (!urlScheme)
        return;
    auto command = URLCommand::parse(url, *urlScheme);
    if (!command) {
        if (url.toEncoded().size() > URLCommand::kMaxURLLength)
            qCWarning(log::urlCommands(), "[OrvoURL] ignoring a URL of %lld bytes",
                      static_cast<long long>(url.toEncoded().size()));
        return;
    }
    Scheduler::main().post([this, alive = alive_, command = std::move(*command)]() mutable {
        if (*alive)
            run(std::move(command));
    });
}

QCoro::Task<void> URLCommandHandler::run(URLCommand command)
{
    const auto alive = alive_;
    if (command.category == u"qa")
        co_return;
    const auto current = settings ? settings() : nullptr;
    const bool externalControl = current && current->enableExternalControl.get();
    if (!DemoURLCommandPolicy::isAuthorized(command.category, command.action, externalControl)) {
        qCWarning(log::urlCommands(), "%s",
                  qUtf8Printable(QStringLiteral("⚠️ [OrvoURL] Blocked external command '") + command.category
                                 + QLatin1Char('/') + command.action
                                 + QStringLiteral("' — External Control is disabled.")));
        co_return;
    }

    bool writesStatus = false;
    if (command.category == u"scene") {
        co_await runScene(command);
        writesStatus = true;
    } else if (command.category == u"protect") {
        co_await runProtect(command);
        writesStatus = true;
    } else if (command.category == u"blacklist" || command.category == u"whitelist") {
        runList(command, command.category == u"blacklist");
        writesStatus = true;
    } else if (command.category == u"status") {
        writesStatus = true;
    } else if (command.category == u"ui") {
        runUI(command);
    } else if (command.category == u"demo") {
        co_await runDemo(command);
    }
    if (writesStatus && *alive && writeStatusFile)
        co_await writeStatusFile();
}

QCoro::Task<void> URLCommandHandler::runScene(const URLCommand& command)
{
    SceneConfigManager* scenes = sceneManager ? sceneManager() : nullptr;
    if (!scenes)
        co_return;
    const QString& action = command.action;
    if (isOneOf(action, {"activate", "switch", "enable"})) {
        if (const URLQueryItem* byName = command.firstItem({u"name", u"scene"}); byName && byName->value) {
            scenes->activateByName(*byName->value);
        } else if (const URLQueryItem* byId = command.firstItem({u"id"}); byId && byId->value) {
            if (const auto id = parseCanonicalUuid(*byId->value))
                scenes->activate(*id);
        }
    } else if (isOneOf(action, {"deactivate", "disable", "stop"})) {
        if (scenes->activeSceneId.get())
            scenes->deactivate();
        else
            postSceneDidSwitch();
        scenes->save();
    } else if (action == u"toggle") {
        if (!scenes->activeSceneId.get()) {
            const auto& list = scenes->scenes.get();
            if (!list.empty())
                scenes->activate(list.front().id);
        } else {
            scenes->deactivate();
        }
        postSceneDidSwitch();
        scenes->save();
    }
}

QCoro::Task<void> URLCommandHandler::runProtect(const URLCommand& command)
{
    const QString& action = command.action;
    if (isOneOf(action, {"clean-now", "clean"})) {
        if (checkAndQuit)
            co_await checkAndQuit();
        co_return;
    }
    const auto current = settings ? settings() : nullptr;
    if (!current)
        co_return;
    Published<bool>* target = nullptr;
    if (action == u"video")
        target = &current->enableFullScreenVideoLock;
    else if (isOneOf(action, {"smart-guards", "guards"}))
        target = &current->enableSmartGuards;
    else if (isOneOf(action, {"focus-sync", "focus"}))
        target = &current->enableFocusIntegration;
    else if (isOneOf(action, {"instant", "instant-task"}))
        target = &current->enableInstantTask;
    if (!target)
        co_return;
    *target = URLCommand::resolveBoolean(command.firstItem({u"on"}), target->get());
    current->save();
}

void URLCommandHandler::runList(const URLCommand& command, bool blacklist)
{
    const auto current = settings ? settings() : nullptr;
    const auto bundleId = command.nonEmptyValue({u"bundleid", u"id", u"app"});
    if (!current || !bundleId || !acceptApplicationId(*bundleId, "[OrvoURL] list command"))
        return;
    auto& list = blacklist ? current->blacklist : current->whitelist;
    const QString& action = command.action;
    if (action == u"add") {
        auto entries = list.get();
        if (std::find(entries.begin(), entries.end(), *bundleId) == entries.end()) {
            entries.push_back(*bundleId);
            list = entries;
        }
    } else if (isOneOf(action, {"remove", "delete"})) {
        auto entries = list.get();
        entries.erase(std::remove(entries.begin(), entries.end(), *bundleId), entries.end());
        list = entries;
    } else if (action == u"toggle") {
        if (blacklist) {
            current->toggleBlacklist(*bundleId);
        } else {
            auto entries = list.get();
            const auto before = entries.size();
            entries.erase(std::remove(entries.begin(), entries.end(), *bundleId), entries.end());
            if (entries.size() == before)
                entries.push_back(*bundleId);
            list = entries;
        }
    }
    current->save();
}

void URLCommandHandler::runUI(const URLCommand& command)
{
    const QString& action = command.action;
    if (isOneOf(action, {"popover", "hud", "toggle"})) {
        windows->togglePopover();
    } else if (action == u"settings") {
        std::optional<QString> tab;
        if (const URLQueryItem* item = command.firstItem({u"tab"}); item && item->value) {
            const QString& value = *item->value;
            if (std::any_of(kSettingsTabs.begin(), kSettingsTabs.end(), [&](const char* t) { return value == QLatin1String(t); }))
                tab = value;
        }
        windows->openSettings(tab);
    } else if (action == u"history") {
        windows->showActivityHistoryNotClosed();
    } else if (action == u"onboarding") {
        windows->showOnboarding();
    } else if (action == u"about") {
        windows->showAbout();
    }
}

QCoro::Task<void> URLCommandHandler::runDemo(const URLCommand& command)
{
    const QString& action = command.action;
    const auto demoMode = demo;
    if (isOneOf(action, {"enable", "toggle"})) {
        bool on = !demoMode->isDemoModeActive();
        if (const URLQueryItem* item = command.firstItem({u"on"}); item && item->value) {
            const QString value = item->value->toLower();
            if (value == u"true" || value == u"1")
                on = true;
            else if (value == u"false" || value == u"0")
                on = false;
        }
        demoMode->setDemoModeActive(on);
    } else if (action == u"scenario") {
        const URLQueryItem* item = command.firstItem({u"id"});
        if (!item || !item->value)
            co_return;
        if (const auto index = decimalInteger(*item->value))
            demoMode->activateScenario(*index);
    } else if (action == u"capture") {
        demoMode->setDemoModeActive(true);
        demoMode->captureActiveAppScreenshot();
    } else if (isOneOf(action, {"batch-capture", "batch"})) {
        const auto error = co_await demoMode->batchCaptureAllScreenshots(command.url);
        if (error)
            qCWarning(log::urlCommands(), "[DemoMode] Batch capture failed: %s", qUtf8Printable(*error));
    }
}

} // namespace orvo
