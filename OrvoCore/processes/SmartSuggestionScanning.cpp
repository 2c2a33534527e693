/*
 * Answers two separate questions about an application identifier: whether it belongs to a fixed
 * list, and whether the active scene already names it. The two functions share no state and do not
 * call each other, so combining the answers is left to the caller. Both compare whole strings,
 * never prefixes.
 */
#include "processes/SmartSuggestionScanning.h"

#include <algorithm>

namespace orvo::smartSuggestions {

// The entries are matched exactly and nothing here reduces an identifier to its base form, so the
// caller must do that before looking it up.
const std::set<QString>& supportedBundleIdentifiers()
{
    // Built at the first call and constant from then on; the language makes simultaneous first
    // callers wait for that one build. The set keeps one copy of a repeated entry, such as
    // com.google.Chrome, which stands in both the macOS and the Linux part. Entries that differ
    // only in case stay apart: com.spotify.client does not match com.spotify.Client, so both are
    // listed.
    static const std::set<QString> identifiers{
        QStringLiteral("com.apple.Safari"),
        QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.google.Chrome.canary"),
        QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("company.thebrowser.Browser"),
        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.operasoftware.Opera"),
        QStringLiteral("us.zoom.xos"),
        QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.microsoft.teams"),
        QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("com.hnc.Discord"),
        QStringLiteral("com.electron.lark"),
        QStringLiteral("com.tencent.xinWeChat"),
        QStringLiteral("org.telegram.desktop"),
        QStringLiteral("com.spotify.client"),
        QStringLiteral("com.apple.Music"),
        QStringLiteral("com.colliderli.iina"),
        QStringLiteral("org.videolan.vlc"),
        QStringLiteral("com.google.Chrome.helper"),
        QStringLiteral("com.getdropbox.dropbox"),
        QStringLiteral("com.microsoft.OneDrive-mac"),
        QStringLiteral("com.google.drivefs"),
        QStringLiteral("com.bittorrent.uTorrent"),
        QStringLiteral("org.qbittorrent.qBittorrent"),
        QStringLiteral("com.folx.Folx3"),
        // The same roles on Linux: the desktop ids of Debian's packages and of Flathub.
        QStringLiteral("firefox"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("chromium"),
        QStringLiteral("chromium-browser"),
        QStringLiteral("org.chromium.Chromium"),
        QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"),
        QStringLiteral("com.google.Chrome"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("com.microsoft.Edge"),
        QStringLiteral("brave-browser"),
        QStringLiteral("opera"),
        QStringLiteral("com.opera.Opera"),
        QStringLiteral("vivaldi-stable"),
        QStringLiteral("com.vivaldi.Vivaldi"),
        QStringLiteral("org.gnome.Epiphany"),
        QStringLiteral("Zoom"),
        QStringLiteral("us.zoom.Zoom"),
        QStringLiteral("teams-for-linux"),
        QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"),
        QStringLiteral("slack"),
        QStringLiteral("com.slack.Slack"),
        QStringLiteral("discord"),
        QStringLiteral("com.discordapp.Discord"),
        QStringLiteral("com.tencent.WeChat"),
        QStringLiteral("spotify"),
        QStringLiteral("com.spotify.Client"),
        QStringLiteral("org.gnome.Rhythmbox3"),
        QStringLiteral("org.gnome.Music"),
        QStringLiteral("org.kde.elisa"),
        QStringLiteral("mpv"),
        QStringLiteral("io.mpv.Mpv"),
        QStringLiteral("vlc"),
        QStringLiteral("org.videolan.VLC"),
        QStringLiteral("org.gnome.Totem"),
        QStringLiteral("io.github.celluloid_player.Celluloid"),
        QStringLiteral("dropbox"),
        QStringLiteral("com.dropbox.Client"),
        QStringLiteral("com.nextcloud.desktopclient.nextcloud"),
        QStringLiteral("transmission-gtk"),
        QStringLiteral("transmission-qt"),
        QStringLiteral("com.transmissionbt.Transmission"),
        QStringLiteral("deluge"),
        QStringLiteral("org.deluge_torrent.deluge"),
        QStringLiteral("org.kde.ktorrent"),
    };
    return identifiers;
}

bool isCoveredByScene(const QString& bundleIdentifier, const std::optional<SceneConfig>& activeScene)
{
    if (!activeScene)
        return false;
    // Both forms are tried, so an addition made for the base also covers identifiers that reduce
    // to it, while one made for the full identifier still matches.
    const QString base = AppInfo::baseBundleIdentifier(bundleIdentifier);
    const auto contains = [](const std::vector<QString>& list, const QString& key) {
        return std::find(list.begin(), list.end(), key) != list.end();
    };
    // Either list is enough, and the result does not tell which one matched. The additions are
    // compared as they stand: only the identifier asked about is reduced, so an addition naming a
    // longer identifier does not cover others with the same base.
    return contains(activeScene->whitelistAdditions, bundleIdentifier) || contains(activeScene->whitelistAdditions, base)
        || contains(activeScene->blacklistAdditions, bundleIdentifier) || contains(activeScene->blacklistAdditions, base);
}

} // namespace orvo::smartSuggestions
