/*
 * Writes a capture's PNGs and its JSON manifest to disk through a table of replaceable functions,
 * and removes them again when a commit fails or a folder is cleaned up. Both kinds of file are
 * encoded in memory, written to a temporary in the destination folder and then renamed to the
 * final name, so a reader of that name does not meet a half-written file. Containment checks sit
 * directly before the file steps and must stay there, since an earlier check says nothing about
 * the path at the time of a later step. Containment refusals mostly travel unchanged, while other
 * failures of a step are turned into an error whose kind names the procedure.
 */
#include "demo/DemoCaptureIO.h"

#include "demo/DemoCapture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QImageWriter>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

namespace {

using Kind = DemoBatchCaptureError::Kind;

// QString::toStdString yields UTF-8, the encoding nlohmann::json expects of its strings.
std::string utf8(const QString& text) { return text.toStdString(); }

// The path is cleaned first, so a trailing slash or a doubled one does not shift the result:
// "/out/en/a.png" gives "/out/en", and "/a.png" gives "/".
QString parentOf(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const auto slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

// Works only by throwing: the validated path is discarded and callers go on with the path they
// passed in. An empty containment turns the check into nothing.
void check(const OptionalContainment& containment, const QString& path, const QString& operation)
{
    if (containment)
        containment->validatedPath(path, operation);
}

// A containment refusal keeps its identity; anything else becomes the procedure's own error.
template <typename Wrap>
[[noreturn]] void passOrWrap(std::exception_ptr error, Wrap wrap)
{
    // This test has to come first, because wrapping keeps only the description text and the
    // refusal's own type and kind would be lost.
    if (isContainmentViolation(error))
        std::rethrow_exception(error);
    throw wrap(demoErrorDescription(error));
}

// Runs one step and hands whatever it throws to passOrWrap. That function never returns, so the
// catch block needs no return value even when the step has a result.
template <typename Step, typename Wrap>
auto wrapped(Step step, Wrap wrap) -> decltype(step())
{
    try {
        return step();
    } catch (...) {
        passOrWrap(std::current_exception(), wrap);
    }
}

DemoEncodedPNG encodeStandardPNG(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // The null test stands first, so the writer is not run on a null image. An encoder that
    // reports success but leaves the buffer empty counts as a failure too.
    if (image.isNull() || !writer.write(image) || data.isEmpty())
        throw DemoBatchCaptureError(Kind::pngEncodingFailed, QStringLiteral("<in-memory>"),
                                    QStringLiteral("the PNG encoder returned no data"));
    return {data, image.width(), image.height()};
}

// Turns "/out/en/a.png" into "/out/en/.a.png.<UUID>.tmp". Staying in the same folder lets the
// later rename work within one file system, and the fresh UUID keeps the exclusive create from
// meeting an earlier temporary. isTemporaryOf parses this exact form, upper case included, so the
// two must change together.
QString standardTemporarySibling(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const auto slash = clean.lastIndexOf(QLatin1Char('/'));
    return clean.left(slash + 1) + QLatin1Char('.') + clean.mid(slash + 1) + QLatin1Char('.')
           + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp");
}

// The returned array is a temporary: its constData() lives only to the end of the full expression,
// which is enough when it is used directly as a call argument.
QByteArray name(const QString& path) { return QFile::encodeName(path); }

// The name standardTemporarySibling gives the temporary of a final file named finalName.
bool isTemporaryOf(const QString& entry, const QString& finalName)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString prefix = QLatin1Char('.') + finalName + QLatin1Char('.');
    const QString suffix = QStringLiteral(".tmp");
    // The size test ensures that prefix and suffix do not overlap and that something is left
    // between them. For "a.png" the prefix has 7 characters and the suffix 4, so a genuine
    // temporary with its 36-character UUID has 47.
    if (!entry.startsWith(prefix) || !entry.endsWith(suffix) || entry.size() <= prefix.size() + suffix.size())
        return false;
    return uuid.match(QStringView(entry).mid(prefix.size(), entry.size() - prefix.size() - suffix.size())).hasMatch();
}

} // namespace

// Cancellation wins over the counts, even when all captures were done. Otherwise 6 of 6 gives
// "completed" and 5 of 6 gives "failed"; an empty run, 0 of 0, counts as completed.
void DemoManifestData::finish(bool cancelled)
{
    status = cancelled ? QStringLiteral("cancelled") : completedCount == totalCount ? QStringLiteral("completed") : QStringLiteral("failed");
    currentScenario.reset();
    currentLanguage.reset();
}

// Builds the document in memory and touches no file. Text that is not valid UTF-8 does not make
// the dump throw, because the replace handler puts the Unicode replacement character in its place.
QByteArray encodeDemoManifest(const DemoManifestData& m)
{
    nlohmann::json screenshots = nlohmann::json::array();
    for (const auto& item : m.screenshots)
        screenshots.push_back({{"scenario", utf8(item.scenario)},
                               {"language", utf8(item.language)},
                               {"path", utf8(item.path)},
                               {"timestamp", item.timestamp},
                               {"windowIdentifier", utf8(item.windowIdentifier)},
                               {"windowTitle", utf8(item.windowTitle)},
                               {"pixelWidth", item.pixelWidth},
                               {"pixelHeight", item.pixelHeight}});
    nlohmann::json failures = nlohmann::json::array();
    for (const auto& failure : m.failures)
        failures.push_back({{"scenario", utf8(failure.scenario)}, {"language", utf8(failure.language)}, {"reason", utf8(failure.reason)}});
    // nlohmann's objects keep their keys sorted.
    nlohmann::json document{{"runID", utf8(m.runID)},          {"appVersion", utf8(m.appVersion)}, {"appBuild", utf8(m.appBuild)},
                            {"startedAt", utf8(m.startedAt)},  {"status", utf8(m.status)},         {"totalCount", m.totalCount},
                            {"completedCount", m.completedCount}, {"screenshots", screenshots},    {"failures", failures}};
    // An unset optional leaves its key out altogether instead of writing null, so after finish()
    // neither of the two current keys appears.
    if (m.currentScenario)
        document["currentScenario"] = utf8(*m.currentScenario);
    if (m.currentLanguage)
        document["currentLanguage"] = utf8(*m.currentLanguage);
    // Slashes only occur inside strings in JSON, so every one of them is escaped as "\/".
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    QByteArray out;
    // The extra 16 bytes are only a first allowance for added backslashes; the array grows by
    // itself when there are more slashes. A path "en/a.png" comes out as "en\/a.png".
    out.reserve(qsizetype(text.size() + 16));
    for (const char c : text) {
        if (c == '/')
            out.append("\\/");
        else
            out.append(c);
    }
    return out;
}

DemoCaptureIO DemoCaptureIO::standard()
{
    DemoCaptureIO io;
    io.createDirectory = [](const QString& path) {
        // mkpath also creates missing parents and succeeds when the folder already exists. It
        // reports only true or false, hence the general EIO.
        if (!QDir().mkpath(path))
            throw DemoPOSIXError(EIO, path, QStringLiteral("Failed to create directory at ") + path);
    };
    io.fileExists = [](const QString& path) { return demoCapturePathEntryExists(path); };
    io.removeItem = [](const QString& path) {
        // A name that is already gone counts as removed, so a file that vanishes between the
        // existence test and this call is no error.
        if (::unlink(name(path).constData()) != 0 && errno != ENOENT)
            throw DemoPOSIXError::fromErrno(path, QStringLiteral("remove item"));
    };
    io.encodeManifest = encodeDemoManifest;
    io.encodePNG = encodeStandardPNG;
    io.temporarySiblingPath = standardTemporarySibling;
    io.writeData = [](const QByteArray& data, const QString& path) {
        // O_CREAT with O_EXCL makes the open fail when the name exists, even as a dangling link,
        // so the data always lands in a new file. The mode gives read and write to the owner
        // alone.
        const int fd = ::open(name(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0)
            throw DemoPOSIXError::fromErrno(path, QStringLiteral("write file"));
        qsizetype written = 0;
        // write may take only part of the data, so the loop goes on from the offset reached. An
        // interrupted call is repeated with the offset unchanged, and empty data skips the loop
        // and leaves an empty file.
        while (written < data.size()) {
            const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The error is built before close, which may overwrite errno. A result of 0 sets
                // no errno, so EIO stands in for it.
                const auto error = DemoPOSIXError::fromCode(n == 0 ? EIO : errno, path, QStringLiteral("write file"));
                ::close(fd);
                throw error;
            }
            written += n;
        }
        const bool flushed = ::fsync(fd) == 0;
        // Captured on success as well, when its content means nothing, because errno must be read
        // before close. It is thrown only when fsync failed.
        const auto error = DemoPOSIXError::fromErrno(path, QStringLiteral("flush file"));
        ::close(fd);
        if (!flushed)
            throw error;
    };
    io.replaceItem = [](const QString& replaced, const QString& replacement) {
        // rename swaps the name in one step, so the destination holds either the old file or the
        // new one, and the source name is gone afterwards.
        if (::rename(name(replacement).constData(), name(replaced).constData()) != 0)
            throw DemoPOSIXError::fromErrno(replaced, QStringLiteral("replace item"));
    };
    io.moveItem = [](const QString& source, const QString& destination) {
        if (demoRenameNoReplace(AT_FDCWD, name(source).constData(), AT_FDCWD, name(destination).constData()) != 0) {
            // An occupied destination gets its own error, apart from other failures of the move.
            // This is how a file that appeared after the caller's existence test shows up.
            if (errno == EEXIST)
                throw DemoPOSIXError::destinationExists(destination);
            throw DemoPOSIXError::fromErrno(destination, QStringLiteral("move item"));
        }
    };
    io.listDirectory = [](const QString& folder) {
        // Hidden is needed because the temporaries start with a dot, and System because it brings
        // in broken links. A missing folder gives an empty list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    };
    return io;
}

// Starts from the standard table, so the encoders, the temporary naming and the directory listing
// stay as they are there. The six replaced functions share one file system object, which lives as
// long as any copy of them does.
DemoCaptureIO DemoCaptureIO::contained(const DemoCapturePathContainment& containment)
{
    DemoCaptureIO io = standard();
    const auto fs = std::make_shared<DemoCaptureSecureFileSystem>(containment);
    io.createDirectory = [fs](const QString& path) { fs->createDirectory(path); };
    io.fileExists = [fs](const QString& path) { return fs->fileExists(path); };
    io.removeItem = [fs](const QString& path) { fs->removeItem(path); };
    io.writeData = [fs](const QByteArray& data, const QString& path) { fs->write(data, path); };
    io.replaceItem = [fs](const QString& replaced, const QString& replacement) { fs->replaceItem(replaced, replacement); };
    io.moveItem = [fs](const QString& source, const QString& destination) { fs->moveItem(source, destination); };
    return io;
}

// Encodes first, so an encoding failure leaves the files on disk untouched. The temporary name is
// fixed, unlike that of a PNG, so two writers must not work on the same folder at once.
void writeDemoManifest(const DemoManifestData& manifest, const QString& folder, const DemoCaptureIO& io, const OptionalContainment& containment)
{
    const QString finalPath = QDir::cleanPath(folder + QStringLiteral("/manifest.json"));
    const QString temporary = QDir::cleanPath(folder + QStringLiteral("/manifest.json.tmp"));
    QByteArray bytes;
    try {
        bytes = io.encodeManifest(manifest);
    } catch (...) {
        throw DemoBatchCaptureError(Kind::manifestEncodingFailed, demoErrorDescription(std::current_exception()));
    }
    // Makes the wrapper for one step: path and operation are bound now, and the reason is supplied
    // by wrapped when the step fails.
    const auto persistence = [](const QString& path, const QString& operation) {
        return [path, operation](const QString& reason) { return DemoBatchCaptureError(Kind::manifestPersistenceFailed, path, operation, reason); };
    };
    check(containment, temporary, QStringLiteral("write temporary manifest"));
    wrapped([&] { io.writeData(bytes, temporary); }, persistence(temporary, QStringLiteral("write")));
    check(containment, finalPath, QStringLiteral("inspect final manifest"));
    // The two branches are not interchangeable: replaceItem is for a destination that exists,
    // while moveItem fails if one has appeared in the meantime.
    if (io.fileExists(finalPath)) {
        check(containment, finalPath, QStringLiteral("replace final manifest"));
        check(containment, temporary, QStringLiteral("replace final manifest"));
        wrapped([&] { io.replaceItem(finalPath, temporary); }, persistence(finalPath, QStringLiteral("replace")));
    } else {
        check(containment, temporary, QStringLiteral("move temporary manifest"));
        check(containment, finalPath, QStringLiteral("move final manifest"));
        wrapped([&] { io.moveItem(temporary, finalPath); }, persistence(finalPath, QStringLiteral("move")));
    }
}

// The checkpoint stops the commit by throwing. Up to the start of the try block nothing has been
// written, so errors there leave directly; from then on every exception goes through the rollback
// before it reaches the caller.
DemoEncodedPNG commitDemoPNG(const QImage& image, const QString& finalPath, const DemoCaptureIO& io, const OptionalContainment& containment,
                             const DemoCheckpoint& checkpoint)
{
    checkpoint();
    DemoEncodedPNG png;
    try {
        png = io.encodePNG(image);
    } catch (...) {
        throw DemoBatchCaptureError(Kind::pngEncodingFailed, finalPath, demoErrorDescription(std::current_exception()));
    }
    const QString temporary = io.temporarySiblingPath(finalPath);
    // The temporary path comes from a replaceable function, so its folder is verified here instead
    // of assumed. A different folder could lie on another file system, where a rename fails.
    if (parentOf(finalPath) != parentOf(temporary))
        throw DemoBatchCaptureError(Kind::pngPersistenceFailed, temporary, QStringLiteral("validate temporary path"),
                                    QStringLiteral("Temporary PNG must be created beside its final destination"));
    const QString folder = parentOf(finalPath);
    // All three paths are checked before the first change to the disk, so a refusal here needs no
    // rollback. The same paths are checked again below, next to each step.
    check(containment, folder, QStringLiteral("create PNG directory"));
    check(containment, temporary, QStringLiteral("write temporary PNG"));
    check(containment, finalPath, QStringLiteral("commit final PNG"));

    const auto persistence = [](const QString& path, const QString& operation) {
        return [path, operation](const QString& reason) { return DemoBatchCaptureError(Kind::pngPersistenceFailed, path, operation, reason); };
    };
    bool finalPlaced = false;
    try {
        check(containment, folder, QStringLiteral("create PNG directory"));
        wrapped([&] { io.createDirectory(folder); }, persistence(folder, QStringLiteral("create directory")));
        checkpoint();
        check(containment, temporary, QStringLiteral("write temporary PNG"));
        wrapped([&] { io.writeData(png.data, temporary); }, persistence(temporary, QStringLiteral("write")));
        checkpoint();
        check(containment, finalPath, QStringLiteral("check final PNG"));
        if (io.fileExists(finalPath)) {
            check(containment, finalPath, QStringLiteral("replace final PNG destination"));
            check(containment, temporary, QStringLiteral("replace temporary PNG source"));
            wrapped([&] { io.replaceItem(finalPath, temporary); }, persistence(finalPath, QStringLiteral("replace")));
        } else {
            check(containment, temporary, QStringLiteral("move temporary PNG source"));
            check(containment, finalPath, QStringLiteral("move final PNG destination"));
            wrapped([&] { io.moveItem(temporary, finalPath); }, persistence(finalPath, QStringLiteral("move")));
        }
        // Must be set after the rename and before the last checkpoint: if that checkpoint throws,
        // the rollback has to remove the final file, because the temporary name no longer exists.
        finalPlaced = true;
        checkpoint();
        return png;
    } catch (...) {
        // Saved before the rollback starts, since inside the inner handler current_exception()
        // refers to the rollback's error. If both fail, the combined error carries the two of
        // them.
        const auto failure = std::current_exception();
        try {
            rollBackDemoPNGCommit(temporary, finalPath, io, containment, finalPlaced);
        } catch (...) {
            throw DemoBatchCombinedError(failure, std::current_exception());
        }
        // Rethrows the original exception object, so callers still see its type, including
        // whatever the checkpoint threw.
        std::rethrow_exception(failure);
    }
}

void rollBackDemoPNGCommit(const QString& temporaryPath, const QString& finalPath, const DemoCaptureIO& io,
                           const OptionalContainment& containment, bool finalWasPlaced)
{
    QStringList lines;
    // The final name is removed only when this commit put a file there: an older capture that the
    // failed commit never replaced is not its to take away.
    QStringList paths{temporaryPath};
    if (finalWasPlaced)
        paths.push_back(finalPath);
    // Each path has its own try block, so a failure on the temporary does not keep the final file
    // from being removed. Containment refusals are collected here too and end up as text in the
    // one pngRollbackFailed error.
    for (const QString& path : paths) {
        try {
            check(containment, path, QStringLiteral("inspect PNG rollback path"));
            if (io.fileExists(path)) {
                check(containment, path, QStringLiteral("remove PNG rollback path"));
                io.removeItem(path);
            }
        } catch (...) {
            lines.push_back(path + QStringLiteral(": ") + demoErrorDescription(std::current_exception()));
        }
    }
    if (!lines.isEmpty())
        throw DemoBatchCaptureError(Kind::pngRollbackFailed, finalPath, lines.join(QStringLiteral("; ")));
}

// For a PNG whose commit has already returned. A missing file is fine, and a refusal from the two
// checks passes unchanged because they stand outside the try block.
void rollBackCommittedDemoPNG(const QString& path, const DemoCaptureIO& io, const OptionalContainment& containment)
{
    check(containment, path, QStringLiteral("inspect committed PNG rollback path"));
    if (!io.fileExists(path))
        return;
    check(containment, path, QStringLiteral("remove committed PNG rollback path"));
    try {
        io.removeItem(path);
    } catch (...) {
        throw DemoBatchCaptureError(Kind::pngRollbackFailed, path, demoErrorDescription(std::current_exception()));
    }
}

// Does nothing when no earlier capture exists. A failed removal is reported as
// staleCaptureRemovalFailed, except for a containment refusal, which keeps its identity.
void removeStaleDemoCapture(const QString& finalPath, const DemoCaptureIO& io, const OptionalContainment& containment)
{
    check(containment, finalPath, QStringLiteral("inspect stale capture PNG"));
    if (!io.fileExists(finalPath))
        return;
    check(containment, finalPath, QStringLiteral("remove stale capture PNG"));
    wrapped([&] { io.removeItem(finalPath); },
            [&](const QString& reason) { return DemoBatchCaptureError(Kind::staleCaptureRemovalFailed, finalPath, reason); });
}

// Deletes by known names only, so other files in the folders stay, as do the folders themselves.
// The first failure ends the clean-up with an exception and leaves the remaining artifacts in
// place.
void removeGeneratedDemoArtifacts(const QString& folder, const QStringList& languages, const DemoCaptureIO& io,
                                  const OptionalContainment& containment)
{
    const auto removeArtifact = [&](const QString& path, const QString& inspect, const QString& removal) {
        check(containment, path, inspect);
        if (!io.fileExists(path))
            return;
        check(containment, path, removal);
        wrapped([&] { io.removeItem(path); },
                [&](const QString& reason) { return DemoBatchCaptureError(Kind::cleanupFailed, path, reason); });
    };
    for (const char* manifest : {"manifest.json", "manifest.json.tmp"})
        removeArtifact(QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(manifest)), QStringLiteral("inspect generated manifest artifact"),
               QStringLiteral("remove generated manifest artifact"));
    for (const QString& language : languages) {
        QStringList slugs;
        for (const auto scenario : allDemoScenarios())
            slugs.push_back(titleSlug(scenario));
        slugs.push_back(QStringLiteral("activityHistory")); // the name an older build used
        for (const QString& slug : slugs)
            removeArtifact(demoBatchPNGPath(folder, language, slug), QStringLiteral("inspect generated PNG artifact"),
                   QStringLiteral("remove generated PNG artifact"));
        // The temporaries of a batch that was killed while it wrote: only names this build makes
        // for one of this language's PNGs.
        const QString languageFolder = parentOf(demoBatchPNGPath(folder, language, slugs.front()));
        // The listing function is optional: a table without it still gets the fixed names removed,
        // and only the search for temporaries is skipped.
        if (!io.listDirectory)
            continue;
        check(containment, languageFolder, QStringLiteral("list stale temporary PNGs"));
        for (const QString& entry : io.listDirectory(languageFolder))
            for (const QString& slug : slugs)
                if (isTemporaryOf(entry, QFileInfo(demoBatchPNGPath(folder, language, slug)).fileName())) {
                    removeArtifact(languageFolder + QLatin1Char('/') + entry, QStringLiteral("inspect stale temporary PNG"),
                                   QStringLiteral("remove stale temporary PNG"));
                    // The entry has been dealt with, so the other slugs need not be tried on it.
                    break;
                }
    }
}

// False for a containment refusal raised while the manifest was being written, since that keeps
// its own kind, and for errors that are not batch capture errors.
bool isManifestFailure(const std::exception_ptr& error)
{
    const auto batch = asBatchCaptureError(error);
    return batch && (batch->kind == Kind::manifestEncodingFailed || batch->kind == Kind::manifestPersistenceFailed);
}

// The language is both folder and name ending: "/out", "en" and "activityHistory" give
// "/out/en/Orvo_activityHistory_en.png". The clean-up finds its files through this function, so a
// changed pattern leaves files with the old names behind.
QString demoBatchPNGPath(const QString& folder, const QString& language, const QString& slug)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + language + QStringLiteral("/Orvo_") + slug + QLatin1Char('_') + language
                           + QStringLiteral(".png"));
}

} // namespace orvo
