/*
 * Pins down which single badge an application shows when several things protect or target it at
 * once, and how the list flags behind that choice are worked out. The resolver takes protection
 * reasons, an optional lease status and the flags, and returns one badge or none. A lease that is
 * active or in grace decides first, then the reasons, then the flags. The flags come from the
 * settings, the active scene and the application itself, and the second test checks how
 * identifiers are matched there.
 */
#include "autoquit/AppProtectionBadgeResolver.h"

#include "settings/UserSettings.h"
#include "support/FakeWorkspace.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

using Resolver = AppProtectionBadgeResolver;
using Badge = Resolver::BadgeState;
using Color = Resolver::Color;
using Emphasis = Resolver::Emphasis;
using Flags = Resolver::ListFlags;
using Lease = AIAppLeaseManager::LeaseStatus;
using R = ProtectionReason;

// Badges for reasons and flags have normal emphasis and neither of the two optional texts; only
// the lease badges below carry those.
Badge plain(const char* icon, Color::Name color) { return Badge{QString::fromLatin1(icon), Color{color}, Emphasis::normal, std::nullopt, std::nullopt}; }

TEST(AppProtectionBadgeResolverTest, TheFirstMatchingRowOfTheFixedPrecedenceWins)
{
    const Badge aiActive{QStringLiteral("sparkles"), Color{Color::Name::mint}, Emphasis::strong, QStringLiteral("AI Protection Active Status"),
                         QStringLiteral("AI Protection Active Badge Help")};
    const Badge aiGrace{QStringLiteral("sparkles"), Color{Color::Name::mint, 0.55}, Emphasis::subtle, QStringLiteral("AI Protection Grace Status"),
                        QStringLiteral("AI Protection Grace Badge Help")};
    const Badge mic = plain("mic.fill", Color::Name::red);
    const Badge sceneKept = plain("checkmark.shield.fill", Color::Name::blue);
    // An empty lease means the application has none, which is a different input from an expired
    // one, though both let the reasons decide.
    struct Case {
        const char* what;
        ProtectionReasonSet reasons;
        std::optional<Lease> lease;
        Flags flags;
        std::optional<Badge> badge;
    };
    // Many rows set two competing inputs, so changing the order in the resolver breaks a row. With
    // AI use, performance and an unsaved document plus the blacklist flag, no reason yields a
    // badge, so the flag gives the red octagon. Scene and ordinary lists share their badges, so
    // the picture alone does not tell which of them matched. The designated flags must follow the
    // order in which ListFlags declares them.
    const std::vector<Case> cases{
        {"an active lease beats the microphone", {R::microphoneInUse}, Lease::active, {}, aiActive},
        {"an expired lease goes on to the reasons", {R::microphoneInUse}, Lease::expired, {}, mic},
        {"grace", {}, Lease::grace, {.isBlacklisted = true}, aiGrace},
        {"camera", {R::cameraInUse, R::videoPlaying}, std::nullopt, {}, plain("camera.fill", Color::Name::purple)},
        {"video beats audio", {R::audioPlaying, R::videoPlaying}, std::nullopt, {}, plain("play.tv.fill", Color::Name::blue)},
        {"audio", {R::audioPlaying, R::uploadInProgress}, std::nullopt, {}, plain("speaker.wave.2.fill", Color::Name::pink)},
        {"download beats upload", {R::uploadInProgress, R::downloadInProgress}, std::nullopt, {}, plain("arrow.down.circle.fill", Color::Name::green)},
        {"upload", {R::uploadInProgress}, std::nullopt, {.isWhitelisted = true}, plain("arrow.up.circle.fill", Color::Name::orange)},
        {"a terminal's job", {R::terminalJob}, std::nullopt, {.isBlacklisted = true}, plain("terminal.fill", Color::Name::blue)},
        {"AI use alone has no badge of its own", {R::aiInUse}, std::nullopt, {}, std::nullopt},
        {"reasons without a badge go on to the flags", {R::aiInUse, R::performanceInProgress, R::unsavedDocument}, std::nullopt,
         {.isBlacklisted = true}, plain("xmark.octagon.fill", Color::Name::red)},
        {"scene keep-running before scene quit", {}, std::nullopt, {.isSceneWhitelisted = true, .isSceneBlacklisted = true}, sceneKept},
        {"instant task before the whitelist", {}, std::nullopt, {.isInstantTask = true, .isWhitelisted = true}, plain("bolt.fill", Color::Name::yellow)},
        {"scene quit before the whitelist", {}, std::nullopt, {.isSceneBlacklisted = true, .isWhitelisted = true}, plain("xmark.octagon.fill", Color::Name::red)},
        {"whitelisted or pinned", {}, std::nullopt, {.isWhitelisted = true, .isBlacklisted = true}, sceneKept},
        {"nothing", {}, std::nullopt, {}, std::nullopt},
    };
    // Compares whole badges, so a wrong emphasis or text fails as well as a wrong icon. The loop
    // goes on after a failure, and the row's description tells which case it was.
    for (const auto& c : cases)
        EXPECT_EQ(Resolver().resolve(c.reasons, c.lease, c.flags), c.badge) << c.what;
}

TEST(AppProtectionBadgeResolverTest, ListFlagsTakeTheIdentifierAsGivenAndOnlyTheRuleFallsBackToTheBase)
{
    test::FakeWorkspace workspace;
    UserSettings settings;
    const QString chrome = QStringLiteral("com.google.Chrome");
    // The identifier under test is the base plus "#work". Every list below holds the base except
    // the scene's blacklist, which holds the variant itself.
    const QString variant = chrome + QStringLiteral("#work");
    settings.whitelist = {chrome};
    settings.blacklist = {chrome};
    settings.instantTaskApps = {chrome};
    SceneConfig scene;
    scene.whitelistAdditions = {chrome};
    scene.blacklistAdditions = {variant};

    AppInfo app(3, variant, QStringLiteral("Chrome Work"));
    // No list lookup strips the suffix, so the four lists holding the base do not match and only
    // the scene's blacklist does.
    Flags flags = Resolver::listFlags(app, variant, settings, scene);
    EXPECT_FALSE(flags.isSceneWhitelisted || flags.isInstantTask || flags.isWhitelisted || flags.isBlacklisted);
    EXPECT_TRUE(flags.isSceneBlacklisted);

    // The rule is stored under the base identifier only. Since the instant task list did not match
    // the variant before, the flag turning on now must come from this rule.
    AppConfig rule(chrome, QStringLiteral("Chrome"));
    rule.isInstant = true;
    settings.updateConfig(rule);
    app.isPinned = true;
    // Neither whitelist nor blacklist has changed, so isWhitelisted now comes from the pin alone.
    // Passing no scene also drops the scene blacklist match seen above.
    flags = Resolver::listFlags(app, variant, settings, std::nullopt);
    EXPECT_TRUE(flags.isInstantTask) << "the rule is found through the base identifier";
    EXPECT_TRUE(flags.isWhitelisted) << "pinned";
    EXPECT_FALSE(flags.isSceneBlacklisted) << "no scene";
}

} // namespace
