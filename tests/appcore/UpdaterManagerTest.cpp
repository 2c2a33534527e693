/*
 * Checks how the update manager picks a channel, reads its feed and tells the user, with the
 * network, the notifications and the clock replaced by fakes. A test scripts the feed's answer,
 * builds a manager through the fixture, and moves the scheduler so that the pending check runs.
 * The outcome is then read from the manager's state, the recorded requests and the recorded
 * notifications. Scheduled checks begin only after start(), while checkForUpdates() stands for a
 * check the user asked for. The two differ in what they report: a user's check gets an answer
 * whatever the result, a scheduled one speaks up only for a new version.
 */
#include "appcore/UpdaterManager.h"

#include "platform/StringTables.h"
#include "platform/UserDefaults.h"
#include "support/FakeHttpsFetcher.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

const QString kStableFeed = QStringLiteral("https://updates.example.org/stable.json");
const QString kBetaFeed = QStringLiteral("https://updates.example.org/beta.json");

class UpdaterManagerTest : public ::testing::Test {
protected:
    // The English table is empty, so the English texts expected below cannot come from it. The
    // tables are set through static calls, which is why TearDown resets them for the next test.
    void SetUp() override { StringTables::setTablesForTesting({{QStringLiteral("en"), {}}}); }
    void TearDown() override { StringTables::resetForTesting(); }

    // Without a default channel the key is left out altogether rather than stored empty, so tests
    // can tell a bundle that names no channel from one that names an unusable one.
    BuildInfo bundle(const char* version = "1.2.0", std::optional<QString> defaultChannel = std::nullopt) const
    {
        QVariantMap values{{QString::fromLatin1(BuildInfo::kShortVersionKey), QString::fromLatin1(version)},
                           {QString::fromLatin1(BuildInfo::kStableFeedURLKey), kStableFeed},
                           {QString::fromLatin1(BuildInfo::kBetaFeedURLKey), kBetaFeed}};
        if (defaultChannel)
            values.insert(QString::fromLatin1(BuildInfo::kDefaultUpdateChannelKey), *defaultChannel);
        return BuildInfo(values);
    }
    // Managers made in one test share the same defaults, so a channel stored earlier is seen by
    // the next one. The manager gets plain pointers to the fixture's fakes and its hook captures
    // the fixture, so it must not outlive the test body.
    std::unique_ptr<UpdaterManager> make(BuildInfo info)
    {
        auto manager = std::make_unique<UpdaterManager>(defaults, std::move(info), &fetcher, &notifications);
        manager->onCheckStarting = [this](bool userInitiated) { rulesRefreshes.push_back(userInitiated); };
        return manager;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    ManualScheduler scheduler;
    LogCapture logs;
    FakeHttpsFetcher fetcher;
    FakeUserNotificationCenter notifications;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::vector<bool> rulesRefreshes; // forced (the user asked) or held to the daily limit
};

TEST_F(UpdaterManagerTest, TheStoredChoiceWinsElseTheBundleDecides)
{
    defaults->setString(QString::fromLatin1(UpdaterManager::kChannelKey), QStringLiteral("beta"));
    EXPECT_EQ(make(bundle("1.0", QStringLiteral("stable")))->updateChannel.get(), UpdaterManager::UpdateChannel::beta);
    // An unknown stored value counts as no choice. It stays stored for the remaining three cases,
    // so the bundle decides each of them: "beta" is taken, "Beta" fails to match because of its
    // capital, and a missing default gives stable.
    defaults->setString(QString::fromLatin1(UpdaterManager::kChannelKey), QStringLiteral("nightly"));
    EXPECT_EQ(make(bundle("1.0", QStringLiteral("beta")))->updateChannel.get(), UpdaterManager::UpdateChannel::beta);
    EXPECT_EQ(make(bundle("1.0", QStringLiteral("Beta")))->updateChannel.get(), UpdaterManager::UpdateChannel::stable);
    EXPECT_EQ(make(bundle("1.0"))->updateChannel.get(), UpdaterManager::UpdateChannel::stable);
}

TEST_F(UpdaterManagerTest, ChangingTheChannelStoresItOnceAndPicksItsFeed)
{
    auto manager = make(bundle());
    EXPECT_TRUE(manager->allowedChannels().empty());
    EXPECT_EQ(manager->feedURLString(), kStableFeed);
    // Stable is already in force, so choosing it again must write nothing; a stored value would
    // from then on override the bundle's default.
    manager->setUpdateChannel(UpdaterManager::UpdateChannel::stable);
    EXPECT_FALSE(defaults->contains(QString::fromLatin1(UpdaterManager::kChannelKey)));
    manager->setUpdateChannel(UpdaterManager::UpdateChannel::beta);
    EXPECT_EQ(defaults->string(QString::fromLatin1(UpdaterManager::kChannelKey)), QStringLiteral("beta"));
    EXPECT_EQ(manager->allowedChannels(), std::set<QString>{QStringLiteral("beta")});
    EXPECT_EQ(manager->feedURLString(), kBetaFeed);
}

TEST_F(UpdaterManagerTest, ANewerVersionIsToldOnceAndNothingIsDownloaded)
{
    // Compared as text, "1.10.0" would sort before "1.9.3"; by number, 10 beats 9 and the update
    // is found.
    fetcher.respondWithData(kStableFeed, R"({"version": "1.10.0", "url": "https://example.org/orvo.deb"})");
    auto manager = make(bundle("1.9.3"));
    manager->start();
    // Stops one step short of the first check to show that start() fetches nothing early; the next
    // single step reaches the delay exactly.
    scheduler.advance(UpdaterManager::kFirstCheckDelay - 1);
    EXPECT_TRUE(fetcher.requests().empty());
    scheduler.advance(1);
    EXPECT_TRUE(manager->hasAvailableUpdate());
    EXPECT_EQ(manager->availableVersion.get(), QStringLiteral("1.10.0"));
    ASSERT_EQ(notifications.added.size(), 1u);
    EXPECT_EQ(notifications.added[0].title, QStringLiteral("Update Available"));
    EXPECT_TRUE(notifications.added[0].body.contains(QStringLiteral("1.10.0")));
    EXPECT_TRUE(rulesRefreshes.empty()) << "the rules keep a schedule of their own";

    // The daily check finds the same version: no second notification.
    scheduler.advance(UpdaterManager::kCheckInterval + 60);
    // One request from the first check and one from the daily check. The second finds 1.10.0
    // again, which has already been announced, so the notification count stays at 1.
    EXPECT_EQ(fetcher.requests().size(), 2u);
    EXPECT_EQ(notifications.added.size(), 1u);
    // Only the feed was ever fetched.
    for (const auto& request : fetcher.requests())
        EXPECT_EQ(request.url, QUrl(kStableFeed));
}

TEST_F(UpdaterManagerTest, AUserCheckIsAnsweredEvenWhenUpToDate)
{
    fetcher.respondWithData(kStableFeed, R"({"version": "1.2.0"})");
    auto manager = make(bundle("1.2.0"));
    // start() is not called, so the request, the notification and the forced rules refresh can
    // only come from this call.
    manager->checkForUpdates();
    scheduler.runPending();
    EXPECT_FALSE(manager->hasAvailableUpdate());
    ASSERT_EQ(notifications.added.size(), 1u);
    EXPECT_EQ(notifications.added[0].title, QStringLiteral("Orvo Is Up to Date"));
    EXPECT_TRUE(manager->canCheckForUpdates());
    EXPECT_EQ(rulesRefreshes, std::vector<bool>{true}) << "a check the user asks for skips the daily limit";
}

TEST_F(UpdaterManagerTest, BadFeedsChangeNothingButTheUserIsToldTheCheckFailed)
{
    auto manager = make(bundle("1.2.0"));
    // Each body breaks a different rule: it must be JSON, the version must be a string, it must
    // hold nothing but a version, the top level must be an object, and a component must not be too
    // large, here 23 digits, beyond 64 bits.
    for (const QByteArray& body : {QByteArray("not json"), QByteArray(R"({"version": 3})"), QByteArray(R"({"version": "9.0; rm -rf"})"),
                                   QByteArray(R"(["9.0"])"), QByteArray(R"({"version": "99999999999999999999999.0"})")}) {
        fetcher.respondWithData(kStableFeed, body);
        manager->checkForUpdates();
        // Finishes this check before the next round replaces the feed's answer, so every body is
        // read once.
        scheduler.runPending();
    }
    fetcher.respondWithStatus(kStableFeed, 404);
    manager->checkForUpdates();
    scheduler.runPending();
    EXPECT_FALSE(manager->hasAvailableUpdate());
    // Five bad bodies and one 404 make six failed checks, each reported separately with the same
    // text.
    ASSERT_EQ(notifications.added.size(), 6u);
    for (const auto& told : notifications.added) {
        EXPECT_EQ(told.title, QStringLiteral("Cannot Check for Updates"));
        EXPECT_EQ(told.body, QStringLiteral("The update feed could not be read."));
    }
    EXPECT_TRUE(manager->canCheckForUpdates());

    // The daily checks say nothing of it.
    notifications.added.clear();
    // The feed still answers 404, so the scheduled check fails too. The list was emptied first, so
    // anything in it now would have come from that check.
    manager->start();
    scheduler.advance(UpdaterManager::kFirstCheckDelay + 1);
    EXPECT_TRUE(notifications.added.empty());
}

TEST_F(UpdaterManagerTest, AUserCheckWithoutAFeedSaysSo)
{
    // Only the version is given, so there is no feed address for either channel. The user still
    // gets an answer, and the hook for the rules runs even though no fetch follows.
    auto manager = make(BuildInfo(QVariantMap{{QString::fromLatin1(BuildInfo::kShortVersionKey), QStringLiteral("1.2.0")}}));
    manager->checkForUpdates();
    scheduler.runPending();
    ASSERT_EQ(notifications.added.size(), 1u);
    EXPECT_EQ(notifications.added[0].body, QStringLiteral("No update feed is configured for this copy of Orvo."));
    EXPECT_TRUE(fetcher.requests().empty()) << "nothing was fetched";
    EXPECT_EQ(rulesRefreshes, std::vector<bool>{true}) << "the rules still refresh when the user asks";
}

TEST_F(UpdaterManagerTest, VersionsCompareByNumberNotByText)
{
    // Only the sign of the result matters. A missing component counts as zero, so 1.2 equals
    // 1.2.0, and a pre-release ranks below its own release but above lower versions: 1.9.9, then
    // 2.0-beta1, then 2.0.
    EXPECT_GT(UpdaterManager::compareVersions(QStringLiteral("1.10"), QStringLiteral("1.9")), 0);
    EXPECT_EQ(UpdaterManager::compareVersions(QStringLiteral("1.2"), QStringLiteral("1.2.0")), 0);
    EXPECT_LT(UpdaterManager::compareVersions(QStringLiteral("2.0-beta1"), QStringLiteral("2.0")), 0);
    EXPECT_GT(UpdaterManager::compareVersions(QStringLiteral("2.0-beta1"), QStringLiteral("1.9.9")), 0);
}

TEST_F(UpdaterManagerTest, TheStoreEditionOffersNoChecks)
{
    // Built by the factory instead of make(), since the distribution channel decides which
    // provider is returned. checkForUpdates() is called although canCheckForUpdates() has just
    // said no.
    const auto provider = UpdaterProviderFactory::make(DistributionChannel::zevare);
    EXPECT_FALSE(provider->canCheckForUpdates());
    EXPECT_FALSE(provider->hasAvailableUpdate());
    provider->checkForUpdates();
    scheduler.runPending();
    EXPECT_TRUE(fetcher.requests().empty());
}

} // namespace
} // namespace orvo::test
