#pragma once

#include "demo/DemoCaptureErrors.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvo {

// What a batch capture may do: the languages to capture, in order, and an output folder proven
// (after resolving symbolic links) to lie in the allowed root. Paths are absolute and clean.
struct DemoBatchCaptureRequest {
    QStringList languages;
    QString outputDirectory;
    QString allowedRoot;
    bool operator==(const DemoBatchCaptureRequest&) const = default;
};

// The three presentation languages, in capture order.
const QStringList& demoPresentationLanguages();

// The canonical form of a path whose last components may not exist yet: the existing part goes
// through realpath, the missing names are kept. Throws DemoPOSIXError.
QString resolveSymlinksAllowingMissingTail(const QString& path);
// realpath of an existing path; throws DemoPOSIXError ("Failed to resolve <path>: <text>").
QString resolveExistingPathSymlinks(const QString& path);
// Whether `path` is `root` or lies below it (exact, case-sensitive, on whole components).
bool demoPathIsInside(const QString& path, const QString& root);
// The capture folder's canonical path: the Desktop above it may be a link (a synced folder) and is
// resolved, but the folder itself is Orvo's and keeps its name; when a link stands there, captures
// would land in its target, so it is refused with a DemoPOSIXError (ELOOP). Other failures of the
// resolver pass through.
QString demoCaptureRootPath(const QString& root,
                            const std::function<QString(const QString&)>& resolve = resolveSymlinksAllowingMissingTail);

// Turns a batch-capture URL, or its two values, into a request, or refuses it with a
// DemoBatchCaptureRequestError that says why.
class DemoBatchCaptureRequestParser {
public:
    using Resolver = std::function<QString(const QString&)>;

    explicit DemoBatchCaptureRequestParser(QString allowedRoot, Resolver resolveSymlinks = resolveSymlinksAllowingMissingTail)
        : allowedRoot_(std::move(allowedRoot)), resolveSymlinks_(std::move(resolveSymlinks)) {}

    // "Orvo_Demo_Screenshots" in the user's Desktop folder.
    static QString productionAllowedRoot();
    static DemoBatchCaptureRequestParser production() { return DemoBatchCaptureRequestParser(productionAllowedRoot()); }

    DemoBatchCaptureRequest parse(const QUrl& url) const;
    DemoBatchCaptureRequest parse(const std::optional<QString>& language, const std::optional<QString>& outputPath) const;

private:
    QString allowedRoot_;
    Resolver resolveSymlinks_;
};

} // namespace orvo
