/*
 * Builds the application's user notifications and hands them to a notification center, whose
 * callbacks do no more than log. Quit failures take the longest path: user setting, repeat
 * limiter, matching against the running applications, choice of category and, last, the gate for
 * attempts that have succeeded meanwhile. The category carries the buttons, so categories are
 * registered when the manager is built and when its center changes. Clearing a quit failure
 * rebuilds its identifier and then searches the stored user info, so what posting writes there and
 * what clearing reads must stay in step.
 */
#include "history/NotificationManager.h"

#include "history/QuitFailureNotificationActionResolver.h"
#include "platform/BuildInfo.h"
#include "platform/StringTables.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "vocabulary/SmartSuggestionKind.h"
#include "settings/UserSettings.h"

#include <QTextBoundaryFinder>

namespace orvo {

const QString NotificationManager::quitFailureCategoryIdentifier = QStringLiteral("orvo.quitFailure");
const QString NotificationManager::quitFailureForceQuitCategoryIdentifier = QStringLiteral("orvo.quitFailure.forceQuitEligible");
const QString NotificationManager::quitFailureOpenHistoryActionIdentifier = QStringLiteral("orvo.quitFailure.openHistory");
const QString NotificationManager::quitFailureForceQuitActionIdentifier = QStringLiteral("orvo.quitFailure.forceQuit");
const QString NotificationManager::smartSuggestionCategoryIdentifier = QStringLiteral("orvo.smartSuggestion");
const QString NotificationManager::smartSuggestionEnableActionIdentifier = QStringLiteral("orvo.smartSuggestion.enable");
const QString NotificationManager::unsavedChangesNotificationIdentifier = QStringLiteral("orvo.unsavedChanges");
// Shared by the repair notice and the merge notice, which both report on the settings file.
const QString NotificationManager::settingsRepairedNotificationIdentifier = QStringLiteral("orvo.settingsRepaired");
const QString NotificationManager::syncFileUnreadableNotificationIdentifier = QStringLiteral("orvo.syncFileUnreadable");
const QString NotificationManager::syncClockNotificationIdentifier = QStringLiteral("orvo.syncClock");

namespace {

// These constants serve both the posting and the recognising of quit failures. The prefix and the
// target value together mark a notification as one, so a change here also affects whether clearing
// finds those posted before it.
const QString kQuitFailedPrefix = QStringLiteral("quit_failed_");
const QString kTargetKey = QStringLiteral("target");
const QString kTargetValue = QStringLiteral("activityHistoryNotClosed");
const QString kBundleIdKey = QStringLiteral("bundleId");
const QString kPidKey = QStringLiteral("pid");

// A missing identifier and an empty one count alike as none. The result guards category
// registration and the request for permission; the posting methods do not ask for it.
bool hasBundleIdentifier() { return !BuildInfo::main().stringValue(QString::fromLatin1(BuildInfo::kIdentifierKey)).value_or(QString()).isEmpty(); }


// The name goes in as text: it is never read as a format.
QString formatted(const QString& key, const QString& argument)
{
    const QString format = localizedString(key);
    return fillObjectPlaceholder(format, argument);
}

// The type is checked because QVariant::toString also converts other types: a stored number 42
// would read as "42" and pass for text.
bool isString(const QVariant& value) { return value.metaType().id() == QMetaType::QString; }

const char* boolText(bool value) { return value ? "true" : "false"; }

UserNotificationAction openHistoryAction()
{
    return {NotificationManager::quitFailureOpenHistoryActionIdentifier, localizedString(QStringLiteral("Activity History")),
            UserNotificationAction::foreground};
}

UserNotificationAction forceQuitAction()
{
    return {NotificationManager::quitFailureForceQuitActionIdentifier, localizedString(QStringLiteral("Force Quit")),
            UserNotificationAction::authenticationRequired | UserNotificationAction::destructive | UserNotificationAction::foreground};
}

// One user-perceived character (a grapheme cluster) stays when it starts with a letter or a number,
// or is exactly ".", "-" or "_".
bool keepsCharacter(const QString& cluster)
{
    if (cluster == QStringLiteral(".") || cluster == QStringLiteral("-") || cluster == QStringLiteral("_"))
        return true;
    // Decoding to UCS-4 first makes a letter outside the basic plane one code point instead of two
    // surrogates. Only the first code point is judged, so a base letter keeps the accents that
    // follow it in its cluster. An empty cluster gives 0, which is neither letter nor number.
    const char32_t first = cluster.toUcs4().value(0);
    return QChar::isLetter(first) || QChar::isNumber(first);
}

} // namespace

NotificationManager& NotificationManager::shared()
{
    // Never destroyed: the application state, itself a static, still reaches it while it goes.
    static auto* manager = new NotificationManager();
    return *manager;
}

// Registers at once with whatever center() gives, so a manager built without a center registers
// with the current one. A later setCenter registers the categories again with the new center.
NotificationManager::NotificationManager(UserNotificationCenter* center, RunningAppsProvider provider)
    : runningAppsProvider(std::move(provider))
    , center_(center)
{
    if (hasBundleIdentifier())
        registerNotificationCategories();
}

void NotificationManager::setCenter(UserNotificationCenter* center)
{
    center_ = center;
    if (hasBundleIdentifier())
        registerNotificationCategories();
}

UserNotificationCenter& NotificationManager::center() const { return center_ ? *center_ : UserNotificationCenter::current(); }

std::vector<AppInfo> NotificationManager::runningApps() const { return runningAppsProvider ? runningAppsProvider() : std::vector<AppInfo>{}; }

std::shared_ptr<UserSettings> NotificationManager::currentSettings() const { return settingsProvider ? settingsProvider() : nullptr; }

// Returns a copy, so one call works with one consistent state. Without a provider, or when the
// provider returns null, a default-constructed value stands in and callers need no null check.
UserSettings::NotificationSettings NotificationManager::notificationSettings() const
{
    const auto settings = currentSettings();
    return settings ? settings->notificationSettings.get() : UserSettings::NotificationSettings{};
}

// Two fixed quit-failure categories come first, then one for each SmartSuggestionKind. The enable
// button has the same action identifier in all the suggestion categories, while its title depends
// on the kind. A new kind gets its category here without a change to the loop.
std::vector<UserNotificationCategory> NotificationManager::notificationCategories()
{
    std::vector<UserNotificationCategory> categories;
    categories.push_back({quitFailureCategoryIdentifier, {openHistoryAction()}});
    categories.push_back({quitFailureForceQuitCategoryIdentifier, {openHistoryAction(), forceQuitAction()}});
    for (const auto kind : allCases<SmartSuggestionKind>())
        categories.push_back({notificationCategoryIdentifier(kind),
                              {{smartSuggestionEnableActionIdentifier, actionTitle(kind), UserNotificationAction::foreground}}});
    return categories;
}

void NotificationManager::registerNotificationCategories() { center().setNotificationCategories(notificationCategories()); }

// The answer is logged and not kept: the posting methods neither wait for it nor look at it.
// Without a bundle identifier the center is not asked at all.
void NotificationManager::requestAuthorization()
{
    if (!hasBundleIdentifier()) {
        qCCritical(log::notifications(), "warning: running without bundle id. notifications disabled.");
        return;
    }
    center().requestAuthorization(UserNotificationCenter::alert | UserNotificationCenter::sound,
                                  [](bool granted, const std::optional<UserNotificationError>& error) {
                                      if (error)
                                          qCCritical(log::notifications(), "notification authorization error: %s",
                                                     qUtf8Printable(error->localizedDescription));
                                      else
                                          qCInfo(log::notifications(), "notification permission granted: %s", boolText(granted));
                                  });
}

void NotificationManager::notifyMenuBarReady()
{
    if (!notificationSettings().notifySystemEvents) {
        qCInfo(log::notifications(), "notification skipped by user setting: menu bar ready");
        return;
    }
    UserNotificationRequest request;
    // A fresh UUID gives each hint an identifier of its own, unlike the notices below that reuse a
    // fixed one. Nothing in this class can therefore withdraw it later by name.
    request.identifier = QStringLiteral("menu_bar_ready_") + uuidString(QUuid::createUuid());
    request.title = localizedString(QStringLiteral("Orvo is up here — click the icon"));
    request.body = localizedString(QStringLiteral("Click the Orvo icon in the menu bar to open Settings."));
    request.interruptionLevel = NotificationInterruptionLevel::active;
    request.soundName = UserNotificationRequest::defaultSoundName();
    center().add(request, [](const std::optional<UserNotificationError>& error) {
        if (error)
            qCCritical(log::notifications(), "error adding menu bar ready notification: %s", qUtf8Printable(error->localizedDescription));
        else
            qCInfo(log::notifications(), "menu bar ready notification added successfully");
    });
}

// Reports that an application did not quit. The user setting is checked before the limiter, so a
// failure the user has switched off never reaches the limiter. Missing bundle identifier and
// process id are filled in from the running applications where possible, because the identifier,
// the user info and the force-quit choice all depend on them.
void NotificationManager::notifyQuitFailed(const QString& appName, QuitSource source, NotificationPriority priority,
                                           const std::optional<QString>& bundleId, std::optional<std::int32_t> pid,
                                           const std::optional<QUuid>& quitAttemptID)
{
    const QString sourceText = rawValue(source);
    if (!notificationSettings().notifyQuitFailed) {
        qCInfo(log::notifications(), "notification skipped by user setting: %s (source: %s)", qUtf8Printable(appName),
               qUtf8Printable(sourceText));
        return;
    }
    // The source is tested first, so a manual quit is not held back by the limiter and does not
    // even consult it. The limiter is asked by application name, not by bundle identifier, with
    // the scheduler's time rather than a clock read directly.
    if (source == QuitSource::auto_ && !quitFailureLimiter_.shouldNotify(appName, Scheduler::main().now())) {
        qCInfo(log::notifications(), "notification suppressed by repeat limiter: %s (source: %s)", qUtf8Printable(appName), "auto");
        return;
    }

    // One snapshot serves the whole call. The pointer below points into it, so the vector must
    // stay alive and unchanged while that pointer is in use; the action resolver later gets the
    // same list.
    const auto apps = runningApps();
    const AppInfo* matched = nullptr;
    for (const auto& app : apps) {
        // The most exact value given decides alone: process id, then bundle identifier, then name.
        // With pid 42 and a bundle identifier, an application with that bundle identifier but pid
        // 43 does not match. The first match ends the search.
        const bool matches = pid ? app.id == *pid : !bundleId ? app.name == appName : app.bundleIdentifier == *bundleId;
        if (matches) {
            matched = &app;
            break;
        }
    }
    // The caller's own values win and the match just fills gaps. Given a name alone, both values
    // come from the match; given a pid that no longer runs, the bundle identifier stays as passed,
    // possibly absent.
    const std::optional<QString> resolvedBundleId = bundleId ? bundleId : matched ? matched->bundleIdentifier : std::nullopt;
    const std::optional<std::int32_t> resolvedPid = pid ? pid : matched ? std::optional<std::int32_t>(matched->id) : std::nullopt;

    UserNotificationRequest request;
    if (source == QuitSource::auto_) {
        request.title = localizedString(QStringLiteral("Auto-Quit Blocked"));
        request.body = formatted(QStringLiteral("Orvo tried to auto-quit %@, but it was blocked."), appName);
    } else {
        request.title = localizedString(QStringLiteral("Quit Failed"));
        request.body = formatted(QStringLiteral("%@ has unsaved changes or is busy."), appName);
    }
    switch (priority) {
    case NotificationPriority::timeSensitive:
        request.interruptionLevel = NotificationInterruptionLevel::timeSensitive;
        request.soundName = UserNotificationRequest::defaultSoundName();
        break;
    case NotificationPriority::active:
        request.interruptionLevel = NotificationInterruptionLevel::active;
        request.soundName = UserNotificationRequest::defaultSoundName();
        break;
    // Passive is the one priority that asks for no sound.
    case NotificationPriority::passive:
        request.interruptionLevel = NotificationInterruptionLevel::passive;
        break;
    }

    // A manual quit failure offers the history and nothing else. For an automatic one the resolver
    // decides, from the application's configuration and the running applications; the
    // configuration is absent when the bundle identifier or the settings object is.
    std::vector<QuitFailureNotificationAction> actions{QuitFailureNotificationAction::openHistory};
    if (source == QuitSource::auto_) {
        const auto settings = currentSettings();
        const std::optional<AppConfig> config = resolvedBundleId && settings ? settings->config(*resolvedBundleId) : std::nullopt;
        actions = QuitFailureNotificationActionResolver::actions(resolvedBundleId, config, apps);
    }
    // The request carries no buttons itself, so the resolver's list is reduced to a yes or no that
    // picks one of the two registered categories. Another kind of action added to the resolver
    // would not show up here without a category that includes it.
    const bool forceQuitEligible = std::find(actions.begin(), actions.end(), QuitFailureNotificationAction::forceQuit) != actions.end();
    request.categoryIdentifier = forceQuitEligible ? quitFailureForceQuitCategoryIdentifier : quitFailureCategoryIdentifier;

    // Absent values are stored as empty strings and the pid as decimal text, so pid 42 becomes
    // "42". Clearing accepts nothing but strings under these keys; storing the pid as a number
    // would make its search by pid miss the notification.
    request.userInfo = {
        {kTargetKey, kTargetValue},
        {QStringLiteral("appName"), appName},
        {QStringLiteral("source"), sourceText},
        {kBundleIdKey, resolvedBundleId.value_or(QString())},
        {kPidKey, resolvedPid ? QString::number(*resolvedPid) : QString()},
    };
    // Built from the resolved values, so a failure reported by name and one reported by bundle
    // identifier get the same identifier once the application is matched.
    request.identifier = quitFailureNotificationIdentifier(resolvedBundleId, resolvedPid);

    // An attempt that has meanwhile succeeded is not reported.
    if (quitAttemptID && !quitFailureNotificationGate_.shouldSubmitFailure(*quitAttemptID))
        return;

    // The callback takes copies of its texts and so refers to nothing local to this call, however
    // late it runs.
    const QString priorityText = rawValue(priority);
    center().add(request, [appName, sourceText, priorityText](const std::optional<UserNotificationError>& error) {
        if (error)
            qCCritical(log::notifications(), "error adding notification: %s", qUtf8Printable(error->localizedDescription));
        else
            qCInfo(log::notifications(), "notification added successfully for: %s (source: %s, priority: %s)", qUtf8Printable(appName),
                   qUtf8Printable(sourceText), qUtf8Printable(priorityText));
    });
}

// The fixed identifier is what lets withdrawChangesNotSavedNotice find this notice again. Unlike
// the other notices about files and sync, it is time-sensitive and asks for a sound.
void NotificationManager::notifyChangesNotSaved()
{
    UserNotificationRequest request;
    request.identifier = unsavedChangesNotificationIdentifier;
    request.title = localizedString(QStringLiteral("Orvo Cannot Save Your Changes"));
    request.body = localizedString(QStringLiteral(
        "Orvo keeps your latest changes and keeps trying to save them. Make sure the disk has free space, or they are lost when Orvo quits."));
    request.interruptionLevel = NotificationInterruptionLevel::timeSensitive;
    request.soundName = UserNotificationRequest::defaultSoundName();
    center().add(request, [](const std::optional<UserNotificationError>& error) {
        if (error)
            qCCritical(log::notifications(), "error adding the unsaved-changes notification: %s", qUtf8Printable(error->localizedDescription));
    });
}

namespace {

// Keys of the settings file in the user's words. Kept values without a name of their own are
// summed up; those left out are named as they are (another program's, mostly), within reason.
QString keyNames(const std::vector<QString>& keys, bool kept, const std::function<QString(const QString& key)>& displayName)
{
    QStringList list;
    // Remembers that at least one kept value had no name. The summary is added once, after the
    // loop, so it comes last however many such values there were and wherever they stood.
    bool others = false;
    for (const QString& key : keys) {
        QString name = displayName(key);
        if (name.isEmpty() && kept) {
            others = true;
            continue;
        }
        // Only left-out keys get this far without a name. An empty key has nothing to quote and
        // gets a general wording. A key longer than 64 is cut to 63 plus an ellipsis: 70 becomes
        // 64 in all, while one of exactly 64 is shown whole.
        if (name.isEmpty() && key.isEmpty())
            name = localizedString(QStringLiteral("unreadable text"));
        else if (name.isEmpty())
            name = fillObjectPlaceholder(localizedString(QStringLiteral("“%@”")), key.size() > 64 ? key.left(63) + QChar(0x2026) : key);
        // Several keys may share one display name, which is then listed once, at the place of the
        // first.
        if (!list.contains(name))
            list << name;
    }
    if (others)
        list << localizedString(QStringLiteral("other values"));
    // The locale supplies the separators and the final conjunction, as in "A, B, and C" for US
    // English.
    return StringTables::displayLocale().createSeparatedList(list);
}

} // namespace

// The body is put together in order: what happened to the file, where the settings come from, and
// what became of the file or where saving goes now. Parts that do not apply add no line, so the
// body may be a single line. Cause decides which fields of the repair are read; the blockage
// matters only for a blocked file.
void NotificationManager::notifySettingsFileRepaired(const UserSettings::LoadRepair& repair,
                                                     const std::function<QString(const QString& key)>& displayName)
{
    const auto names = [&](const std::vector<QString>& keys, bool kept) { return keyNames(keys, kept, displayName); };
    using Cause = UserSettings::LoadRepair::Cause;
    using Blockage = UserSettings::LoadRepair::Blockage;
    QStringList lines;
    switch (repair.cause) {
    case Cause::damaged:
        // An empty list gets its own sentence, as "Kept:" with nothing after it would tell the
        // user nothing. The left-out line below is dropped instead when its list is empty.
        lines << (repair.keptKeys.empty() ? localizedString(QStringLiteral("Nothing in it could be read."))
                                          : formatted(QStringLiteral("Kept: %@."), names(repair.keptKeys, true)));
        if (!repair.leftOutKeys.empty())
            lines << formatted(QStringLiteral("Left out: %@."), names(repair.leftOutKeys, false));
        break;
    case Cause::missing:
        lines << formatted(QStringLiteral("No settings were found in %@."), repair.file);
        break;
    case Cause::blocked:
        // Any blockage other than a folder or a non-file takes the last branch, the one that also
        // states the detail. The two arguments must keep the order of the placeholders: the file,
        // then the detail.
        lines << (repair.blockage == Blockage::folder     ? formatted(QStringLiteral("%@ is a folder."), repair.file)
                  : repair.blockage == Blockage::notAFile ? formatted(QStringLiteral("%@ is not a plain file."), repair.file)
                                                          : fillObjectPlaceholders(localizedString(QStringLiteral("%@ cannot be read: %@.")),
                                                                                   {repair.file, repair.blockedDetail}));
        break;
    }
    // Any other source adds no line. A damaged file whose own values are used is already covered
    // by the "Kept" line above.
    if (repair.settingsFrom == UserSettings::LoadRepair::Source::backup)
        lines << formatted(QStringLiteral("Your settings come from the backup %@."), repair.backupName);
    else if (repair.settingsFrom == UserSettings::LoadRepair::Source::defaults)
        lines << localizedString(QStringLiteral("Your settings could not be recovered: Orvo starts with its defaults."));
    // A missing file adds nothing here, as there is no original to keep or move. A blocked one
    // names the place where saves go meanwhile, and the advice to make it readable appears only
    // when unreadability is the blockage.
    if (repair.cause == Cause::damaged)
        lines << formatted(QStringLiteral("The original file is kept as %@."), repair.keptAs);
    else if (repair.cause == Cause::blocked)
        lines << formatted(repair.blockage == Blockage::unreadable
                               ? QStringLiteral("Make it readable or move it out of the way; until then, Orvo saves your settings in %@.")
                               : QStringLiteral("Move it out of the way; until then, Orvo saves your settings in %@."),
                           repair.savedIn);

    UserNotificationRequest request;
    request.identifier = settingsRepairedNotificationIdentifier;
    request.title = localizedString(repair.cause == Cause::damaged   ? QStringLiteral("Orvo Repaired Its Settings File")
                                    : repair.cause == Cause::missing ? QStringLiteral("Orvo Restored Your Settings")
                                                                     : QStringLiteral("Orvo Cannot Use Its Settings File"));
    request.body = lines.join(QLatin1Char('\n'));
    request.interruptionLevel = NotificationInterruptionLevel::active;
    center().add(request, [](const std::optional<UserNotificationError>& error) {
        if (error)
            qCCritical(log::notifications(), "error adding the settings-repaired notification: %s", qUtf8Printable(error->localizedDescription));
    });
}

// Tells the user that the settings file is back in use, in three lines: the file, the changes
// merged into it, and where the meanwhile file is kept. The changed keys are named as kept ones,
// so those without a display name become "other values" instead of being quoted raw.
void NotificationManager::notifySettingsFileMerged(const UserDefaults::Rejoined& merged, const std::function<QString(const QString& key)>& displayName)
{
    QStringList lines;
    lines << formatted(QStringLiteral("%@ can be used again."), merged.file);
    lines << (merged.changedKeys.empty() ? localizedString(QStringLiteral("Nothing was changed while it could not be used."))
                                         : formatted(QStringLiteral("The changes made while it could not be used are merged into it: %@."),
                                                     keyNames(merged.changedKeys, true, displayName)));
    lines << formatted(QStringLiteral("What was saved meanwhile is kept as %@."), merged.keptAs);
    UserNotificationRequest request;
    request.identifier = settingsRepairedNotificationIdentifier;
    request.title = localizedString(QStringLiteral("Orvo Merged Its Settings File"));
    request.body = lines.join(QLatin1Char('\n'));
    request.interruptionLevel = NotificationInterruptionLevel::active;
    center().add(request, [](const std::optional<UserNotificationError>& error) {
        if (error)
            qCCritical(log::notifications(), "error adding the settings-merged notification: %s", qUtf8Printable(error->localizedDescription));
    });
}

void NotificationManager::notifySyncClockLooksWrong(double hours)
{
    UserNotificationRequest request;
    request.identifier = syncClockNotificationIdentifier;
    request.title = localizedString(QStringLiteral("This Device's Clock Looks Wrong"));
    // From 48 hours on the difference is given in days, with one decimal in either unit: 47.5
    // stays "47.5 hours", while 60 is divided by 24 and shown as "2.5 days". The locale chooses
    // the decimal sign. Whether the difference is worth a notice is the caller's decision; nothing
    // here sets a lower limit.
    const bool days = hours >= 48;
    request.body = formatted(days ? QStringLiteral("Other devices' settings are dated %@ days after this device's clock. Set its date and time "
                                                   "right; until then, your changes here may lose to earlier ones made on them.")
                                  : QStringLiteral("Other devices' settings are dated %@ hours after this device's clock. Set its date and "
                                                   "time right; until then, your changes here may lose to earlier ones made on them."),
                             StringTables::displayLocale().toString(days ? hours / 24 : hours, 'f', 1));
    request.interruptionLevel = NotificationInterruptionLevel::active;
    center().add(request, [](const std::optional<UserNotificationError>& error) {
        if (error)
            qCCritical(log::notifications(), "error adding the clock notification: %s", qUtf8Printable(error->localizedDescription));
    });
}

// The file name appears in the text but not in the identifier, so notices about different files
// share one identifier.
void NotificationManager::notifySyncFileUnreadable(const QString& fileName)
{
    UserNotificationRequest request;
    request.identifier = syncFileUnreadableNotificationIdentifier;
    request.title = localizedString(QStringLiteral("Orvo Cannot Read Another Device's Settings"));
    request.body = formatted(
        QStringLiteral("%@ in the sync folder cannot be read (another version of Orvo, a damaged file, or a clock far ahead): that device's changes do not arrive here."),
        fileName);
    request.interruptionLevel = NotificationInterruptionLevel::active;
    center().add(request, [](const std::optional<UserNotificationError>& error) {
        if (error)
            qCCritical(log::notifications(), "error adding the sync-file notification: %s", qUtf8Printable(error->localizedDescription));
    });
}

// The notice may still be waiting or may already be on show, so it is removed from both lists.
void NotificationManager::withdrawChangesNotSavedNotice()
{
    center().removePendingNotificationRequests({unsavedChangesNotificationIdentifier});
    center().removeDeliveredNotifications({unsavedChangesNotificationIdentifier});
}

void NotificationManager::clearQuitFailureNotifications(const std::optional<QString>& bundleId, std::optional<std::int32_t> pid,
                                                        const std::optional<QUuid>& quitAttemptID)
{
    // Marked before anything is removed, so that a failure report for the same attempt arriving
    // later is stopped at the gate in notifyQuitFailed. Without an attempt id, just the
    // notifications already handed over are dealt with.
    if (quitAttemptID)
        quitFailureNotificationGate_.markSucceeded(*quitAttemptID);

    // The callbacks below keep this pointer and so work on the center that was asked, even if
    // setCenter changes the manager's center in between. That center must outlive them.
    auto* target = &center();
    const QString identifier = quitFailureNotificationIdentifier(bundleId, pid);
    target->removePendingNotificationRequests({identifier});
    target->removeDeliveredNotifications({identifier});

    // Also those of the same application whose identifier was built from other values.
    const auto matching = [bundleId, pid](const std::vector<UserNotificationRequest>& requests) {
        // The lambda holds its own copies of the bundle identifier and pid, because it is copied
        // into both callbacks. For example, clearing with pid 42 alone removes "quit_failed_42"
        // directly above, but a notification posted with a bundle identifier has that in its name;
        // it is found here through the "42" in its user info.
        QStringList identifiers;
        for (const auto& request : requests)
            if (isQuitFailureNotification(request.identifier, request.userInfo, bundleId, pid))
                identifiers << request.identifier;
        return identifiers;
    };
    target->getPendingNotificationRequests([target, matching](const std::vector<UserNotificationRequest>& requests) {
        if (const auto identifiers = matching(requests); !identifiers.isEmpty())
            target->removePendingNotificationRequests(identifiers);
    });
    target->getDeliveredNotifications([target, matching](const std::vector<UserNotificationRequest>& requests) {
        if (const auto identifiers = matching(requests); !identifiers.isEmpty())
            target->removeDeliveredNotifications(identifiers);
    });
}

// Returns the buttons themselves, in the resolver's order, where notifyQuitFailed picks a category
// instead. Any action other than force quit becomes the history button.
std::vector<UserNotificationAction> NotificationManager::makeQuitFailureActions(const std::optional<QString>& bundleId,
                                                                                const std::optional<AppConfig>& config,
                                                                                const std::vector<AppInfo>& runningApps)
{
    std::vector<UserNotificationAction> buttons;
    for (const auto action : QuitFailureNotificationActionResolver::actions(bundleId, config, runningApps))
        buttons.push_back(action == QuitFailureNotificationAction::forceQuit ? forceQuitAction() : openHistoryAction());
    return buttons;
}

// Posting and clearing both go through here, which is what makes a direct removal by identifier
// possible. A bundle identifier that is blank after trimming counts as absent; then the pid is
// used, and failing that "unknown". For example, "com.example.My App" gives
// "quit_failed_com.example.My_App", and pid 42 alone gives "quit_failed_42".
QString NotificationManager::quitFailureNotificationIdentifier(const std::optional<QString>& bundleId, std::optional<std::int32_t> pid)
{
    QString base = bundleId ? bundleId->trimmed() : QString();
    if (base.isEmpty())
        base = pid ? QString::number(*pid) : QStringLiteral("unknown");

    QString sanitized;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, base);
    qsizetype start = 0;
    // The base is never empty here. Each boundary ends the cluster that began at the previous one,
    // and -1 follows the last. Going by clusters turns an emoji made of several code points into
    // one underscore, not several.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QString cluster = base.mid(start, end - start);
        sanitized += keepsCharacter(cluster) ? cluster : QStringLiteral("_");
        start = end;
    }
    return kQuitFailedPrefix + sanitized;
}

// Decides by content whether a notification reports a quit failure of the given application. The
// prefix and the target value must both fit before the application is compared. A non-blank bundle
// identifier then settles the matter alone, even if the pid differs; the pid counts only without
// one.
bool NotificationManager::isQuitFailureNotification(const QString& identifier, const QVariantMap& userInfo,
                                                    const std::optional<QString>& bundleId, std::optional<std::int32_t> pid)
{
    if (!identifier.startsWith(kQuitFailedPrefix))
        return false;
    const QVariant target = userInfo.value(kTargetKey);
    if (!isString(target) || target.toString() != kTargetValue)
        return false;

    const QString wantedBundleId = bundleId ? bundleId->trimmed() : QString();
    if (!wantedBundleId.isEmpty()) {
        const QVariant stored = userInfo.value(kBundleIdKey);
        if (!isString(stored))
            return false;
        const QString storedBundleId = stored.toString().trimmed();
        return !storedBundleId.isEmpty() && storedBundleId == wantedBundleId;
    }
    // Zero and negative ids do not name a single application and match nothing. With neither value
    // usable the answer is no, so a clear without any identity does not sweep up other
    // applications' notifications in its search.
    if (!pid || *pid <= 0)
        return false;
    const QVariant stored = userInfo.value(kPidKey);
    // Compared as text, the form in which posting stored it. An empty string, stored when the pid
    // was unknown, equals no number.
    return isString(stored) && stored.toString().trimmed() == QString::number(*pid);
}

} // namespace orvo
