/*
 * Follows a suggestion from the offer to the accepted rule, with a real manager, notifier and
 * prompt store over a fake notification center. An offer passes the eligibility and throttle
 * checks, goes to the center, and is recorded in the user defaults once the center has accepted
 * it. Accepting feeds the notification's user info back to the manager, which adds a rule to the
 * settings and withdraws the notification. Time stands still unless a test moves the clock, and
 * replies from the center arrive when the scheduler runs.
 */
#include "platform/Json.h"
#include "protection/SmartSuggestionManager.h"

#include "platform/UserDefaults.h"
#include "protection/ProtectionDecision.h"
#include "protection/TrafficWindow.h"
#include "protection/UserDefaultsSmartSuggestionPromptStore.h"
#include "protection/UserNotificationSmartSuggestionNotifier.h"
#include "settings/UserSettings.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"
#include "support/StringBundleFixture.h"
#include "support/TestEnvironment.h"
#include "platform/DesktopEntryIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

using namespace orvo;
using orvo::test::FakeUserNotificationCenter;
using orvo::test::ManualScheduler;
using orvo::test::TaskResult;
using Kind = SmartSuggestionKind;
using Result = SmartSuggestionApplyResult;

namespace {

const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kVlc = QStringLiteral("org.videolan.vlc");
// In seconds, the unit that the clock is advanced by.
constexpr double kDay = 86'400;

// Keeps both kinds of removal in one list, so a test can check their order as well as their
// identifiers.
class RecordingNotificationManaging final : public SmartSuggestionNotificationManaging {
public:
    std::vector<std::pair<QString, QStringList>> calls;
    void removePendingNotificationRequests(const QStringList& ids) override { calls.emplace_back(QStringLiteral("pending"), ids); }
    void removeDeliveredNotifications(const QStringList& ids) override { calls.emplace_back(QStringLiteral("delivered"), ids); }
};

class SmartSuggestionOfferTest : public orvo::test::StringBundleFixture {
protected:
    void SetUp() override
    {
        StringBundleFixture::SetUp();
        // The name cache is static and outlives a test, so it is emptied before and after each
        // one; otherwise a name found in one test could show up in the next.
        AppInfo::clearNameCache();
    }
    void TearDown() override
    {
        AppInfo::clearNameCache();
        StringBundleFixture::TearDown();
    }

    // The answer once the notification center has replied; none while it has not.
    std::optional<bool> offer(const AppInfo& app, Kind kind)
    {
        // Starting the task does not finish an accepted offer; its reply comes through the
        // scheduler. An unfinished task gives no value, which equals neither true nor false in the
        // tests' comparisons, so a stuck offer is not mistaken for a refused one.
        TaskResult<bool> result(manager.maybeNotify(app, kind));
        scheduler.runPending();
        return result.isDone() ? std::optional<bool>(result.value()) : std::nullopt;
    }
    static AppInfo app(const QString& id, const QString& name = QStringLiteral("Google Chrome")) { return AppInfo(7, id, name); }

    // Reads the raw stored value past the prompt store; it is a null Json as long as nothing has
    // been written under the key.
    Json storedPrompts() const { return defaults->value(QString::fromLatin1(UserDefaultsSmartSuggestionPromptStore::key)).value_or(Json()); }

    ManualScheduler scheduler;
    orvo::test::FakeWorkspace workspace;
    // Tests move time by assigning to this member. The manager gets a function that reads it on
    // each call, so a change takes effect at once.
    Date clock = Date::fromUnixSeconds(1'700'000'000);
    FakeUserNotificationCenter center;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    UserDefaultsSmartSuggestionPromptStore prompts{defaults};
    // Tests drop this pointer to take the notifier away, which works because the manager does not
    // keep the notifier alive itself.
    std::shared_ptr<UserNotificationSmartSuggestionNotifier> notifier = std::make_shared<UserNotificationSmartSuggestionNotifier>(&center);
    std::shared_ptr<RecordingNotificationManaging> removals = std::make_shared<RecordingNotificationManaging>();
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    // Declared last because members are initialised in declaration order and this one is built
    // from those above it; it is also destroyed first.
    SmartSuggestionManager manager{settings, notifier, prompts, removals, std::nullopt, [this] { return clock; }};
};

TEST_F(SmartSuggestionOfferTest, AnOfferIsAQuietNotificationWhoseActionCarriesTheSuggestion)
{
    // The name holds both markup and a format placeholder, to show that neither is interpreted on
    // the way into the title, the body and the user info.
    ASSERT_EQ(offer(app(kChrome, QStringLiteral("<b>Chrome %@</b>")), Kind::download), true);
    ASSERT_EQ(center.added.size(), 1u);
    const auto& request = center.added.front();
    // Built from the bundle identifier and the kind, so it can be rebuilt from the user info when
    // the notification has to be withdrawn.
    EXPECT_EQ(request.identifier, QStringLiteral("smart_suggestion_com.google.Chrome_download"));
    // The name is text: neither a format nor markup here.
    EXPECT_EQ(request.title, QStringLiteral("<b>Chrome %@</b> is downloading"));
    EXPECT_EQ(request.body, QStringLiteral("Let Orvo keep <b>Chrome %@</b> open while downloads are active?"));
    EXPECT_EQ(request.categoryIdentifier, QStringLiteral("orvo.smartSuggestion.download"));
    // Passive level and no sound together make the offer quiet.
    EXPECT_EQ(request.interruptionLevel, NotificationInterruptionLevel::passive);
    EXPECT_EQ(request.soundName, std::nullopt);
    // These are the keys that accepting reads the identifier, name and kind back from; renaming
    // one here means changing the reader too.
    const QVariantMap expected{{QStringLiteral("target"), QStringLiteral("smartGuardSuggestion")},
                               {QStringLiteral("bundleId"), kChrome},
                               {QStringLiteral("appName"), QStringLiteral("<b>Chrome %@</b>")},
                               {QStringLiteral("suggestionKind"), QStringLiteral("download")}};
    EXPECT_EQ(request.userInfo, expected);
    // The prompt key joins identifier and kind with "#", and the value is the clock's time in Unix
    // seconds.
    EXPECT_EQ(storedPrompts(), Json({{"com.google.Chrome#download", 1'700'000'000.0}}));
}

TEST_F(SmartSuggestionOfferTest, AnOfferCarriesTheApplicationsIconWrittenOnceAsAPng)
{
    // An installed application whose entry names its icon by path.
    const QString data = orvo::test::dataHome();
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/applications")));
    // Deliberately not square and larger than the result: 300 by 200 must come out as 128 by 128.
    QImage source(300, 200, QImage::Format_ARGB32);
    source.fill(Qt::red);
    ASSERT_TRUE(source.save(data + QStringLiteral("/chrome.png")));
    // The file is closed when the lambda returns, so the entry is complete on disk before the
    // index is invalidated. A failed assertion in here leaves the lambda, not the test.
    const auto install = [&](const char* id, const QByteArray& iconLine) {
        QFile entry(data + QStringLiteral("/applications/") + QString::fromLatin1(id) + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=App\nExec=app\n" + iconLine);
    };
    install("com.google.Chrome", "Icon=" + QFile::encodeName(data) + "/chrome.png\n");
    install("org.videolan.vlc", "");
    // The index is shared by the whole process and may have been filled before these entries
    // existed.
    DesktopEntryIndex::shared().invalidate();
    // Renaming a new file over an old one gives the path another inode, so the number tells a kept
    // file from a replaced one.
    const auto inode = [](const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_ino;
    };

    ASSERT_EQ(offer(app(kChrome), Kind::download), true);
    ASSERT_EQ(center.added.size(), 1u);
    const QString icon = orvo::test::cacheHome() + QStringLiteral("/OrvoNotificationIcons/com.google.Chrome.png");
    EXPECT_EQ(center.added.back().imagePath, icon);
    const QImage written(icon);
    EXPECT_EQ(written.size(), QSize(128, 128));
    // The written icon must not be readable by the group or by others.
    EXPECT_EQ(QFileInfo(icon).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // The same picture is not written again; a variant key uses its base application's icon.
    const auto first = inode(icon);
    // This is not throttled by the offer just made, because the variant has its own prompt key.
    ASSERT_EQ(offer(app(kChrome + QStringLiteral("#profile:Work")), Kind::download), true);
    EXPECT_EQ(center.added.back().imagePath, icon);
    EXPECT_EQ(inode(icon), first);

    // An application without an icon is offered without one.
    ASSERT_EQ(offer(app(kVlc, QStringLiteral("VLC")), Kind::audioPlayback), true);
    EXPECT_EQ(center.added.back().imagePath, std::nullopt);
}

TEST_F(SmartSuggestionOfferTest, EachApplicationAndKindIsOfferedAtMostOnceInFourteenDays)
{
    ASSERT_EQ(offer(app(kChrome), Kind::download), true);
    // Day 13 is inside the window, so the same kind is refused while another kind and a variant
    // still pass.
    clock = clock.addingSeconds(13 * kDay);
    EXPECT_EQ(offer(app(kChrome), Kind::download), false);
    EXPECT_EQ(offer(app(kChrome), Kind::upload), true) << "the throttle is per kind";
    // A variant has prompt keys of its own.
    EXPECT_EQ(offer(app(kChrome + QStringLiteral("#work")), Kind::download), true);
    // Now 14 days less one second after the first offer, still refused.
    clock = clock.addingSeconds(kDay - 1);
    EXPECT_EQ(offer(app(kChrome), Kind::download), false);
    // The window is closed at exactly 14 days, counted from the first offer: the two refusals in
    // between did not restart it.
    clock = clock.addingSeconds(1);
    EXPECT_EQ(offer(app(kChrome), Kind::download), true) << "exactly 14 days later";
    // The first download, the upload, the variant's download and the repeated download; refused
    // offers never reach the center.
    EXPECT_EQ(center.added.size(), 4u);
}

TEST_F(SmartSuggestionOfferTest, StoredPromptDatesAreReadStrictly)
{
    // A date in the future blocks until 14 days after it.
    prompts.setLastPromptDate(clock.addingSeconds(kDay), QStringLiteral("com.google.Chrome#download"));
    EXPECT_EQ(offer(app(kChrome), Kind::download), false);
    // 14 days from now is only 13 days after the stored date, so the offer is still refused; one
    // more day makes it exactly 14.
    clock = clock.addingSeconds(14 * kDay);
    EXPECT_EQ(offer(app(kChrome), Kind::download), false);
    clock = clock.addingSeconds(kDay);
    EXPECT_EQ(offer(app(kChrome), Kind::download), true);

    // One value that is not a number: the whole dictionary counts as empty and is replaced.
    defaults->setValue(QString::fromLatin1(UserDefaultsSmartSuggestionPromptStore::key),
                       Json({{"com.google.Chrome#download", clock.unixSeconds()}, {"org.videolan.vlc#videoPlayback", "soon"}}));
    // The Chrome value is itself a valid number, yet it reads as absent because of its neighbour.
    EXPECT_EQ(prompts.lastPromptDate(QStringLiteral("com.google.Chrome#download")), std::nullopt);
    EXPECT_EQ(offer(app(kVlc, QStringLiteral("VLC")), Kind::audioPlayback), true);
    // Recording the new offer writes the whole dictionary anew, so the old Chrome entry is gone
    // too.
    EXPECT_EQ(storedPrompts(), Json({{"org.videolan.vlc#audioPlayback", clock.unixSeconds()}}));
}

TEST_F(SmartSuggestionOfferTest, AnOfferCountsOnlyOnceTheNotificationServerAcceptedIt)
{
    center.addError = UserNotificationError{QStringLiteral("no server")};
    EXPECT_EQ(offer(app(kChrome), Kind::download), false);
    // A failed offer writes no prompt date, which is why the retry right after it can succeed at
    // the same clock time.
    EXPECT_TRUE(storedPrompts().is_null());
    center.addError.reset();
    EXPECT_EQ(offer(app(kChrome), Kind::download), true) << "a refused offer does not throttle the next";

    // While an offer waits for the server, the same offer is not made twice.
    TaskResult<bool> first(manager.maybeNotify(app(kVlc, QStringLiteral("VLC")), Kind::videoPlayback));
    TaskResult<bool> second(manager.maybeNotify(app(kVlc, QStringLiteral("VLC")), Kind::videoPlayback));
    // The duplicate is answered before the scheduler runs, so it is refused without asking the
    // server, and the first offer is still pending.
    ASSERT_TRUE(second.isDone());
    EXPECT_FALSE(second.value());
    scheduler.runPending();
    ASSERT_TRUE(first.isDone());
    EXPECT_TRUE(first.value());
    // The fake also keeps the refused request: refused Chrome, accepted Chrome and one VLC make
    // three. A duplicate sent to the server would make four.
    EXPECT_EQ(center.added.size(), 3u);

    // Without a notifier nothing can be shown, so nothing is offered.
    notifier.reset();
    EXPECT_EQ(offer(app(kVlc, QStringLiteral("VLC")), Kind::audioPlayback), false);
    // An offer that could not be shown must leave no date, or it would block the application for
    // 14 days for nothing.
    EXPECT_EQ(prompts.lastPromptDate(QStringLiteral("org.videolan.vlc#audioPlayback")), std::nullopt);
}

TEST_F(SmartSuggestionOfferTest, OnlyEligibleApplicationsAreOffered)
{
    SceneConfig scene;
    scene.whitelistAdditions = {kChrome};
    struct Case {
        const char* what;
        std::function<void()> setUp;
        QString id;
        bool offered;
    };
    // Each row changes one thing from fresh settings. The two rows that expect an offer are the
    // counterparts of the rows before them: the instant task list and the scene block an offer
    // only while their own feature is switched on. The rule row offers "#work" with a rule for
    // plain Chrome, since a rule for the base also covers its variants.
    const std::vector<Case> cases{
        {"notifications for suggestions off", [&] { settings->notificationSettings.modify([](auto& n) { n.notifySmartSuggestions = false; }); }, kChrome, false},
        {"smart guards off", [&] { settings->enableSmartGuards = false; }, kChrome, false},
        {"blank identifier", [] {}, QStringLiteral("  \n"), false},
        {"unsupported application", [] {}, QStringLiteral("org.example.Editor"), false},
        {"a rule for the base identifier", [&] { settings->updateConfig(AppConfig(kChrome, QStringLiteral("Chrome"))); }, kChrome + QStringLiteral("#work"), false},
        {"whitelisted", [&] { settings->toggleWhitelist(kChrome); }, kChrome, false},
        {"blacklisted", [&] { settings->toggleBlacklist(kChrome); }, kChrome, false},
        {"instant task", [&] { settings->instantTaskApps = {kChrome}; }, kChrome, false},
        {"instant task while instant-task mode is off", [&] { settings->instantTaskApps = {kChrome}; settings->enableInstantTask = false; }, kChrome, true},
        {"in the scene with Focus integration", [&] { manager.activeScene = scene; }, kChrome, false},
        {"in the scene without Focus integration", [&] { manager.activeScene = scene; settings->enableFocusIntegration = false; }, kChrome, true},
    };
    // Both pointers must change together: the rows edit the fixture's settings, while the offer is
    // judged by the manager's.
    const auto freshSettings = [&] {
        settings = std::make_shared<UserSettings>();
        manager.settings = settings;
    };
    for (const auto& c : cases) {
        freshSettings();
        // The scene lives in the manager and not in the settings, so fresh settings alone would
        // leave it in place for the next row.
        manager.activeScene.reset();
        c.setUp();
        EXPECT_EQ(offer(app(c.id), Kind::download), c.offered) << c.what;
        // The rows share one clock time and mostly the same application and kind, so a date left
        // by an offered row would throttle a later one and hide the reason under test.
        defaults->remove(QString::fromLatin1(UserDefaultsSmartSuggestionPromptStore::key));
    }

    // The kind question ignores the notification preference and the throttle.
    freshSettings();
    settings->notificationSettings.modify([](auto& n) { n.notifySmartSuggestions = false; });
    EXPECT_EQ(SmartSuggestionManager::missingSuggestionKind(app(kChrome), ProtectionReason::downloadInProgress, *settings), Kind::download);

    SmartSuggestionManager unconfigured(nullptr, notifier, prompts, removals, std::nullopt, [this] { return clock; });
    TaskResult<bool> result(unconfigured.maybeNotify(app(kChrome), Kind::download));
    // Without settings the answer comes at once, with no scheduler run in between.
    ASSERT_TRUE(result.isDone());
    EXPECT_FALSE(result.value());
    EXPECT_EQ(unconfigured.applySuggestionResult(kChrome, QStringLiteral("Chrome"), Kind::download), Result::rejected);
}

TEST_F(SmartSuggestionOfferTest, AcceptingMakesARuleWithTheKindsGuardsAndWithdrawsTheNotification)
{
    // Builds the same map that an offer puts into its notification.
    const auto apply = [&](const QString& id, const QString& name, const QString& kind) {
        return manager.applySuggestionResult(QVariantMap{{QStringLiteral("bundleId"), id},
                                                         {QStringLiteral("appName"), name},
                                                         {QStringLiteral("suggestionKind"), kind},
                                                         {QStringLiteral("target"), QStringLiteral("smartGuardSuggestion")}});
    };
    // The identifier is trimmed before use, so the rule is found under the plain VLC identifier,
    // while a name that is not blank is kept with its spaces.
    ASSERT_EQ(apply(QStringLiteral("  org.videolan.vlc\n"), QStringLiteral(" VLC "), QStringLiteral("videoPlayback")), Result::applied);
    auto rule = settings->config(kVlc);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->name, QStringLiteral(" VLC "));
    // The video kind turns on the audio guard as well; the audio kind further down leaves the
    // video guard off.
    EXPECT_TRUE(rule->enableVideoGuard && rule->enableAudioGuard);
    EXPECT_FALSE(rule->enableDownloadGuard || rule->enableUploadGuard);
    const QStringList withdrawn{QStringLiteral("smart_suggestion_org.videolan.vlc_videoPlayback")};
    // The identifier is withdrawn both as pending and as delivered, in that order, since the
    // notification may be in either state.
    EXPECT_EQ(removals->calls, (std::vector<std::pair<QString, QStringList>>{{QStringLiteral("pending"), withdrawn},
                                                                            {QStringLiteral("delivered"), withdrawn}}));

    ASSERT_EQ(apply(QStringLiteral("com.spotify.client"), QStringLiteral("Spotify"), QStringLiteral("audioPlayback")), Result::applied);
    rule = settings->config(QStringLiteral("com.spotify.client"));
    EXPECT_TRUE(rule->enableAudioGuard);
    EXPECT_FALSE(rule->enableVideoGuard);

    // A browser's upload guard has no default threshold: the rule keeps the one the scan asked with.
    ASSERT_EQ(apply(kChrome, QStringLiteral("Chrome"), QStringLiteral("upload")), Result::applied);
    rule = settings->config(kChrome);
    EXPECT_TRUE(rule->enableUploadGuard);
    EXPECT_EQ(rule->uploadThreshold, traffic::kDefaultThreshold);
    // The stored threshold must also be the one that the protection decision uses, or the rule
    // would judge traffic differently from the scan that led to the offer.
    EXPECT_EQ(ProtectionDecision::uploadThreshold(rule, kChrome), traffic::kDefaultThreshold);

    // A blank name takes the installed application's name.
    workspace.addDesktopEntry(QStringLiteral("org.telegram.desktop"), QStringLiteral("/usr/share/applications/org.telegram.desktop.desktop"),
                              QStringLiteral("Telegram"));
    ASSERT_EQ(apply(QStringLiteral("org.telegram.desktop"), QStringLiteral("  "), QStringLiteral("download")), Result::applied);
    EXPECT_EQ(settings->config(QStringLiteral("org.telegram.desktop"))->name, QStringLiteral("Telegram"));
    EXPECT_TRUE(settings->config(QStringLiteral("org.telegram.desktop"))->enableDownloadGuard);
}

TEST_F(SmartSuggestionOfferTest, AcceptingChangesNothingForAnIneligibleApplicationOrBadUserInfo)
{
    // Each of the three applications becomes ineligible in its own way, as can happen between
    // showing an offer and accepting it.
    settings->updateConfig(AppConfig(kChrome, QStringLiteral("Chrome")));
    settings->toggleWhitelist(kVlc);
    settings->toggleBlacklist(QStringLiteral("com.spotify.client"));
    // A copy, so it keeps the rules as they were for the comparison at the end.
    const auto rulesBefore = settings->appConfigs.get();
    struct Case {
        const char* what;
        QVariantMap userInfo;
    };
    // An invalid variant leaves its key out altogether, so the rows with {} test a missing entry
    // and not an empty one.
    const auto info = [](QVariant id, QVariant name, QVariant kind) {
        QVariantMap map;
        if (id.isValid())
            map[QStringLiteral("bundleId")] = id;
        if (name.isValid())
            map[QStringLiteral("appName")] = name;
        if (kind.isValid())
            map[QStringLiteral("suggestionKind")] = kind;
        return map;
    };
    const QString telegram = QStringLiteral("org.telegram.desktop");
    // The number 42 and the one-element list could both be converted to text by QVariant, so these
    // rows require a check of the stored type and not just a conversion. The Telegram rows use an
    // eligible application, which leaves the bad entry as the reason for the rejection.
    const std::vector<Case> cases{
        {"a rule meanwhile", info(kChrome, QStringLiteral("Chrome"), QStringLiteral("download"))},
        {"whitelisted meanwhile", info(kVlc, QStringLiteral("VLC"), QStringLiteral("audioPlayback"))},
        {"blacklisted meanwhile", info(QStringLiteral("com.spotify.client"), QStringLiteral("Spotify"), QStringLiteral("audioPlayback"))},
        {"blank identifier", info(QStringLiteral(" "), QStringLiteral("X"), QStringLiteral("download"))},
        {"no identifier", info({}, QStringLiteral("Telegram"), QStringLiteral("download"))},
        {"no name", info(telegram, {}, QStringLiteral("download"))},
        {"a name that is not text", info(telegram, 42, QStringLiteral("download"))},
        {"an unknown kind", info(telegram, QStringLiteral("Telegram"), QStringLiteral("camera"))},
        {"a kind that is not text", info(telegram, QStringLiteral("Telegram"), QStringList{QStringLiteral("download")})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.applySuggestionResult(c.userInfo), Result::rejected) << c.what;
    EXPECT_EQ(settings->appConfigs.get(), rulesBefore);
    // A rejected acceptance does not withdraw a notification either.
    EXPECT_TRUE(removals->calls.empty());
}

} // namespace
