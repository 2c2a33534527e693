/*
 * Keeps the values behind the privacy page: permission and helper states read from the system, and
 * four notification switches backed by the current settings object. System states come in through
 * a table of functions, are cached in members and reach the view as declared fields. Showing the
 * page, becoming active, the page's requests, timer ticks and a finished installation go through
 * refreshPermissionStates, which re-reads those states and publishes them. The switches bypass
 * that cache, reading and writing the settings object directly. Answers that may arrive late test
 * a weak pointer first, so they do nothing once the bridge is gone.
 */
#include "settingswindow/PrivacySettingsBridge.h"
#include "settingswindow/ShownSettings.h"

#include "appcore/AppState.h"
#include "helperclient/HelperToolClient.h"
#include "helperclient/HelperToolInstaller.h"
#include "platform/StringTables.h"
#include "platform/UserNotificationCenter.h"
#include "platform/Workspace.h"
#include "settings/UserSettings.h"

namespace orvo {

namespace {

using NotificationFlag = bool UserSettings::NotificationSettings::*;

// Pairs a field key with a pointer to the flag's member, so one reader and one writer lambda serve
// every switch.
struct NotificationSwitch {
    const char* key;
    NotificationFlag flag;
};

constexpr NotificationSwitch kNotificationSwitches[] = {
    {"notifyInstallerEjected", &UserSettings::NotificationSettings::notifyInstallerEjected},
    {"notifyQuitFailed", &UserSettings::NotificationSettings::notifyQuitFailed},
    {"notifySystemEvents", &UserSettings::NotificationSettings::notifySystemEvents},
    {"notifySmartSuggestions", &UserSettings::NotificationSettings::notifySmartSuggestions},
};

// The installation through pkexec, answered with why it failed (a dismissed prompt included).
QCoro::Task<void> installHelperThroughInstaller(std::function<void(std::optional<QString>)> answer)
{
    // The answer is a by-value parameter, so it lives in the coroutine's frame until the installer
    // finishes; an empty optional means success.
    answer(co_await HelperToolInstaller::shared().installTellingWhyNot());
}

} // namespace

PrivacySettingsBridge::System PrivacySettingsBridge::systemDefaults()
{
    // Any of these functions may be left empty in another table: each caller tests for that before
    // calling.
    System system;
    system.accessibilityTrusted = [] { return Workspace::shared().hasWindowManagerAndKeySimulation(); };
    system.helperInstalled = [] { return HelperToolClient::shared().isInstalled(); };
    system.askNotifications = [](std::function<void(bool)> answer) {
        UserNotificationCenter::current().requestAuthorization(
            UserNotificationCenter::alert | UserNotificationCenter::sound,
            [answer = std::move(answer)](bool granted, const std::optional<UserNotificationError>&) { answer(granted); });
    };
    system.installHelper = [](std::function<void(std::optional<QString>)> answer) { installHelperThroughInstaller(std::move(answer)); };
    system.whyHelperCannotInstall = [] { return HelperToolInstaller::shared().whyItCannotInstall(); };
    return system;
}

PrivacySettingsBridge::PrivacySettingsBridge(QObject* parent) : PrivacySettingsBridge(shownSettings(), systemDefaults(), parent) {}

PrivacySettingsBridge::PrivacySettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, System system, QObject* parent)
    : FieldTable(parent), settings_(settings), system_(std::move(system))
{
    // A replaced settings object needs both steps: bind moves the subscription to the new object,
    // and the refresh shows its flags at once.
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        bind();
        refreshValues();
    });
    // These readers return cached members, so drawing the page queries nothing; a field with a
    // null writer cannot be set from the view.
    std::vector<ViewField> fields{{QStringLiteral("accessibilityGranted"), [this] { return QVariant(accessibility_); }, nullptr},
                                  {QStringLiteral("helperToolInstalled"), [this] { return QVariant(helper_); }, nullptr},
                                  shown("helperInstallable", [this] { return QVariant(!helperBlocked_); }),
                                  shown("helperInstalling", [this] { return QVariant(installing_); }),
                                  // Why the row offers no installation, else why the last one failed.
                                  shown("helperNote", [this] { return QVariant(helperBlocked_.value_or(installFailure_)); }),
                                  {QStringLiteral("notificationsGranted"), [this] { return QVariant(notifications_); }, nullptr}};
    for (const auto& entry : kNotificationSwitches)
        fields.push_back({QString::fromLatin1(entry.key),
                          [this, flag = entry.flag] {
                              const auto& settings = settings_.get();
                              // Without a settings object, the switch shows the flag's default
                              // from a freshly made NotificationSettings.
                              return QVariant(settings ? settings->notificationSettings.get().*flag : UserSettings::NotificationSettings{}.*flag);
                          },
                          [this, flag = entry.flag](const QVariant& value) {
                              const std::shared_ptr<UserSettings> settings = settings_.get();
                              // A value of another type is dropped, not converted: the string
                              // "true" changes nothing.
                              if (!settings || value.typeId() != QMetaType::Bool)
                                  return;
                              // The whole struct is copied, altered and assigned back, so the
                              // other three flags keep their values. An unchanged flag returns
                              // before the assignment and the save.
                              UserSettings::NotificationSettings flags = settings->notificationSettings.get();
                              if (flags.*flag == value.toBool())
                                  return;
                              flags.*flag = value.toBool();
                              settings->notificationSettings = flags;
                              settings->save();
                          }});
    declareFields(std::move(fields));
    bind();
}

PrivacySettingsBridge::~PrivacySettingsBridge() { stopFollowUpRefreshes(); }

void PrivacySettingsBridge::bind()
{
    // Dropped first, so that no subscription to the former object remains when there are no
    // settings now.
    notificationsSub_ = {};
    if (const auto& settings = settings_.get())
        notificationsSub_ = settings->notificationSettings.subscribeAfterChange([this](const UserSettings::NotificationSettings&) { refreshValues(); });
}

void PrivacySettingsBridge::refreshPermissionStates()
{
    accessibility_ = system_.accessibilityTrusted && system_.accessibilityTrusted();
    helper_ = system_.helperInstalled && system_.helperInstalled();
    // A reason is asked for only while the helper is absent. With the helper installed this is
    // empty and helperInstallable reads true, so that field must be read together with
    // helperToolInstalled.
    helperBlocked_ = helper_ || !system_.whyHelperCannotInstall ? std::nullopt : system_.whyHelperCannotInstall();
    if (helper_)
        installFailure_.clear();
    // Publishes what is known already; the notification answer may come later and then refreshes
    // again.
    refreshValues();
    if (!system_.askNotifications)
        return;
    std::weak_ptr<int> alive = alive_;
    system_.askNotifications([this, alive](bool granted) {
        if (alive.expired())
            return;
        notifications_ = granted;
        refreshValues();
    });
}

void PrivacySettingsBridge::startFollowUpRefreshes()
{
    // A new request restarts the run with the full number of attempts instead of adding a second
    // timer.
    stopFollowUpRefreshes();
    remaining_ = kFollowUpAttempts;
    std::weak_ptr<int> alive = alive_;
    timer_ = Scheduler::main().every(kFollowUpInterval, [this, alive] {
        if (!alive.expired())
            handleFollowUpTick();
    }, kFollowUpTolerance);
}

void PrivacySettingsBridge::stopFollowUpRefreshes()
{
    timer_.cancel();
    timer_ = {};
    remaining_ = 0;
}

void PrivacySettingsBridge::handleFollowUpTick()
{
    refreshPermissionStates();
    // Counted after the re-read: with a count of 3 it goes 2, 1, 0, and the run ends after the
    // third refresh.
    if (--remaining_ <= 0)
        stopFollowUpRefreshes();
}

void PrivacySettingsBridge::requestAccessibility()
{
    // Nothing on this desktop grants it from here: a window manager or an X11 session the user
    // starts is picked up by the re-reads.
    refreshPermissionStates();
    startFollowUpRefreshes();
}

void PrivacySettingsBridge::openNotifications()
{
    refreshPermissionStates();
    startFollowUpRefreshes();
}

void PrivacySettingsBridge::installHelper()
{
    // What the row offered may be out of date: it is read again before anything starts.
    refreshPermissionStates();
    // An installation under way also refuses a second one, so two never overlap from this bridge.
    if (helper_ || helperBlocked_ || installing_ || !system_.installHelper)
        return;
    // Set before the call, because an answer given synchronously clears it; setting it afterwards
    // would leave the row installing.
    installing_ = true;
    installFailure_.clear();
    refreshValues();
    std::weak_ptr<int> alive = alive_;
    system_.installHelper([this, alive](const std::optional<QString>& failure) {
        if (alive.expired())
            return;
        installing_ = false;
        installFailure_ = failure ? fillObjectPlaceholder(localizedString(QStringLiteral("Install Failed: %@")), *failure) : QString();
        // Runs after the failure text is stored, so a helper found installed clears that text
        // again.
        refreshPermissionStates();
        if (!failure && shown_ > 0)
            startFollowUpRefreshes();
    });
}

void PrivacySettingsBridge::appeared()
{
    // Counts views instead of keeping a flag: when a page is rebuilt, the new view makes it 2 and
    // the old one leaving makes it 1, so the timer runs on.
    ++shown_;
    refreshPermissionStates();
}

void PrivacySettingsBridge::disappeared()
{
    // A view that goes after its successor came (a rebuilt page) leaves the newer one's run going.
    if (shown_ > 0 && --shown_ == 0)
        stopFollowUpRefreshes();
}

void PrivacySettingsBridge::becameActive()
{
    if (shown_ > 0)
        refreshPermissionStates();
}

} // namespace orvo

#include "moc_PrivacySettingsBridge.cpp"
