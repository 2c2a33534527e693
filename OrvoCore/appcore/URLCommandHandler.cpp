/*
 * Takes command URLs as text or QUrl, finds the kActions row that matches their category and
 * action, and runs that row's function. Text given to handleGetURLEvent goes to handleURLCommand,
 * which parses it and posts it to the main scheduler; it ends in run, which checks External
 * Control, awaits the runner and then writes the status file if the row asks for it.
 * handleForwardedURL checks the command first, so that its sender can be told of a refusal, and
 * calls run directly when stored state changes. Posted work and suspended coroutines look at
 * alive_, which the destructor clears, before they touch the handler again.
 */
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
#include "vocabulary/SettingsTab.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace orvo {

namespace {
void logMissingWindow(const char* what)
{
    qCInfo(log::urlCommands(), "[OrvoURL] no %s window to show yet", what);
}

// An optional sign and digits only, within the 64-bit range.
std::optional<std::int64_t> decimalInteger(const QString& text)
{
    // Compiled once, on the first call. The form is tested before the conversion, so "12" and "-3"
    // go on while an empty text, "0x10" and "1.5" end here.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // The form sets no limit on the number of digits, so the conversion can still fail:
    // 9223372036854775808 is one above the largest 64-bit value, leaves ok false and gives none
    // instead of a wrapped number.
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

void postSceneDidSwitch() { NotificationCenter::defaultCenter().post(AppNotifications::sceneDidSwitch); }

// Holds arrows, which are outside ASCII, so it has to become a QString through fromUtf8, as
// refusal does; fromLatin1 would garble them.
const char* const kExternalControlOff =
    "External Control is off: turn on Advanced Mode in Settings → General, then Settings → Advanced → Allow External Agent Control";

// The length is tested before a QUrl is built, so an overlong text costs no parsing. None stands
// alike for empty or overlong text, a missing scheme and whatever URLCommand::parse turns down.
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

// What runs each command. Every runner is awaited to its end before the status file is written.
struct URLCommandHandler::Runners {
    using Run = QCoro::Task<void> (*)(URLCommandHandler&, const URLCommand&, Published<bool> UserSettings::*);

    // Does nothing at all, on purpose: the probe ("qa") and the status file's own command.
    static QCoro::Task<void> nothing(URLCommandHandler&, const URLCommand&, Published<bool> UserSettings::*) { co_return; }

    static QCoro::Task<void> activateScene(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*)
    {
        // Both the provider function and the manager it returns may be null; the command then ends
        // without effect. The other scene runners start the same way.
        SceneConfigManager* scenes = handler.sceneManager ? handler.sceneManager() : nullptr;
        if (!scenes)
            co_return;
        // A name with a value wins and the id is then not looked at, even if no scene has that
        // name. commandProblem tests the two in the same order; change both together, or a command
        // could be checked by one argument and run by the other.
        if (const URLQueryItem* byName = command.firstItem({u"name", u"scene"}); byName && byName->value) {
            scenes->activateByName(*byName->value);
        } else if (const URLQueryItem* byId = command.firstItem({u"id"}); byId && byId->value) {
            // An id that is no canonical UUID activates nothing. A handed-over command with such
            // an id was already refused in commandProblem; one that came through handleURLCommand
            // simply ends here.
            if (const auto id = parseCanonicalUuid(*byId->value))
                scenes->activate(*id);
        }
    }
    static QCoro::Task<void> deactivateScene(URLCommandHandler& handler, const URLCommand&, Published<bool> UserSettings::*)
    {
        SceneConfigManager* scenes = handler.sceneManager ? handler.sceneManager() : nullptr;
        if (!scenes)
            co_return;
        // With no scene active there is nothing to deactivate, and the notification is posted from
        // here instead, so observers are told in that case too.
        if (scenes->activeSceneId.get())
            scenes->deactivate();
        else
            postSceneDidSwitch();
        scenes->save();
    }
    static QCoro::Task<void> toggleScene(URLCommandHandler& handler, const URLCommand&, Published<bool> UserSettings::*)
    {
        SceneConfigManager* scenes = handler.sceneManager ? handler.sceneManager() : nullptr;
        if (!scenes)
            co_return;
        // Toggling on takes the first scene of the list, not the one that was last active. With an
        // empty list nothing is activated, but the notification and the save below still follow.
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

    static QCoro::Task<void> cleanNow(URLCommandHandler& handler, const URLCommand&, Published<bool> UserSettings::*)
    {
        // The pass is awaited rather than started and left, so the status file that run writes
        // next is written after the pass has ended. Nothing here touches the handler after the
        // await, when it may already be destroyed; keep it that way.
        if (handler.checkAndQuit)
            co_await handler.checkAndQuit();
    }
    static QCoro::Task<void> protectionSwitch(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*setting)
    {
        const auto current = handler.settings ? handler.settings() : nullptr;
        // The setting comes from the table row. Rows without one pass null, so a row that names
        // this runner but no setting would do nothing.
        if (!current || !setting)
            co_return;
        // shared_ptr has no ->* operator, hence the raw pointer. The reference stays valid because
        // current keeps the settings alive to the end of the function.
        Published<bool>& target = current.get()->*setting;
        // The present value is handed in beside the "on" item, so the result can depend on it; the
        // row's member pointer lets one runner serve all the protection switches.
        target = URLCommand::resolveBoolean(command.firstItem({u"on"}), target.get());
        current->save();
    }

    // Runs the edit on the list the command's category names, with its application once checked,
    // then saves.
    template <typename Edit>
    static void editList(URLCommandHandler& handler, const URLCommand& command, Edit edit)
    {
        const auto current = handler.settings ? handler.settings() : nullptr;
        const auto bundleId = command.nonEmptyValue({u"bundleid", u"id", u"app"});
        // The argument is checked again here because only handed-over commands go through
        // commandProblem; those posted by handleURLCommand reach this point unchecked. A failed
        // check leaves the list alone and saves nothing.
        if (!current || !bundleId || !acceptApplicationId(*bundleId, "[OrvoURL] list command"))
            return;
        const bool blacklist = command.category == u"blacklist";
        // Anything but "blacklist" selects the whitelist, which holds as long as only rows of
        // these two categories use the list runners. The flag goes along because toggling treats
        // the two lists differently.
        edit(*current, blacklist ? current->blacklist : current->whitelist, *bundleId, blacklist);
        // Saved whatever the edit did, also when it left the list as it was.
        current->save();
    }
    static QCoro::Task<void> addToList(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*)
    {
        editList(handler, command, [](UserSettings&, Published<std::vector<QString>>& list, const QString& id, bool) {
            auto entries = list.get();
            // An application already in the list is not added twice, and the list is then not
            // assigned at all. Otherwise the changed copy replaces the whole value, since the
            // entries are not edited in place.
            if (std::find(entries.begin(), entries.end(), id) == entries.end()) {
                entries.push_back(id);
                list = entries;
            }
        });
        co_return;
    }
    static QCoro::Task<void> removeFromList(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*)
    {
        editList(handler, command, [](UserSettings&, Published<std::vector<QString>>& list, const QString& id, bool) {
            auto entries = list.get();
            // Takes out every entry equal to the id, so a list that somehow holds it twice is left
            // with none. An id that is not there changes nothing.
            entries.erase(std::remove(entries.begin(), entries.end(), id), entries.end());
            list = entries;
        });
        co_return;
    }
    static QCoro::Task<void> toggleInList(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*)
    {
        editList(handler, command, [](UserSettings& settings, Published<std::vector<QString>>& list, const QString& id, bool blacklist) {
            // The settings have a toggle of their own for the blacklist; the whitelist is toggled
            // by hand below.
            if (blacklist) {
                settings.toggleBlacklist(id);
                return;
            }
            auto entries = list.get();
            // The size tells whether the id was there. With two entries, a and b, toggling a
            // leaves one, the sizes differ and a stays out; toggling c leaves two, the sizes match
            // and c is appended.
            const auto before = entries.size();
            entries.erase(std::remove(entries.begin(), entries.end(), id), entries.end());
            if (entries.size() == before)
                entries.push_back(id);
            list = entries;
        });
        co_return;
    }

    static QCoro::Task<void> togglePopover(URLCommandHandler& handler, const URLCommand&, Published<bool> UserSettings::*)
    {
        handler.windows->togglePopover();
        co_return;
    }
    static QCoro::Task<void> openSettings(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*)
    {
        // A missing or unknown tab name leaves this at none, so the settings window is still asked
        // to open and no unknown name is passed on.
        std::optional<QString> tab;
        if (const URLQueryItem* item = command.firstItem({u"tab"}); item && item->value && fromRawValue<SettingsTab>(*item->value))
            tab = *item->value;
        handler.windows->openSettings(tab);
        co_return;
    }
    static QCoro::Task<void> showHistory(URLCommandHandler& handler, const URLCommand&, Published<bool> UserSettings::*)
    {
        handler.windows->showActivityHistoryNotClosed();
        co_return;
    }
    static QCoro::Task<void> showOnboarding(URLCommandHandler& handler, const URLCommand&, Published<bool> UserSettings::*)
    {
        handler.windows->showOnboarding();
        co_return;
    }
    static QCoro::Task<void> showAbout(URLCommandHandler& handler, const URLCommand&, Published<bool> UserSettings::*)
    {
        handler.windows->showAbout();
        co_return;
    }

    static QCoro::Task<void> switchDemo(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*)
    {
        const auto demo = handler.demo;
        // The default is the opposite of the present state. It stands when "on" is missing, has no
        // value or has one that is not true, 1, false or 0: "on=yes" flips the mode, while
        // "on=TRUE" switches it on because the value is lowered first.
        bool on = !demo->isDemoModeActive();
        if (const URLQueryItem* item = command.firstItem({u"on"}); item && item->value) {
            const QString value = item->value->toLower();
            if (value == u"true" || value == u"1")
                on = true;
            else if (value == u"false" || value == u"0")
                on = false;
        }
        demo->setDemoModeActive(on);
        co_return;
    }
    static QCoro::Task<void> demoScenario(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*)
    {
        const URLQueryItem* item = command.firstItem({u"id"});
        if (!item || !item->value)
            co_return;
        // Text that is no 64-bit decimal number starts nothing. Whether the index exists is left
        // to the demo, whose answer is not used here; commandProblem has asked hasScenario
        // beforehand for handed-over commands.
        if (const auto index = decimalInteger(*item->value))
            handler.demo->activateScenario(*index);
    }
    static QCoro::Task<void> demoCapture(URLCommandHandler& handler, const URLCommand&, Published<bool> UserSettings::*)
    {
        // Demo mode goes on before the capture and is left on afterwards.
        handler.demo->setDemoModeActive(true);
        handler.demo->captureActiveAppScreenshot();
        co_return;
    }
    static QCoro::Task<void> demoBatch(URLCommandHandler& handler, const URLCommand& command, Published<bool> UserSettings::*)
    {
        // The local copy of the pointer keeps the demo alive across the await, even if the handler
        // is destroyed or given another demo meanwhile. The command is a reference into the frame
        // of run, which waits for this runner.
        const auto demo = handler.demo;
        const auto error = co_await demo->batchCaptureAllScreenshots(command.url);
        // Whoever sent the URL does not get this error: by now the command has been answered or
        // was never awaited, so the log is the only place for it.
        if (error)
            qCWarning(log::urlCommands(), "[DemoMode] Batch capture failed: %s", qUtf8Printable(*error));
    }
};

namespace {

// Two enums rather than two bools, so that a table row says what each column means and the columns
// cannot be swapped by mistake.
enum class Stored { unchanged, changed };
enum class Status { unwritten, written };

// One command: its category, its action under every name it takes (none: any action), what runs
// it, the setting a protection switch flips, whether it changes what is stored (a handed-over one
// is then written before its sender hears back) and whether the status file is written after it.
struct Action {
    const char* category;
    std::vector<const char*> names;
    URLCommandHandler::Runners::Run run;
    Stored stored;
    Status status;
    // Null in rows that switch nothing; only protectionSwitch reads it.
    Published<bool> UserSettings::*setting = nullptr;
};

using R = URLCommandHandler::Runners;
using S = UserSettings;
// The first matching row wins, and a row without names takes any action, so it would hide later
// rows of its category. A row may be Stored::changed only if its runner finishes without
// suspending: handleForwardedURL does not await run and answers as soon as the call returns.
const std::vector<Action> kActions{
    // The probe: taken whatever the settings, and nothing happens.
    {"qa", {}, &R::nothing, Stored::unchanged, Status::unwritten},
    {"status", {}, &R::nothing, Stored::unchanged, Status::written},
    {"scene", {"activate", "switch", "enable"}, &R::activateScene, Stored::changed, Status::written},
    {"scene", {"deactivate", "disable", "stop"}, &R::deactivateScene, Stored::changed, Status::written},
    {"scene", {"toggle"}, &R::toggleScene, Stored::changed, Status::written},
    {"protect", {"video"}, &R::protectionSwitch, Stored::changed, Status::written, &S::enableFullScreenVideoLock},
    {"protect", {"smart-guards", "guards"}, &R::protectionSwitch, Stored::changed, Status::written, &S::enableSmartGuards},
    {"protect", {"focus-sync", "focus"}, &R::protectionSwitch, Stored::changed, Status::written, &S::enableFocusIntegration},
    {"protect", {"instant", "instant-task"}, &R::protectionSwitch, Stored::changed, Status::written, &S::enableInstantTask},
    {"protect", {"clean-now", "clean"}, &R::cleanNow, Stored::unchanged, Status::written},
    {"blacklist", {"add"}, &R::addToList, Stored::changed, Status::written},
    {"blacklist", {"remove", "delete"}, &R::removeFromList, Stored::changed, Status::written},
    {"blacklist", {"toggle"}, &R::toggleInList, Stored::changed, Status::written},
    {"whitelist", {"add"}, &R::addToList, Stored::changed, Status::written},
    {"whitelist", {"remove", "delete"}, &R::removeFromList, Stored::changed, Status::written},
    {"whitelist", {"toggle"}, &R::toggleInList, Stored::changed, Status::written},
    {"ui", {"popover", "hud", "toggle"}, &R::togglePopover, Stored::unchanged, Status::unwritten},
    {"ui", {"settings"}, &R::openSettings, Stored::unchanged, Status::unwritten},
    {"ui", {"history"}, &R::showHistory, Stored::unchanged, Status::unwritten},
    {"ui", {"onboarding"}, &R::showOnboarding, Stored::unchanged, Status::unwritten},
    {"ui", {"about"}, &R::showAbout, Stored::unchanged, Status::unwritten},
    {"demo", {"enable", "toggle"}, &R::switchDemo, Stored::unchanged, Status::unwritten},
    {"demo", {"scenario"}, &R::demoScenario, Stored::unchanged, Status::unwritten},
    {"demo", {"capture"}, &R::demoCapture, Stored::unchanged, Status::unwritten},
    {"demo", {"batch-capture", "batch"}, &R::demoBatch, Stored::unchanged, Status::unwritten},
};

// Compares exactly, with case. For protect/focus the walk passes the video and smart-guards rows
// and stops at the third protect row, which carries enableFocusIntegration. The pointer leads into
// a constant table, so it can be kept across an await; null means no row takes the command.
const Action* actionOf(const URLCommand& command)
{
    for (const Action& action : kActions) {
        if (command.category != QLatin1String(action.category))
            continue;
        if (action.names.empty()
            || std::any_of(action.names.begin(), action.names.end(), [&](const char* name) { return command.action == QLatin1String(name); }))
            return &action;
    }
    return nullptr;
}

} // namespace

// Gives one entry per table row, in table order, so a category can come up more than once: "scene"
// has three entries. "qa" and "status" come with an empty list of actions.
std::vector<URLCommandHandler::KnownCommand> URLCommandHandler::knownCommands()
{
    std::vector<KnownCommand> known;
    for (const Action& action : kActions) {
        KnownCommand row{QString::fromLatin1(action.category), {}};
        for (const char* name : action.names)
            row.actions.append(QString::fromLatin1(name));
        known.push_back(std::move(row));
    }
    return known;
}

void URLCommandWindows::togglePopover() { logMissingWindow("popover"); }
void URLCommandWindows::openSettings(const std::optional<QString>&) { logMissingWindow("settings"); }
void URLCommandWindows::showActivityHistoryNotClosed() { logMissingWindow("activity history"); }
void URLCommandWindows::showOnboarding() { logMissingWindow("onboarding"); }
void URLCommandWindows::showAbout() { logMissingWindow("about"); }

// Agrees with the default hasScenario, which knows no scenario either; a subclass that has some
// must override both.
bool URLCommandDemo::activateScenario(std::int64_t) { return false; }

// Gives a reason for any URL, so with this default demo a handed-over batch command is refused
// before it runs. Other batch commands get as far as batchCaptureAllScreenshots, which answers
// with the same text.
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
// Tasks and posted calls hold their own copy of this shared flag, so they can still read it after
// the handler is gone.
URLCommandHandler::~URLCommandHandler() { *alive_ = false; }

void URLCommandHandler::handleGetURLEvent(const QString& text)
{
    // Counts UTF-16 units of the text; handleURLCommand looks at the encoded bytes later. An
    // overlong text is logged by its size alone, and an empty one is dropped without a line.
    if (text.isEmpty() || text.size() > URLCommand::kMaxURLLength) {
        if (!text.isEmpty())
            qCWarning(log::urlCommands(), "[OrvoURL] ignoring a URL of %lld characters", static_cast<long long>(text.size()));
        return;
    }
    // Strict mode leaves a malformed URL invalid; the default mode of QUrl would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return;
    handleURLCommand(url);
}

std::optional<QString> URLCommandHandler::refusal(const QString& text) const
{
    const auto command = parseText(text, urlScheme);
    // The command's own problem comes before the permission, so a mistyped command is reported as
    // such even while External Control is off. No problem also means that the command was parsed,
    // which the dereferences below rely on.
    if (const auto problem = commandProblem(command, text))
        return problem;
    if (command->category == u"qa")
        return std::nullopt;
    const auto current = settings ? settings() : nullptr;
    // Without settings External Control counts as off. run asks the policy in the same way, so the
    // answer given here matches what happens there unless the setting changes in between.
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
    // Cut to 200 characters before escaping, so the reply can be longer than that: each escaped
    // character takes six.
    if (!command)
        return QStringLiteral("not an Orvo command: %1").arg(escapedForSender(text.left(200)));
    const QString& category = command->category;
    const QString& action = command->action;
    if (!actionOf(*command))
        return QStringLiteral("unknown command: %1/%2").arg(escapedForSender(category.left(100)), escapedForSender(action.left(100)));
    if (category == u"blacklist" || category == u"whitelist") {
        const auto id = command->nonEmptyValue({u"bundleid", u"id", u"app"});
        // The running copy would do nothing with it; the sender learns why.
        if (!id)
            return QStringLiteral("%1/%2 needs the application: bundleid=, id= or app= (names in lower case)")
                .arg(category, escapedForSender(action.left(100)));
        if (const auto problem = applicationIdProblem(*id))
            return QStringLiteral("the application id cannot be taken: %1").arg(*problem);
    } else if (actionOf(*command)->run == &Runners::activateScene) {
        // A sender told "done" expects the scene on: one that names no scene of ours is refused.
        SceneConfigManager* scenes = sceneManager ? sceneManager() : nullptr;
        const URLQueryItem* byName = command->firstItem({u"name", u"scene"});
        const URLQueryItem* byId = command->firstItem({u"id"});
        if (byName && byName->value) {
            // Without a scene manager a name cannot be looked up and passes. An id must still have
            // the right form: "id=abc" is refused either way.
            if (scenes && !scenes->sceneNamed(*byName->value))
                return QStringLiteral("no scene named %1").arg(escapedForSender(byName->value->left(100)));
        } else if (byId && byId->value) {
            const auto id = parseCanonicalUuid(*byId->value);
            if (!id || (scenes && !scenes->sceneWithId(*id)))
                return QStringLiteral("no scene with the id %1").arg(escapedForSender(byId->value->left(100)));
        } else {
            // Category and action have matched the table here, so they are known plain words and
            // need no escaping.
            return QStringLiteral("%1/%2 needs the scene: name= or id=").arg(category, action);
        }
    } else if (category == u"demo" && action == u"scenario") {
        const URLQueryItem* item = command->firstItem({u"id"});
        const auto index = item && item->value ? decimalInteger(*item->value) : std::nullopt;
        // With "id=abc" the reply starts "no demo scenario abc"; with no id, or one without a
        // value, the word "given" fills the place and it reads "no demo scenario given".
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
    // Commands that change nothing stored take the posted path and are answered before they run,
    // so the sender does not wait for a window or a capture.
    if (refused || !changesStoredState(*command)) {
        handleGetURLEvent(text);
        return refused;
    }
    // The sender hears "done" once this returns, and a script goes on (or the machine goes down)
    // at once: what the command changes is on disk by then. It runs now rather than posted, and the
    // settings' batched save is written before the answer.
    run(*command);
    // A QCoro task starts when it is called and returns at its first suspension. The runners of
    // Stored::changed rows do not suspend, so the change has been made by now; the status file may
    // still be under way.
    if (const auto current = settings ? settings() : nullptr; current && current->hasPendingSave())
        current->flush();
    return std::nullopt;
}

// A command that no row takes counts as changing nothing.
bool URLCommandHandler::changesStoredState(const URLCommand& command)
{
    const Action* action = actionOf(command);
    return action && action->stored == Stored::changed;
}

void URLCommandHandler::handleURLCommand(const QUrl& url)
{
    if (!urlScheme)
        return;
    auto command = URLCommand::parse(url, *urlScheme);
    if (!command) {
        // The parser gives no reason, so the length is measured here to log that one case; other
        // URLs that are not commands are dropped silently. Encoding can lengthen a URL that passed
        // the check on its text: "é" is one character there but the six bytes %C3%A9 here.
        if (url.toEncoded().size() > URLCommand::kMaxURLLength)
            qCWarning(log::urlCommands(), "[OrvoURL] ignoring a URL of %lld bytes",
                      static_cast<long long>(url.toEncoded().size()));
        return;
    }
    // The handler may be destroyed between posting and running, so the call holds the flag itself
    // and tests it before using this. The lambda is mutable because the command is moved out of
    // it.
    Scheduler::main().post([this, alive = alive_, command = std::move(*command)]() mutable {
        if (*alive)
            run(std::move(command));
    });
}

// Takes the command by value: it then lives in the coroutine's frame, and the reference given to
// the runner stays valid through each suspension.
QCoro::Task<void> URLCommandHandler::run(URLCommand command)
{
    // A copy for this frame: after the await below the handler may be gone, and alive_ could then
    // no longer be read.
    const auto alive = alive_;
    if (command.category == u"qa")
        co_return;
    // The permission is read when the command runs, not when it was posted, so switching External
    // Control off in between still stops it.
    const auto current = settings ? settings() : nullptr;
    const bool externalControl = current && current->enableExternalControl.get();
    if (!DemoURLCommandPolicy::isAuthorized(command.category, command.action, externalControl)) {
        qCWarning(log::urlCommands(), "%s",
                  qUtf8Printable(QStringLiteral("⚠️ [OrvoURL] Blocked external command '") + command.category
                                 + QLatin1Char('/') + command.action
                                 + QStringLiteral("' — External Control is disabled.")));
        co_return;
    }
    const Action* action = actionOf(command);
    // A command the table does not take (a handed-over one was refused before it came here) runs
    // nothing; an unknown action of a category that writes the status file still writes it.
    const bool writesStatus = action ? action->status == Status::written
                                     : std::any_of(kActions.begin(), kActions.end(), [&](const Action& row) {
                                           // For example scene/foo has no row, but the scene rows
                                           // are Status::written, so the file is written; ui/foo
                                           // runs nothing and writes nothing.
                                           return command.category == QLatin1String(row.category) && row.status == Status::written;
                                       });
    if (action)
        co_await action->run(*this, command, action->setting);
    // The flag has to be tested before writeStatusFile, which is a member and must not be read
    // once the handler is gone.
    if (writesStatus && *alive && writeStatusFile)
        co_await writeStatusFile();
}

} // namespace orvo
