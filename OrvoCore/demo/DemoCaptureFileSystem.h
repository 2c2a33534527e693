#pragma once

#include "demo/DemoCaptureErrors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvo {

// Proves that a path lies inside the canonical allowed root once the symbolic links of its
// existing part are resolved, and names it by its components below the root. Every refusal is a
// DemoBatchCaptureError::pathContainmentViolation naming the operation.
struct DemoCapturePathContainment {
    QString canonicalAllowedRoot;
    // Canonical form of an existing path; throws when it cannot be resolved.
    std::function<QString(const QString&)> resolveSymlinks;
    std::function<bool(const QString&)> pathEntryExists;
    // Runs after every successful validation (tests race the file system from here).
    std::function<void(const QString& requested, const QString& operation)> afterValidation;

    // realpath for the existing part, lstat for existence, no hook.
    static DemoCapturePathContainment forRoot(const QString& canonicalRoot);

    QString validatedPath(const QString& path, const QString& operation) const;
    QStringList relativeComponents(const QString& path, const QString& operation) const;
};

// lstat succeeds: a dangling link counts as an entry.
bool demoCapturePathEntryExists(const QString& path);

// The file operations of a batch run. After the containment has resolved a path, no symbolic link
// is followed again: the root and every folder below it are opened one name at a time with
// O_NOFOLLOW, and the last name is worked on relative to its folder's descriptor, so a link
// planted after the check cannot redirect the operation.
class DemoCaptureSecureFileSystem {
public:
    explicit DemoCaptureSecureFileSystem(DemoCapturePathContainment containment) : containment_(std::move(containment)) {}

    void createDirectory(const QString& path) const;
    bool fileExists(const QString& path) const;
    void removeItem(const QString& path) const;
    // Creates the file (0600, never over an existing one) and flushes it to storage.
    void write(const QByteArray& data, const QString& path) const;
    // Fails rather than replace an existing destination.
    void moveItem(const QString& source, const QString& destination) const;
    void replaceItem(const QString& replaced, const QString& replacement) const;

    const DemoCapturePathContainment& containment() const { return containment_; }

private:
    class Descriptor;
    Descriptor openRoot(bool createMissing, const QString& operation) const;
    Descriptor openChain(const QStringList& components, bool createMissing, const QString& operation) const;
    std::pair<Descriptor, QString> openParent(const QString& path, const QString& operation) const;

    DemoCapturePathContainment containment_;
};

// Renames within or across folders without ever replacing an existing entry: renameat2 with
// RENAME_NOREPLACE, or, where the file system lacks it, a hard link and an unlink. -1 and errno on
// failure.
int demoRenameNoReplace(int fromDirectory, const char* fromName, int toDirectory, const char* toName);

} // namespace orvo
