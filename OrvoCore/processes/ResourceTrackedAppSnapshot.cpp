/*
 * Copies one listed entry into a value that a sample can carry off the main thread, and derives
 * the folder prefix by which the entry claims processes outside its own tree.
 */
#include "processes/ResourceTrackedAppSnapshot.h"

#include <QFileInfo>

namespace orvo {

ResourceTrackedAppSnapshot ResourceTrackedAppSnapshot::from(const AppInfo& app,
                                                            const std::function<QString(const QString& executablePath)>& folderOf)
{
    ResourceTrackedAppSnapshot snapshot;
    snapshot.id = app.id;
    snapshot.secondaryPids = app.secondaryPids;
    snapshot.knownRelatedPids.insert(app.relatedPids.begin(), app.relatedPids.end());
    if (app.runningApp) {
        snapshot.bundleIdentifier = app.runningApp->bundleIdentifier();
        // Without an executable the prefix stays empty, and claimsFolder then limits the entry to
        // its process tree.
        if (const auto& executable = app.runningApp->executableURL(); executable && !executable->isEmpty())
            snapshot.bundlePath = folderOf(*executable);
    }
    snapshot.name = app.name;
    return snapshot;
}

QString ResourceTrackedAppSnapshot::bundlePathForExecutable(const QString& executablePath)
{
    QString resolved = QFileInfo(executablePath).canonicalFilePath();
    // canonicalFilePath is empty for a file that no longer exists; the path is then used
    // unresolved.
    if (resolved.isEmpty())
        resolved = executablePath;
    QString folder = QFileInfo(resolved).path();
    // For /app the folder is "/", which becomes empty here and is rejected below.
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty() || !folder.startsWith(QLatin1Char('/')))
        return {};
    const QString leaf = folder.section(QLatin1Char('/'), -1);
    static const QStringList sharedLeaves = {
        QStringLiteral("bin"), QStringLiteral("sbin"), QStringLiteral("lib"), QStringLiteral("lib32"),
        QStringLiteral("lib64"), QStringLiteral("libexec"), QStringLiteral("games"), QStringLiteral("usr"),
        QStringLiteral("opt"), QStringLiteral("local"),
    };
    // Only the last folder is tested: /opt/app/bin/app gives nothing, /usr/lib/app/app gives
    // /usr/lib/app/.
    if (leaf.isEmpty() || sharedLeaves.contains(leaf) || leaf.contains(QLatin1String("-linux-")))
        return {};
    // Matched as a plain prefix: the separator keeps /usr/lib/app from claiming /usr/lib/app-beta.
    return folder + QLatin1Char('/');
}

} // namespace orvo
