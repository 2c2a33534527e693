/*
 * Pins the strings that tell the two editions of the program apart. A channel selects a
 * DistributionIdentity, and a PrivilegedHelperBoundary is built from that identity, so the tests
 * follow the path from raw value to identity to helper names and systemd paths. The identifiers
 * are spelled out as literals, so renaming one fails here even when the code stays consistent with
 * itself.
 */
#include "Shared/DistributionIdentity.h"
#include "Shared/HelperInstallation.h"
#include "Shared/HelperProtocol.h"
#include "Shared/PrivilegedHelperBoundary.h"
#include "platform/BuildInfo.h"

#include <gtest/gtest.h>


using namespace orvo;

TEST(DistributionChannel, RawValuesAreExactAndCaseSensitive)
{
    EXPECT_EQ(rawValue(DistributionChannel::direct), "direct");
    EXPECT_EQ(rawValue(DistributionChannel::zevare), "zevare");
    EXPECT_EQ(distributionChannelFromRawValue("direct"), DistributionChannel::direct);
    EXPECT_EQ(distributionChannelFromRawValue("zevare"), DistributionChannel::zevare);
    // Near misses must give no channel: parsing neither folds case nor trims spaces, and the empty
    // string does not fall back to direct. SCOPED_TRACE adds the current input to a failure
    // message, which would otherwise not say which spelling was accepted.
    for (const char* other : {"Direct", "DIRECT", "Zevare", "", " direct", "direct ", "store"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(distributionChannelFromRawValue(other), std::nullopt);
    }
}

TEST(DistributionIdentity, TheTwoEditionsAreExactlyTheseIdentifiers)
{
    const auto direct = DistributionIdentity::forChannel(DistributionChannel::direct);
    // The values are positional, so they must stay in the order the identity takes them. The extra
    // parentheses keep the preprocessor from splitting the braced list at its commas into separate
    // macro arguments.
    EXPECT_EQ(direct, (DistributionIdentity{DistributionChannel::direct, "com.brumix.Orvo", "com.brumix.Orvo.helper",
                                            "group.com.brumix.Orvo", "com.brumix.Orvo.focus-configuration", "com.brumix.Orvo",
                                            "orvo"}));
    const auto store = DistributionIdentity::forChannel(DistributionChannel::zevare);
    // Every identifier except the last value differs from the direct edition by the -zevare part,
    // which sits before any suffix: com.brumix.Orvo-zevare.helper, not
    // com.brumix.Orvo.helper-zevare. The URL scheme is orvo in both.
    EXPECT_EQ(store, (DistributionIdentity{DistributionChannel::zevare, "com.brumix.Orvo-zevare", "com.brumix.Orvo-zevare.helper",
                                           "group.com.brumix.Orvo-zevare", "com.brumix.Orvo-zevare.focus-configuration",
                                           "com.brumix.Orvo-zevare", "orvo"}));
    EXPECT_NE(direct, store);
    EXPECT_EQ(std::string(DistributionIdentity::familyDirectoryName), "Orvo");
}

TEST(DistributionIdentity, DerivedNames)
{
    const auto direct = DistributionIdentity::forChannel(DistributionChannel::direct);
    // The service name, the launchd label and the embedded file name all resolve to the one helper
    // identifier, so they can only change together.
    EXPECT_EQ(direct.helperMachServiceName(), "com.brumix.Orvo.helper");
    EXPECT_EQ(direct.helperLaunchdLabel(), "com.brumix.Orvo.helper");
    EXPECT_EQ(direct.embeddedHelperFileName(), "com.brumix.Orvo.helper");
    EXPECT_EQ(direct.focusSuiteName(), "group.com.brumix.Orvo");
    EXPECT_EQ(direct.familyOwnershipKey(), "com.brumix.Orvo");
    EXPECT_EQ(direct.diagnosticSubsystem(), "com.brumix.Orvo");
    EXPECT_EQ(direct.diagnosticChannelName(), "direct");
    EXPECT_EQ(direct.focusChangedNotificationName(), "com.brumix.Orvo.FocusChanged");

    const auto store = DistributionIdentity::forChannel(DistributionChannel::zevare);
    // The notification name is built on the edition's own identifier, so a focus change posted by
    // one edition does not carry the name the other one uses.
    EXPECT_EQ(store.focusChangedNotificationName(), "com.brumix.Orvo-zevare.FocusChanged");
    EXPECT_EQ(store.focusSuiteName(), "group.com.brumix.Orvo-zevare");
    EXPECT_EQ(store.diagnosticChannelName(), "zevare");
}

TEST(DistributionIdentity, InferMatchesWholeApplicationIdentifiersOnly)
{
    // An absent identifier means the direct edition, while an empty string, tested below, means no
    // edition at all. The returned optional equals a plain identity only when it holds one, so an
    // empty result fails here too.
    EXPECT_EQ(DistributionIdentity::infer(std::nullopt), DistributionIdentity::forChannel(DistributionChannel::direct));
    EXPECT_EQ(DistributionIdentity::infer(std::string("com.brumix.Orvo")), DistributionIdentity::forChannel(DistributionChannel::direct));

    const auto store = DistributionIdentity::infer(std::string("com.brumix.Orvo-zevare"));
    // Stops the test when nothing was inferred, because the lines below dereference the optional.
    ASSERT_TRUE(store);
    EXPECT_EQ(store->channel, DistributionChannel::zevare);
    EXPECT_EQ(store->urlScheme, "orvo");
    EXPECT_EQ(store->diagnosticChannelName(), "zevare");

    // Matching is on the whole identifier: helper and group names that contain an application
    // identifier, a shorter prefix, a trailing space and other letter case are all refused.
    for (const char* other : {"com.brumix.Orvo.helper", "com.brumix.orvo", "", "com.brumix.Orvo ", "com.brumix.Orvo-zevare.helper",
                              "group.com.brumix.Orvo", "com.brumix", "com.brumix.Orvo-ZEVARE"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(DistributionIdentity::infer(std::string(other)), std::nullopt);
    }
}

TEST(PrivilegedHelperBoundary, DirectEditionNamesAndSystemdPaths)
{
    const PrivilegedHelperBoundary boundary(DistributionIdentity::forChannel(DistributionChannel::direct));
    EXPECT_EQ(boundary.machServiceName, "com.brumix.Orvo.helper");
    EXPECT_EQ(boundary.launchdLabel, "com.brumix.Orvo.helper");
    EXPECT_EQ(boundary.executableName, "com.brumix.Orvo.helper");
    EXPECT_EQ(boundary.errorDomain, "com.brumix.Orvo.helper");
    EXPECT_EQ(boundary.loggerSubsystem, "com.brumix.Orvo");
    // The folders carry no trailing slash; the helper is a systemd service on this platform, its
    // units in the prefix's systemd folder and its executable in the prefix's libexec folder.
    EXPECT_EQ(std::string(PrivilegedHelperBoundary::launchDaemonDirectoryPath), ORVO_TEST_UNITDIR);
    // The folder is formed by literal concatenation, so the build has to define
    // ORVO_TEST_LIBEXECDIR as a quoted string. The orvo subfolder is the same for both editions;
    // only the file name inside it differs.
    EXPECT_EQ(std::string(PrivilegedHelperBoundary::privilegedHelperDirectoryPath), ORVO_TEST_LIBEXECDIR "/orvo");
    EXPECT_EQ(boundary.launchDaemonPlistPath(), ORVO_TEST_UNITDIR "/com.brumix.Orvo.helper.service");
    EXPECT_EQ(boundary.privilegedHelperPath(), ORVO_TEST_LIBEXECDIR "/orvo/com.brumix.Orvo.helper");
    EXPECT_EQ(boundary.launchdLabel, helperinstallation::kLabel) << "the units and the installer use the same label";
}

TEST(HelperInstallation, TheHelperCarriesTheProjectVersionThatTheApplicationAsksFor)
{
    // Compares the characters of two C strings; EXPECT_EQ on plain char pointers would compare
    // addresses.
    EXPECT_STREQ(helperprotocol::kHelperVersion, ORVO_VERSION);
    EXPECT_EQ(BuildInfo::main().stringValue(QStringLiteral("OrvoHelperVersion")), QStringLiteral(ORVO_VERSION));
}

TEST(PrivilegedHelperBoundary, StoreEditionUsesItsOwnHelperIdentifierEverywhere)
{
    const PrivilegedHelperBoundary boundary(DistributionIdentity::forChannel(DistributionChannel::zevare));
    EXPECT_EQ(boundary.launchDaemonPlistPath(), ORVO_TEST_UNITDIR "/com.brumix.Orvo-zevare.helper.service");
    EXPECT_EQ(boundary.privilegedHelperPath(), ORVO_TEST_LIBEXECDIR "/orvo/com.brumix.Orvo-zevare.helper");
    EXPECT_EQ(boundary.loggerSubsystem, "com.brumix.Orvo-zevare");
    EXPECT_EQ(boundary.machServiceName, "com.brumix.Orvo-zevare.helper");
    EXPECT_EQ(boundary.errorDomain, "com.brumix.Orvo-zevare.helper");
    // Equality covers both directions: different channels give unequal boundaries, and two
    // boundaries built separately from the same channel are equal.
    EXPECT_NE(boundary, PrivilegedHelperBoundary(DistributionIdentity::forChannel(DistributionChannel::direct)));
    EXPECT_EQ(boundary, PrivilegedHelperBoundary(DistributionIdentity::forChannel(DistributionChannel::zevare)));
}
