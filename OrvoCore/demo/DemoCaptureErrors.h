#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace orvo {

// Every failure of the capture tools is thrown as one of these; description() is the fixed English
// text the log and the manifest carry (never looked up in the string tables).
class DemoError : public std::exception {
public:
    virtual QString description() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string what_;
};

// A system call that failed: the error number and the text built from the path and the step.
class DemoPOSIXError final : public DemoError {
public:
    DemoPOSIXError(int code, QString path, QString text) : code(code), path(std::move(path)), text(std::move(text)) {}
    // "Failed to <operation> at <path>: <system text>", with errno as it is now.
    static DemoPOSIXError fromErrno(const QString& path, const QString& operation);
    static DemoPOSIXError fromCode(int code, const QString& path, const QString& operation);
    static DemoPOSIXError missingPath(const QString& path);
    static DemoPOSIXError destinationExists(const QString& path);
    QString description() const override { return text; }

    int code;
    QString path;
    QString text;
};

// A batch request that cannot be proven safe.
class DemoBatchCaptureRequestError final : public DemoError {
public:
    enum class Kind { invalidLanguage, encodedPathSeparator, outputPathMustBeAbsolute, outputPathTraversal, outputOutsideAllowedRoot,
                      pathResolutionFailed };
    DemoBatchCaptureRequestError(Kind kind, QString first, QString second = {}) : kind(kind), first(std::move(first)), second(std::move(second)) {}
    QString description() const override;
    bool operator==(const DemoBatchCaptureRequestError& other) const
    {
        return kind == other.kind && first == other.first && second == other.second;
    }

    Kind kind;
    QString first;
    QString second;
};

// The failures of a capture run's file work and of the run itself.
class DemoBatchCaptureError final : public DemoError {
public:
    enum class Kind { pathContainmentViolation, outputDirectoryCreationFailed, cleanupFailed, staleCaptureRemovalFailed,
                      manifestEncodingFailed, manifestPersistenceFailed, incompleteCapture, pngEncodingFailed, pngPersistenceFailed,
                      pngRollbackFailed };
    // pathContainmentViolation: path, root, operation. manifestPersistenceFailed and
    // pngPersistenceFailed: path, operation, reason. manifestEncodingFailed: reason. The others:
    // path, reason.
    DemoBatchCaptureError(Kind kind, QString a, QString b = {}, QString c = {}) : kind(kind), a(std::move(a)), b(std::move(b)), c(std::move(c)) {}
    static DemoBatchCaptureError containment(const QString& path, const QString& root, const QString& operation)
    {
        return {Kind::pathContainmentViolation, path, root, operation};
    }
    static DemoBatchCaptureError incomplete(qint64 expected, qint64 completed, const QStringList& failureLines);
    QString description() const override;
    bool operator==(const DemoBatchCaptureError& other) const
    {
        return kind == other.kind && a == other.a && b == other.b && c == other.c && expected == other.expected
               && completed == other.completed && lines == other.lines;
    }

    Kind kind;
    QString a, b, c;
    qint64 expected = 0;
    qint64 completed = 0;
    QStringList lines;
};

// A failure met while cleaning up after another one; both are reported.
class DemoBatchCombinedError final : public DemoError {
public:
    DemoBatchCombinedError(std::exception_ptr primary, std::exception_ptr secondary)
        : primary(std::move(primary)), secondary(std::move(secondary)) {}
    QString description() const override;

    std::exception_ptr primary;
    std::exception_ptr secondary;
};

// The run, or the wait it was in, was cancelled.
class DemoCancelledError final : public DemoError {
public:
    QString description() const override { return QStringLiteral("The demo capture was cancelled"); }
};

// Why a window was not ready for its capture in time: the furthest condition ever reached.
enum class DemoCaptureReadinessTimeoutReason { presentationTimeout, acknowledgementTimeout, settleTimeout };
QString readinessTimeoutMessage(DemoCaptureReadinessTimeoutReason reason);

class DemoCaptureReadinessTimeout final : public DemoError {
public:
    explicit DemoCaptureReadinessTimeout(DemoCaptureReadinessTimeoutReason reason) : reason(reason) {}
    QString description() const override { return readinessTimeoutMessage(reason); }
    DemoCaptureReadinessTimeoutReason reason;
};

// The description of any thrown error; a foreign exception gives its what().
QString demoErrorDescription(const std::exception_ptr& error);
// The batch error inside, when the exception is one.
std::optional<DemoBatchCaptureError> asBatchCaptureError(const std::exception_ptr& error);
bool isContainmentViolation(const std::exception_ptr& error);
bool isCancellation(const std::exception_ptr& error);

} // namespace orvo
