/*
 * Holds the text rules that tell private browser windows and kept folders apart from the rest. A
 * private window is found by looking up the application's base identifier in a table and testing
 * the title against that browser's marks. Folder paths, whether taken from a title, a reported
 * location or the user's list, lose a trailing slash, so that isKeptFolder can compare them as
 * plain text.
 */
#include "windows/WindowRuleMarkers.h"

#include "settings/AppConfig.h"

#include <QUrl>

namespace orvo::windowrules {

namespace {

QString dropTrailingSlash(QString path)
{
    // The size test keeps the root "/" from becoming an empty path. One slash goes at most: "/a//"
    // becomes "/a/".
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

const std::vector<PrivateWindowMarker>& privateWindowMarkers()
{
    static const std::vector<PrivateWindowMarker> table{
        // "Page — Mozilla Firefox Private Browsing", "Page — Private Browsing"
        {QStringLiteral("Firefox"),
         {QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("org.mozilla.firefox")},
         {QStringLiteral("Private Browsing")},
         {}},
        // "Page - Chromium (Incognito)", "Page - Google Chrome (Incognito)"
        {QStringLiteral("Chromium"),
         {QStringLiteral("chromium"), QStringLiteral("org.chromium.Chromium"), QStringLiteral("google-chrome"),
          QStringLiteral("org.chromium"), QStringLiteral("com.google.Chrome"), QStringLiteral("com.google.Chrome.canary"),
          QStringLiteral("company.thebrowser.Browser")},
         {QStringLiteral("(Incognito)")},
         {}},
        // "Page - Brave (Private)", and its Tor windows "(Private with Tor)"
        {QStringLiteral("Brave"),
         {QStringLiteral("brave-browser"), QStringLiteral("com.brave.Browser")},
         {QStringLiteral("(Private)"), QStringLiteral("(Private with Tor)"), QStringLiteral("(Incognito)")},
         {}},
        // "Page - [InPrivate] - Microsoft Edge", "Page - Microsoft Edge (InPrivate)"
        {QStringLiteral("Edge"),
         {QStringLiteral("microsoft-edge"), QStringLiteral("com.microsoft.Edge"), QStringLiteral("com.microsoft.edgemac")},
         {QStringLiteral("(InPrivate)")},
         {QStringLiteral("[InPrivate]")}},
        // "Page - Vivaldi (Private)"
        {QStringLiteral("Vivaldi"),
         {QStringLiteral("vivaldi-stable"), QStringLiteral("com.vivaldi.Vivaldi")},
         {QStringLiteral("(Private)"), QStringLiteral("(Incognito)")},
         {}},
    };
    return table;
}

bool isPrivateBrowserWindow(const QString& bundleIdentifier, const QString& title)
{
    const QString base = AppConfig::baseBundleIdentifier(bundleIdentifier);
    // Runs of blanks become one space and the ends are trimmed, so stray spacing cannot hide a
    // suffix.
    const QString text = title.simplified();
    if (text.isEmpty())
        return false;
    for (const PrivateWindowMarker& marker : privateWindowMarkers()) {
        if (!marker.bundleIdentifiers.contains(base))
            continue;
        for (const QString& suffix : marker.titleSuffixes)
            if (text.endsWith(suffix, Qt::CaseInsensitive))
                return true;
        // A tag may stand before the browser's name, as in "Page - [InPrivate] - Microsoft Edge",
        // where no suffix test would find it.
        for (const QString& tag : marker.titleTags)
            if (text.contains(tag, Qt::CaseInsensitive))
                return true;
        // The first row that lists the identifier decides, so an identifier added to a second row
        // would have no effect there.
        return false;
    }
    return false;
}

std::optional<QString> folderFromTitle(const QString& title, const QString& appName)
{
    QString text = title.trimmed();
    if (!appName.isEmpty()) {
        for (const QString& separator : {QStringLiteral(" - "), QStringLiteral(" — ")}) {
            const QString suffix = separator + appName;
            if (text.endsWith(suffix)) {
                text.chop(suffix.size());
                // One separator is removed at most: with the application "Files", "/srv/a - Files"
                // becomes "/srv/a".
                break;
            }
        }
    }
    // A replacement character means part of the name was lost in decoding, so the text no longer
    // spells the real path.
    if (!text.startsWith(QLatin1Char('/')) || text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    return dropTrailingSlash(text);
}

std::optional<QString> localPathOfLocation(const QString& location)
{
    // Plain paths skip the URL parser, so a "%20" or "#" in a folder name stays literal; in a
    // file: URL "%20" is decoded to a space.
    if (location.startsWith(QLatin1Char('/')))
        return dropTrailingSlash(location);
    const QUrl url(location);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    return dropTrailingSlash(path);
}

QStringList keptFolders(const QStringList& targets)
{
    const QStringList source = targets.isEmpty()
        ? QStringList{QStringLiteral("Downloads"), QStringLiteral("Documents"), QStringLiteral("Desktop"), QStringLiteral("AirDrop")}
        : targets;
    QStringList out;
    for (const QString& entry : source)
        out.push_back(dropTrailingSlash(entry));
    return out;
}

bool isKeptFolder(QString path, const QStringList& keptFolders)
{
    path = dropTrailingSlash(path);
    for (const QString& kept : keptFolders) {
        // An empty entry would otherwise match the root "/", which ends with the bare slash.
        if (kept.isEmpty())
            continue;
        // The added slash makes a bare name match a whole path component: "Downloads" keeps
        // "/srv/Downloads" but not "/srv/OldDownloads". Case counts.
        if (path == kept || path.endsWith(QLatin1Char('/') + kept))
            return true;
    }
    return false;
}

} // namespace orvo::windowrules
