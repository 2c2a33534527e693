/*
 * Checks how BuildInfo turns a map of bundle values into version, channel and feed addresses, and
 * what it answers when keys are missing or hold another type. The first two tests build their own
 * BuildInfo from a map. The last one replaces the shared instance behind main() and must put it
 * back, or later tests in the process would see the fake version.
 */
#include "platform/BuildInfo.h"

#include <gtest/gtest.h>

using namespace orvo;

TEST(BuildInfo, VersionAndChannelValuesFallBackInOrder)
{
    struct Case {
        const char* name;
        QVariantMap values;
        QString channel;
        QString current;
        QString display;
    };
    // The display version adds the channel only for the exact text beta: 2.3.1 becomes 2.3.1-beta,
    // while Beta is returned as the channel but adds nothing. In the last case the number 3 is
    // skipped, so the build version 9 is used, and the non-string channel gives stable.
    const std::vector<Case> cases{
        {"nothing", {}, "stable", "Unknown", "Unknown"},
        {"short version only", {{"CFBundleShortVersionString", "2.3.1"}}, "stable", "2.3.1", "2.3.1"},
        {"beta channel", {{"CFBundleShortVersionString", "2.3.1"}, {"OrvoDefaultUpdateChannel", "beta"}}, "beta", "2.3.1", "2.3.1-beta"},
        {"other channel, unchecked", {{"CFBundleShortVersionString", "2.3.1"}, {"OrvoDefaultUpdateChannel", "Beta"}}, "Beta", "2.3.1", "2.3.1"},
        {"build version when the short one is missing", {{"CFBundleVersion", "412"}, {"OrvoDefaultUpdateChannel", "beta"}}, "beta", "412", "412-beta"},
        {"short version wins", {{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "412"}}, "stable", "2.0", "2.0"},
        {"values that are not strings count as missing", {{"CFBundleShortVersionString", 3}, {"CFBundleVersion", "9"}, {"OrvoDefaultUpdateChannel", true}}, "stable", "9", "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BuildInfo info(c.values);
        EXPECT_EQ(info.orvoDefaultUpdateChannel(), c.channel);
        EXPECT_EQ(info.orvoCurrentVersion(), c.current);
        EXPECT_EQ(info.orvoDisplayVersion(), c.display);
    }
}

TEST(BuildInfo, FeedAddressesFallBackToTheUpdaterKey)
{
    EXPECT_EQ(BuildInfo().orvoStableFeedURLString(), std::nullopt);
    EXPECT_EQ(BuildInfo().orvoBetaFeedURLString(), std::nullopt);
    // The updater key stands in for the stable address only; the beta address, here a number and
    // so ignored, stays empty.
    const BuildInfo updaterOnly({{"SUFeedURL", "https://example.org/feed.xml"}, {"OrvoBetaFeedURL", 7}});
    EXPECT_EQ(updaterOnly.orvoStableFeedURLString(), QString("https://example.org/feed.xml"));
    EXPECT_EQ(updaterOnly.orvoBetaFeedURLString(), std::nullopt);
    const BuildInfo both({{"SUFeedURL", "https://example.org/feed.xml"}, {"OrvoStableFeedURL", "https://example.org/stable.xml"},
                           {"OrvoBetaFeedURL", "https://example.org/beta.xml"}});
    EXPECT_EQ(both.orvoStableFeedURLString(), QString("https://example.org/stable.xml"));
    EXPECT_EQ(both.orvoBetaFeedURLString(), QString("https://example.org/beta.xml"));
}

TEST(BuildInfo, TheApplicationCarriesItsBuildVersion)
{
    EXPECT_EQ(BuildInfo::main().orvoCurrentVersion(), QStringLiteral(ORVO_VERSION));
    BuildInfo::setMainForTesting(BuildInfo({{"CFBundleShortVersionString", "9.9"}, {"OrvoDefaultUpdateChannel", "beta"}}));
    EXPECT_EQ(BuildInfo::main().orvoDisplayVersion(), "9.9-beta");
    // An empty optional brings the real build values back.
    BuildInfo::setMainForTesting(std::nullopt);
    EXPECT_EQ(BuildInfo::main().orvoCurrentVersion(), QStringLiteral(ORVO_VERSION));
}
