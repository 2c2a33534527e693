/*
 * Turns the language and output folder of a batch capture into a checked request. The URL form
 * looks for encoded separators in the raw query, decodes the values and passes them to the
 * two-value form, which maps the language, resolves root and output through symbolic links and
 * compares the results. The path helpers work on the real file system and report failures as
 * DemoPOSIXError; the parser turns these into its own error type.
 */
#include "demo/DemoBatchCaptureRequest.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace orvo {

namespace {

using RequestError = DemoBatchCaptureRequestError;

// Kept undecoded so that parse can still tell an encoded separator from a plain one.
struct RawItem {
    QString name;
    std::optional<QString> value; // still percent-encoded; none without "="
};

// Splits each piece at its first "=": "out=a=b" gives the value "a=b", "lang=" an empty value and
// "lang" none.
std::vector<RawItem> rawQueryItems(const QUrl& url)
{
    std::vector<RawItem> items;
    if (!url.hasQuery())
        return items;
    for (const QString& piece : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        const auto equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0)
            items.push_back({piece, std::nullopt});
        else
            items.push_back({piece.left(equals), piece.mid(equals + 1)});
    }
    return items;
}

// Percent escapes only; a plus sign stays a plus sign.
QString decoded(const QString& encoded) { return QUrl::fromPercentEncoding(encoded.toUtf8()); }

} // namespace

const QStringList& demoPresentationLanguages()
{
    static const QStringList languages{QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("zh-Hant")};
    return languages;
}

QString resolveExistingPathSymlinks(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        // Saved at once, because the calls that build the message may change errno.
        const int code = errno;
        throw DemoPOSIXError(code, path, QStringLiteral("Failed to resolve %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))));
    }
    return QFile::decodeName(resolved);
}

// Walks up until a component exists, collecting the names passed on the way. For "/a/b/c" with
// only "/a" present, "b" and "c" are collected, "/a" is resolved and "/b/c" is appended to the
// result.
QString resolveSymlinksAllowingMissingTail(const QString& path)
{
    QString existing = QDir::cleanPath(path);
    QStringList missing;
    while (existing != QLatin1String("/")) {
        struct stat status {};
        // lstat does not follow links, so a link whose target is gone counts as existing. realpath
        // then fails on it and the path is refused, instead of the link's name being kept as a
        // missing folder.
        if (::lstat(QFile::encodeName(existing).constData(), &status) == 0)
            break;
        const auto slash = existing.lastIndexOf(QLatin1Char('/'));
        missing.prepend(existing.mid(slash + 1));
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QString result = resolveExistingPathSymlinks(existing);
    // The root already ends in a slash, so the first name is joined to it without a second one.
    for (const QString& name : missing)
        result = result == QLatin1String("/") ? QLatin1Char('/') + name : result + QLatin1Char('/') + name;
    return result;
}

bool demoPathIsInside(const QString& path, const QString& root)
{
    if (path == root)
        return true;
    // The slash keeps the comparison on whole names: "/a/shots2" is not inside "/a/shots". Both
    // paths must already be clean, as ".." is not interpreted here.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

// Resolves the parent and appends the last name unchanged. If "/home/u/Desktop" links to
// "/data/desk", "/home/u/Desktop/Shots" becomes "/data/desk/Shots".
QString demoCaptureRootPath(const QString& root, const std::function<QString(const QString&)>& resolve)
{
    const QString clean = QDir::cleanPath(root);
    const auto slash = clean.lastIndexOf(QLatin1Char('/'));
    // No parent to split off: the path is the root, sits directly below it or has no slash, so it
    // is resolved as a whole.
    if (slash <= 0)
        return QDir::cleanPath(resolve(clean));
    struct stat status {};
    if (::lstat(QFile::encodeName(clean).constData(), &status) == 0 && S_ISLNK(status.st_mode))
        throw DemoPOSIXError(ELOOP, clean, clean + QStringLiteral(" is a symbolic link; Orvo does not follow links in its own folders"));
    const QString parent = QDir::cleanPath(resolve(clean.left(slash)));
    return parent == QLatin1String("/") ? clean.mid(slash) : parent + clean.mid(slash);
}

QString DemoBatchCaptureRequestParser::productionAllowedRoot()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/Orvo_Demo_Screenshots"));
}

DemoBatchCaptureRequest DemoBatchCaptureRequestParser::parse(const QUrl& url) const
{
    // A URL that cannot be split says nothing about where it would write.
    if (!url.isValid())
        throw RequestError(RequestError::Kind::pathResolutionFailed, url.toString(QUrl::FullyEncoded),
                           QStringLiteral("the URL cannot be split into its components"));
    const auto items = rawQueryItems(url);
    // Tested before decoding, since afterwards "%2F" and a typed slash look the same. Plain
    // slashes in the value are accepted.
    for (const char* name : {"lang", "out", "outputDir"}) {
        for (const auto& item : items) {
            if (item.name != QLatin1String(name))
                continue;
            if (item.value && (item.value->contains(QLatin1String("%2f"), Qt::CaseInsensitive)
                               || item.value->contains(QLatin1String("%5c"), Qt::CaseInsensitive)))
                throw RequestError(RequestError::Kind::encodedPathSeparator, QString::fromLatin1(name));
            break;
        }
    }
    // The first "lang" decides, even without a value. "lang" alone therefore means all languages,
    // while "lang=" gives an empty name, which is refused as invalid.
    std::optional<QString> language;
    for (const auto& item : items)
        if (decoded(item.name) == QLatin1String("lang")) {
            if (item.value)
                language = decoded(*item.value);
            break;
        }
    // "out" and "outputDir" are equal names: whichever comes first in the query wins, and later
    // ones are ignored.
    std::optional<QString> output;
    for (const auto& item : items) {
        const QString name = decoded(item.name);
        if (name == QLatin1String("out") || name == QLatin1String("outputDir")) {
            if (item.value)
                output = decoded(*item.value);
            break;
        }
    }
    return parse(language, output);
}

// Both forms of input end here. No language or "all" selects the three presentation languages, a
// known alias in any case selects one, and anything else throws.
DemoBatchCaptureRequest DemoBatchCaptureRequestParser::parse(const std::optional<QString>& language,
                                                             const std::optional<QString>& outputPath) const
{
    DemoBatchCaptureRequest request;
    const QString lowered = language ? language->toLower() : QString();
    if (!language || lowered == QLatin1String("all"))
        request.languages = demoPresentationLanguages();
    else if (lowered == QLatin1String("zh") || lowered == QLatin1String("zh-hans") || lowered == QLatin1String("cn"))
        request.languages = {QStringLiteral("zh-Hans")};
    else if (lowered == QLatin1String("en") || lowered == QLatin1String("english"))
        request.languages = {QStringLiteral("en")};
    else if (lowered == QLatin1String("zh-hant") || lowered == QLatin1String("tw") || lowered == QLatin1String("hk"))
        request.languages = {QStringLiteral("zh-Hant")};
    else
        throw RequestError(RequestError::Kind::invalidLanguage, *language);

    // Root and output are both brought to resolved form, because comparing a resolved path with an
    // unresolved one would fail wherever a link lies above the folder.
    QString root;
    try {
        root = demoCaptureRootPath(allowedRoot_, resolveSymlinks_);
    } catch (const DemoError& e) {
        throw RequestError(RequestError::Kind::pathResolutionFailed, allowedRoot_, e.description());
    }

    QString output = allowedRoot_;
    // An empty path counts as none given, and the allowed root itself becomes the output folder.
    if (outputPath && !outputPath->isEmpty()) {
        if (!outputPath->startsWith(QLatin1Char('/')))
            throw RequestError(RequestError::Kind::outputPathMustBeAbsolute, *outputPath);
        if (outputPath->contains(QLatin1Char('\\')))
            throw RequestError(RequestError::Kind::outputPathTraversal, *outputPath);
        // Looked for in the text as typed, because cleaning would fold the ".." away. Whole
        // components are compared: "/a/../b" is refused here, "/a/..b" is not.
        if (outputPath->split(QLatin1Char('/')).contains(QStringLiteral("..")))
            throw RequestError(RequestError::Kind::outputPathTraversal, *outputPath);
        output = *outputPath;
    }
    QString resolved;
    try {
        resolved = QDir::cleanPath(resolveSymlinks_(output));
    } catch (const DemoError& e) {
        throw RequestError(RequestError::Kind::pathResolutionFailed, output, e.description());
    }
    // Judged after links are resolved, so a link below the root that leads elsewhere is refused by
    // where it ends.
    if (!demoPathIsInside(resolved, root))
        throw RequestError(RequestError::Kind::outputOutsideAllowedRoot, resolved, root);
    // The request carries the resolved paths that were compared, not the text that was typed.
    request.outputDirectory = resolved;
    request.allowedRoot = root;
    return request;
}

} // namespace orvo
