#pragma once

#include "demo/DemoCaptureErrors.h"
#include "demo/DemoCaptureFileSystem.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

struct DemoEncodedPNG {
    QByteArray data;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
};

// One screenshot of a run, as the manifest lists it.
struct DemoManifestItem {
    QString scenario;
    QString language;
    QString path;
    qint64 timestamp = 0; // whole seconds since 1970
    QString windowIdentifier;
    QString windowTitle;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    bool operator==(const DemoManifestItem&) const = default;
};

struct DemoManifestFailure {
    QString scenario;
    QString language;
    QString reason;
    bool operator==(const DemoManifestFailure&) const = default;
};

// "manifest.json" of a batch output folder.
struct DemoManifestData {
    QString runID;
    QString appVersion;
    QString appBuild;
    QString startedAt; // ISO 8601 in UTC, "Z"
    QString status;    // in_progress, completed, failed, cancelled
    qint64 totalCount = 0;
    qint64 completedCount = 0;
    std::optional<QString> currentScenario;
    std::optional<QString> currentLanguage;
    std::vector<DemoManifestItem> screenshots;
    std::vector<DemoManifestFailure> failures;

    // The final status by the counts (or "cancelled"); the current fields are cleared.
    void finish(bool cancelled);
};

// Pretty-printed JSON with sorted keys; slashes written "\/"; absent current fields left out.
QByteArray encodeDemoManifest(const DemoManifestData& manifest);

// Every file step and encoding of a capture goes through these.
struct DemoCaptureIO {
    std::function<void(const QString&)> createDirectory;
    std::function<bool(const QString&)> fileExists;
    std::function<void(const QString&)> removeItem;
    std::function<QByteArray(const DemoManifestData&)> encodeManifest;
    std::function<DemoEncodedPNG(const QImage&)> encodePNG;
    std::function<QString(const QString&)> temporarySiblingPath;
    std::function<void(const QByteArray&, const QString&)> writeData;
    std::function<void(const QString& replaced, const QString& replacement)> replaceItem;
    std::function<void(const QString& source, const QString& destination)> moveItem;
    // The names in a folder (none when it is missing), for the clean-up of a batch's own stale
    // temporaries.
    std::function<QStringList(const QString& folder)> listDirectory;

    // Plain file calls (no root); files are private (0600) and never written through a link.
    static DemoCaptureIO standard();
    // The six file steps on one secure file system over the containment; standard encoders.
    static DemoCaptureIO contained(const DemoCapturePathContainment& containment);
};

// The file procedures of a capture. With a containment, every step first checks its path under
// the step's operation text; without one (the single screenshot) no check is made.
using DemoCheckpoint = std::function<void()>;
using OptionalContainment = std::optional<DemoCapturePathContainment>;

void writeDemoManifest(const DemoManifestData& manifest, const QString& folder, const DemoCaptureIO& io, const OptionalContainment& containment);
DemoEncodedPNG commitDemoPNG(const QImage& image, const QString& finalPath, const DemoCaptureIO& io, const OptionalContainment& containment,
                             const DemoCheckpoint& checkpoint);
void rollBackDemoPNGCommit(const QString& temporaryPath, const QString& finalPath, const DemoCaptureIO& io,
                           const OptionalContainment& containment, bool finalWasPlaced);
void rollBackCommittedDemoPNG(const QString& path, const DemoCaptureIO& io, const OptionalContainment& containment);
void removeStaleDemoCapture(const QString& finalPath, const DemoCaptureIO& io, const OptionalContainment& containment);
void removeGeneratedDemoArtifacts(const QString& folder, const QStringList& languages, const DemoCaptureIO& io,
                                  const OptionalContainment& containment);
bool isManifestFailure(const std::exception_ptr& error);

// "<folder>/<language>/Orvo_<slug>_<language>.png"
QString demoBatchPNGPath(const QString& folder, const QString& language, const QString& slug);

} // namespace orvo
