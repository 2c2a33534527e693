/*
 * Builds the fixed English texts of the capture failures and sorts stored exceptions by type. Each
 * error class turns its kind and fields into one sentence through description(), and what() hands
 * out the same text. The helpers at the end take an exception_ptr and rethrow it locally to find
 * its type, so an error can be kept first and reported or classified later.
 */
#include "demo/DemoCaptureErrors.h"

#include <cerrno>
#include <cstring>

namespace orvo {

const char* DemoError::what() const noexcept
{
    // The text is kept in the object because what() returns a bare pointer; that pointer holds
    // until the next what() on the same object or its destruction.
    what_ = description().toStdString();
    return what_.c_str();
}

DemoPOSIXError DemoPOSIXError::fromCode(int code, const QString& path, const QString& operation)
{
    // All three values are filled in by one arg() call, so a path that itself contains "%3" is not
    // expanded again.
    return {code, path,
            QStringLiteral("Failed to %1 at %2: %3").arg(operation, path, QString::fromLocal8Bit(std::strerror(code)))};
}

// errno is read on entry, so nothing that may change it should run between the failed call and
// this one.
DemoPOSIXError DemoPOSIXError::fromErrno(const QString& path, const QString& operation) { return fromCode(errno, path, operation); }

DemoPOSIXError DemoPOSIXError::missingPath(const QString& path) { return {ENOENT, path, QStringLiteral("Missing path: ") + path}; }

DemoPOSIXError DemoPOSIXError::destinationExists(const QString& path)
{
    return {EEXIST, path, QStringLiteral("Destination already exists: ") + path};
}

QString DemoBatchCaptureRequestError::description() const
{
    // `second` is used by two kinds: the allowed root for outputOutsideAllowedRoot and the reason
    // for pathResolutionFailed. The other kinds ignore it.
    switch (kind) {
    case Kind::invalidLanguage:
        return QStringLiteral("Unsupported demo capture language: ") + first;
    case Kind::encodedPathSeparator:
        return QStringLiteral("Encoded path separators are not allowed in demo capture parameter '") + first + QLatin1Char('\'');
    case Kind::outputPathMustBeAbsolute:
        return QStringLiteral("Demo capture output path must be absolute: ") + first;
    case Kind::outputPathTraversal:
        return QStringLiteral("Demo capture output path contains traversal components: ") + first;
    case Kind::outputOutsideAllowedRoot:
        return QStringLiteral("Demo capture output path ") + first + QStringLiteral(" is outside allowed root ") + second;
    case Kind::pathResolutionFailed:
        return QStringLiteral("Failed to resolve demo capture path ") + first + QStringLiteral(": ") + second;
    }
    return {};
}

DemoBatchCaptureError DemoBatchCaptureError::incomplete(qint64 expected, qint64 completed, const QStringList& failureLines)
{
    // The text fields stay empty for this kind; the counts and lines have their own members, which
    // operator== compares as well.
    DemoBatchCaptureError error(Kind::incompleteCapture, {});
    error.expected = expected;
    error.completed = completed;
    error.lines = failureLines;
    return error;
}

QString DemoBatchCaptureError::description() const
{
    const QString sep = QStringLiteral(": ");
    // The meaning of a, b and c shifts with the kind. Containment has the operation in c, while
    // the two persistence kinds have it in b and the reason in c; swapping them still compiles but
    // garbles the message.
    switch (kind) {
    case Kind::pathContainmentViolation:
        return QStringLiteral("Refused to ") + c + QStringLiteral(" demo capture path ") + a + QStringLiteral(" outside allowed root ") + b;
    case Kind::outputDirectoryCreationFailed:
        return QStringLiteral("Failed to create demo capture output directory at ") + a + sep + b;
    case Kind::cleanupFailed:
        return QStringLiteral("Failed to remove generated demo capture artifact at ") + a + sep + b;
    case Kind::staleCaptureRemovalFailed:
        return QStringLiteral("Failed to remove stale demo capture PNG at ") + a + sep + b;
    case Kind::manifestEncodingFailed:
        return QStringLiteral("Failed to encode demo capture manifest: ") + a;
    case Kind::manifestPersistenceFailed:
        return QStringLiteral("Failed to ") + b + QStringLiteral(" demo capture manifest at ") + a + sep + c;
    case Kind::incompleteCapture:
        // The completed count comes first, so expected 13 and completed 11 read "only 11 of 13".
        // The failure lines are joined on after arg() has run, so a percent sign in them stays as
        // it is.
        return QStringLiteral("Demo batch capture completed only %1 of %2 screenshots. Failures: ").arg(completed).arg(expected)
               + lines.join(QStringLiteral("; "));
    case Kind::pngEncodingFailed:
        return QStringLiteral("Failed to encode demo capture PNG for ") + a + sep + b;
    case Kind::pngPersistenceFailed:
        return QStringLiteral("Failed to ") + b + QStringLiteral(" demo capture PNG at ") + a + sep + c;
    case Kind::pngRollbackFailed:
        return QStringLiteral("Failed to roll back demo capture PNG at ") + a + sep + b;
    }
    return {};
}

QString DemoBatchCombinedError::description() const
{
    // Both parts go through demoErrorDescription, so a combined error nested inside another is
    // spelled out in full, and a null part adds no text.
    return QStringLiteral("Demo batch capture failed: ") + demoErrorDescription(primary) + QStringLiteral(". Secondary failure: ")
           + demoErrorDescription(secondary);
}

QString readinessTimeoutMessage(DemoCaptureReadinessTimeoutReason reason)
{
    switch (reason) {
    case DemoCaptureReadinessTimeoutReason::presentationTimeout:
        return QStringLiteral("Timed out waiting for the exact requested window to be presented");
    case DemoCaptureReadinessTimeoutReason::acknowledgementTimeout:
        return QStringLiteral("Timed out waiting for the requested scenario or tab acknowledgement");
    case DemoCaptureReadinessTimeoutReason::settleTimeout:
        return QStringLiteral("Timed out waiting for acknowledged content to settle for capture");
    }
    return {};
}

QString demoErrorDescription(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so each helper here tests for null
    // first.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const DemoError& e) {
        // This handler has to stand before the std::exception one: DemoError derives from it, and
        // the first matching handler wins.
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

std::optional<DemoBatchCaptureError> asBatchCaptureError(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const DemoBatchCaptureError& e) {
        // Returns a copy, so the result doesn't depend on the stored exception staying alive.
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

bool isContainmentViolation(const std::exception_ptr& error)
{
    const auto batch = asBatchCaptureError(error);
    // Only the outer exception is looked at. A DemoBatchCombinedError whose primary is a
    // containment violation gives false, since it is not itself a DemoBatchCaptureError.
    return batch && batch->kind == DemoBatchCaptureError::Kind::pathContainmentViolation;
}

bool isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const DemoCancelledError&) {
        // As with the batch errors, a cancellation wrapped in a combined error is not recognised.
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace orvo
