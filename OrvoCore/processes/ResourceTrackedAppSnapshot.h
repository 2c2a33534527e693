#pragma once

#include "vocabulary/AppInfo.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace orvo {

// What a resource sample needs of one listed entry, taken on the main thread when it is asked for.
struct ResourceTrackedAppSnapshot {
    std::int32_t id = 0;
    std::set<std::int32_t> secondaryPids;
    std::set<std::int32_t> knownRelatedPids;
    std::optional<QString> bundleIdentifier;
    // Executables whose path begins with this belong to the application (a folder ending in "/");
    // empty when none is known.
    QString bundlePath;
    QString name;

    // folderOf gives an executable's folder as bundlePathForExecutable does (it may keep them).
    static ResourceTrackedAppSnapshot from(const AppInfo& app,
                                           const std::function<QString(const QString& executablePath)>& folderOf = bundlePathForExecutable);

    // The folder that holds an application's own executables: the folder of its executable with
    // symbolic links resolved, unless that folder is one that many programs share (/usr/bin, any
    // bin, sbin, lib or libexec folder, a multiarch library folder, the root), where a prefix test
    // would claim unrelated processes. Ends in "/"; empty when there is no such folder.
    static QString bundlePathForExecutable(const QString& executablePath);
};

} // namespace orvo
