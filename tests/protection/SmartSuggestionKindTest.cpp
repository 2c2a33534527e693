/*
 * Pins down the fixed strings that a suggestion kind turns into, and two questions the manager
 * answers without an instance: whether a scene covers an identifier, and whether an identifier is
 * supported. The tests on kinds run in the string bundle fixture because titles and bodies are
 * looked up in string tables. The tests on the manager are plain tables of identifiers with the
 * expected answer, walked by a loop.
 */
#include "vocabulary/SmartSuggestionKind.h"
#include "settings/AppNotifications.h"
#include "protection/SmartSuggestionManager.h"

#include "platform/StringTables.h"
#include "platform/Json.h"

#include "support/StringBundleFixture.h"

#include <gtest/gtest.h>

using namespace orvo;
using Kind = SmartSuggestionKind;

using SmartSuggestionKindTest = orvo::test::StringBundleFixture;

TEST_F(SmartSuggestionKindTest, RawValuesAndCoding)
{
    // Each kind must survive the trip to its raw value and to JSON and back, and its notification
    // category is the raw value behind a fixed prefix.
    for (const auto kind : allCases<Kind>()) {
        EXPECT_EQ(fromRawValue<Kind>(rawValue(kind)), kind);
        EXPECT_EQ(decodeJson<Kind>(encodeJson(kind)), kind);
        EXPECT_EQ(notificationCategoryIdentifier(kind), QStringLiteral("orvo.smartSuggestion.") + rawValue(kind));
    }
    // The loop would still pass if a raw value were renamed, since both directions would change
    // together; this literal holds the spelling itself.
    EXPECT_EQ(rawValue(Kind::audioPlayback), QStringLiteral("audioPlayback"));
    // Matching is case-sensitive: "download" is a raw value, "Download" is not.
    EXPECT_FALSE(fromRawValue<Kind>(QStringLiteral("Download")).has_value());
    // An unknown string throws instead of falling back to some kind.
    EXPECT_THROW(decodeJson<Kind>(Json("video")), DecodingError);
}

TEST_F(SmartSuggestionKindTest, TextsComeFromTheStringTablesWithTheNameAsText)
{
    EXPECT_EQ(actionTitle(Kind::download), QStringLiteral("Protect Downloads"));
    EXPECT_EQ(actionTitle(Kind::upload), QStringLiteral("Protect Uploads"));
    // Both playback kinds share one button text, so the text cannot be used to tell them apart.
    EXPECT_EQ(actionTitle(Kind::audioPlayback), QStringLiteral("Protect Playback"));
    EXPECT_EQ(actionTitle(Kind::videoPlayback), QStringLiteral("Protect Playback"));
    // The placeholder inside the name must come out unchanged, so the name may not be treated as a
    // format again after insertion.
    EXPECT_EQ(notificationTitle(Kind::videoPlayback, QStringLiteral("VLC %@")), QStringLiteral("VLC %@ is playing video"));
    EXPECT_EQ(notificationBody(Kind::upload, QStringLiteral("Drive")), QStringLiteral("Let Orvo keep Drive open while uploads are active?"));

    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(actionTitle(Kind::download), localizedString(QStringLiteral("Protect Downloads")));
    // The German wording is left open: the title must differ from the English one and still
    // contain the name.
    EXPECT_NE(notificationTitle(Kind::download, QStringLiteral("Firefox")), QStringLiteral("Firefox is downloading"));
    EXPECT_TRUE(notificationTitle(Kind::download, QStringLiteral("Firefox")).contains(QStringLiteral("Firefox")));
}

TEST(SmartSuggestionManagerTest, SceneCoversAnIdentifierOrItsBaseInEitherList)
{
    SceneConfig scene;
    scene.whitelistAdditions = {QStringLiteral("org.mozilla.firefox")};
    scene.blacklistAdditions = {QStringLiteral("com.spotify.client#profile:work")};
    // Cover runs from base to variant, not back: the listed "org.mozilla.firefox" covers its
    // "#profile:work" variant, but the listed Spotify variant does not cover plain
    // "com.spotify.client".
    const struct {
        const char* identifier;
        bool covered;
    } cases[] = {
        {"org.mozilla.firefox", true},
        {"org.mozilla.firefox#profile:work", true},
        {"com.spotify.client#profile:work", true},
        {"com.spotify.client", false},
        {"org.videolan.vlc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SmartSuggestionManager::isCoveredByScene(QString::fromUtf8(c.identifier), scene), c.covered) << c.identifier;
    // With no scene nothing is covered, not even an identifier that the scene above lists.
    EXPECT_FALSE(SmartSuggestionManager::isCoveredByScene(QStringLiteral("org.mozilla.firefox"), std::nullopt));
}

TEST(SmartSuggestionManagerTest, LinuxDesktopIdsOfTheSupportedApplicationsAreSupportedBesideTheStoredOnes)
{
    const struct {
        const char* identifier;
        bool supported;
    } cases[] = {
        // stored identifiers stay
        {"com.apple.Safari", true},
        {"com.colliderli.iina", true},
        {"org.videolan.vlc", true},
        {"com.folx.Folx3", true},
        // Debian packages' desktop file names
        {"mpv", true},
        {"vlc", true},
        {"firefox", true},
        {"firefox-esr", true},
        {"chromium", true},
        {"google-chrome", true},
        {"brave-browser", true},
        {"transmission-gtk", true},
        {"org.qbittorrent.qBittorrent", true},
        {"org.telegram.desktop", true},
        // Flatpak ids
        {"io.mpv.Mpv", true},
        {"org.videolan.VLC", true},
        {"org.mozilla.firefox", true},
        {"org.chromium.Chromium", true},
        {"com.spotify.Client", true},
        {"com.discordapp.Discord", true},
        {"com.slack.Slack", true},
        {"us.zoom.Zoom", true},
        // neither a player, a browser, a meeting, a sync nor a torrent application
        {"org.gnome.Nautilus", false},
        {"MPV", false},
        {"", false},
    };
    // Lookup is by exact string, so "mpv" is found while "MPV" and the empty identifier are not.
    // The identifier is streamed to name the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(SmartSuggestionManager::supportedBundleIdentifiers().count(QString::fromUtf8(c.identifier)) > 0, c.supported)
            << c.identifier;
}
