#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace orvo::windowrules {

// How one browser family marks its private windows. Every browser below marks them in the window
// title; none of them gives a private window a role of its own (WM_WINDOW_ROLE is "browser" for
// every browser window), so titles are all there is to go by.
struct PrivateWindowMarker {
    QString family;
    QStringList bundleIdentifiers; // base identifiers, exact
    QStringList titleSuffixes;     // the title ends with one of these (ignoring case and blanks)
    QStringList titleTags;         // bracketed tags the title contains anywhere (ignoring case)
};

// The one table of private-window markers.
const std::vector<PrivateWindowMarker>& privateWindowMarkers();

// Whether the window of this application is a private (incognito) browser window. Only the mark
// a browser puts at the end of its title counts, so a page whose title merely mentions
// "incognito" in a normal window is not taken for one.
bool isPrivateBrowserWindow(const QString& bundleIdentifier, const QString& title);

// The folder a file-manager window shows when its title is an absolute path, alone or followed by
// " - " or " — " and the application's name.
std::optional<QString> folderFromTitle(const QString& title, const QString& appName);

// A location the file manager reported, as a local path; nothing for other schemes (trash:,
// recent:, network places), whose folder is not a place on disk.
std::optional<QString> localPathOfLocation(const QString& location);

// The folders a user keeps open: the rule's targets, or the default list when it has none; a
// trailing "/" dropped.
QStringList keptFolders(const QStringList& targets);
// The path is a kept folder: equal to an entry that is a full path, or named like an entry that
// is a bare name ("Downloads" keeps every folder called Downloads).
bool isKeptFolder(QString path, const QStringList& keptFolders);

} // namespace orvo::windowrules
