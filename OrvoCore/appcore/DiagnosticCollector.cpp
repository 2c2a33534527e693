/*
 * Builds the feedback report as one string, section by section, awaiting the helper client where a
 * section needs it. The machine-dependent answers come through Sources, so a caller can replace
 * the helper, the appearance or the log paths; the summary call without arguments takes
 * defaultSources. The helper's state travels as a HelperVersion to two text functions, and its
 * JSON counters become HelperCounter values for performanceSection. The log goes from a bounded
 * read in logTail to tailText, which trims it to whole characters.
 */
#include "appcore/DiagnosticCollector.h"

#include "helperclient/HelperToolClient.h"
#include "helperclient/HelperToolInstaller.h"
#include "platform/BuildInfo.h"
#include "platform/StringTables.h"
#include "platform/PerformanceDiagnostics.h"
#include "platform/PrivateFile.h"
#include "platform/Workspace.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QLocale>
#include <QStringDecoder>
#include <QStringList>
#include <QSysInfo>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orvo {

namespace {
// Rounds for display only: 0.004 seconds reads "0.00s".
QString twoDecimals(double seconds) { return QString::asprintf("%.2fs", seconds); }

// lstat does not follow links, so a dangling link counts as present and logTail picks that path
// instead of going on to the fallback.
bool exists(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}
} // namespace

DiagnosticCollector::Sources DiagnosticCollector::defaultSources()
{
    Sources sources;
    sources.helperVersion = [] { return inspectHelperVersion(); };
    sources.helperCounters = []() -> QCoro::Task<std::map<QString, HelperCounter>> {
        co_return helperCounters(co_await HelperToolClient::shared().performanceDiagnostics());
    };
    sources.accessibilityTrusted = [] { return Workspace::shared().hasWindowManagerAndKeySimulation(); };
    sources.appearance = [] { return paletteAppearance(); };
    // fallbackLogPath stays empty here, and exists() answers false for an empty path, so by
    // default only the helper's log is considered.
    sources.helperLogPath = QStringLiteral("/var/log/orvo/helper.log");
    return sources;
}

QCoro::Task<DiagnosticCollector::HelperVersion> DiagnosticCollector::inspectHelperVersion()
{
    const auto target = BuildInfo::main().stringValue(QString::fromLatin1(HelperToolInstaller::kHelperVersionKey));
    const HelperToolVersionStatus status = co_await HelperToolClient::shared().inspectVersionStatus(target);
    // The version texts are filled only for the states whose report text reads them; for the
    // others they stay empty and helperVersionText writes "N/A".
    HelperVersion version;
    switch (status.kind) {
    case HelperToolVersionStatus::Kind::available:
        version.status = HelperStatus::available;
        version.current = status.current;
        break;
    case HelperToolVersionStatus::Kind::updateRequired:
        version.status = HelperStatus::updateRequired;
        version.current = status.current;
        version.target = status.target;
        break;
    case HelperToolVersionStatus::Kind::notInstalled:
        version.status = HelperStatus::notInstalled;
        break;
    case HelperToolVersionStatus::Kind::versionUnavailable:
        version.status = HelperStatus::versionUnavailable;
        break;
    case HelperToolVersionStatus::Kind::repairRecommended:
        version.status = HelperStatus::repairRecommended;
        break;
    }
    co_return version;
}

std::map<QString, DiagnosticCollector::HelperCounter> DiagnosticCollector::helperCounters(const nlohmann::ordered_json& counters)
{
    std::map<QString, HelperCounter> result;
    if (!counters.is_object())
        return result;
    // A total or maximum that is not a number becomes 0 and the entry is kept.
    const auto seconds = [](const nlohmann::ordered_json& value) { return value.is_number() ? value.get<double>() : 0.0; };
    for (const auto& [name, value] : counters.items()) {
        // An incomplete entry is skipped alone, the rest still count. The check must come before
        // the lookups below, because operator[] on a const JSON object requires the key to exist.
        if (!value.is_object() || !value.contains("count") || !value.contains("total") || !value.contains("max"))
            continue;
        const auto& count = value["count"];
        HelperCounter counter;
        // The count stays text: a JSON string is taken as it is, anything else as its JSON form,
        // so 12 and "12" both show as 12.
        counter.count = QString::fromStdString(count.is_string() ? count.get<std::string>() : count.dump());
        counter.total = seconds(value["total"]);
        counter.max = seconds(value["max"]);
        result.emplace(QString::fromStdString(name), counter);
    }
    return result;
}

QString DiagnosticCollector::paletteAppearance()
{
    // The palette needs a QGuiApplication. With a plain QCoreApplication, or no application object
    // at all, the cast gives null.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QStringLiteral("Unknown");
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 1: a window colour of #202020 has about 0.13 and is "Dark", #f0f0f0
    // has about 0.94 and is "Light". Exactly 0.5 counts as light.
    return window.lightnessF() < 0.5 ? QStringLiteral("Dark") : QStringLiteral("Light");
}

QCoro::Task<QString> DiagnosticCollector::getDiagnosticSummary() { co_return co_await getDiagnosticSummary(defaultSources()); }

QString DiagnosticCollector::architecture()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return QStringLiteral("Unknown");
    return QString::fromLocal8Bit(names.machine);
}

QString DiagnosticCollector::tailText(const QByteArray& lastBytes)
{
    // The cut may have landed inside a character: start at the next one.
    qsizetype start = 0;
    // UTF-8 continuation bytes look like 10xxxxxx, and a character has at most three of them. If
    // the cut falls after the first byte of E2 86 92, the remaining 86 92 are skipped and start is
    // 2. A longer run is not a cut character, so it is left for the decoder to report.
    while (start < lastBytes.size() && start < 3 && (static_cast<unsigned char>(lastBytes.at(start)) & 0xC0) == 0x80)
        ++start;
    // Stateless makes an incomplete sequence at the end an error too, instead of holding it back
    // for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(lastBytes.mid(start));
    if (decoder.hasError())
        return QStringLiteral("Error: Unable to decode log file (non-UTF8 content)");
    // Walks back from the end one grapheme at a time, so a letter with its combining accent counts
    // once and is not split. The result can therefore hold more than 1000 QChars. When the start
    // is reached first, the finder gives -1 and the whole text is kept.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int characters = 0;
    qsizetype position = text.size();
    while (characters < kLogTailCharacters) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            break;
        position = previous;
        ++characters;
    }
    return text.mid(position);
}

QString DiagnosticCollector::logTail(const QString& helperLogPath, const QString& fallbackLogPath)
{
    // The fallback is used only when the helper's log does not exist. A log that exists but cannot
    // be opened gives the failure text.
    QString path;
    if (exists(helperLogPath))
        path = helperLogPath;
    else if (exists(fallbackLogPath))
        path = fallbackLogPath;
    else
        return QStringLiteral("No log files found.");
    QString error;
    const int fd = openPrivateFile(path, O_RDONLY, 0600, &error);
    if (fd < 0)
        return QStringLiteral("Failed to read logs from ") + path + QStringLiteral(": ") + error;
    // Seeking to the end yields the size, the second seek goes to where the tail begins: 5000
    // bytes start at 3000, 1200 bytes at 0. A file that cannot seek fails here.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0 || ::lseek(fd, size > kLogTailBytes ? size - kLogTailBytes : 0, SEEK_SET) < 0) {
        // Read errno before close(), which may overwrite it.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return QStringLiteral("Failed to read logs from ") + path + QStringLiteral(": ") + reason;
    }
    // The size is fixed now, so lines the helper appends during the read are not included.
    QByteArray bytes(qsizetype(std::min<off_t>(size, kLogTailBytes)), '\0');
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
        // A signal interrupted the read before any data came: try again.
        if (n < 0 && errno == EINTR)
            continue;
        // End of file, for example after the log was shortened, or another error ends the loop;
        // the bytes read so far are still shown.
        if (n <= 0)
            break;
        filled += n;
    }
    ::close(fd);
    // Drops the zero bytes of the part that was not filled, which would otherwise end up in the
    // report.
    bytes.truncate(filled);
    return tailText(bytes);
}

QString DiagnosticCollector::helperStatusText(const HelperVersion& version)
{
    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when a state is added. The empty return below serves only values outside the enum.
    switch (version.status) {
    case HelperStatus::available:
        return QStringLiteral("Installed & Active");
    case HelperStatus::updateRequired:
        return QStringLiteral("Update required");
    case HelperStatus::notInstalled:
        return QStringLiteral("Not Installed");
    case HelperStatus::versionUnavailable:
        return QStringLiteral("Installed (version unavailable)");
    case HelperStatus::repairRecommended:
        return QStringLiteral("Installed (repair recommended)");
    }
    return {};
}

QString DiagnosticCollector::helperVersionText(const HelperVersion& version)
{
    // The caller puts "(v" in front and ")" behind, so an update from 1.2 to 1.3 reads "(v1.2 →
    // 1.3)" and a state without a version "(vN/A)".
    switch (version.status) {
    case HelperStatus::available:
        return version.current.trimmed();
    case HelperStatus::updateRequired:
        return version.current + QStringLiteral(" → ") + version.target;
    default:
        return QStringLiteral("N/A");
    }
}

QString DiagnosticCollector::performanceSection(const std::map<QString, HelperCounter>& helperCounters)
{
    // Without a snapshot the helper's counters are left out as well, even if the caller passed
    // some. The helper's lines come sorted by name, as the map orders them.
    const auto snapshot = PerformanceDiagnostics::shared().snapshot();
    if (!snapshot)
        return QStringLiteral("Disabled (local-only opt-in)");
    QStringList lines;
    for (const auto& [name, counter] : snapshot->counters)
        lines << name + QStringLiteral(": count=") + QString::number(counter.count) + QStringLiteral(", total=")
                     + twoDecimals(counter.totalDuration) + QStringLiteral(", max=") + twoDecimals(counter.maxDuration);
    for (const auto& [name, counter] : helperCounters)
        lines << name + QStringLiteral(": count=") + counter.count + QStringLiteral(", total=") + twoDecimals(counter.total)
                     + QStringLiteral(", max=") + twoDecimals(counter.max);
    return lines.join(QLatin1Char('\n'));
}

// Sources is taken by value: the coroutine keeps its own copy, which must outlive the suspensions
// at each co_await.
QCoro::Task<QString> DiagnosticCollector::getDiagnosticSummary(Sources sources)
{
    const BuildInfo bundle = BuildInfo::main();
    QString report = QStringLiteral("--- Diagnostic Information ---\nApp Version: ");
    report += bundle.orvoDisplayVersion() + QStringLiteral(" (");
    report += bundle.stringValue(QString::fromLatin1(BuildInfo::kVersionKey)).value_or(QStringLiteral("Unknown"));
    report += QStringLiteral(")\nUpdate Channel: ") + bundle.orvoDefaultUpdateChannel();
    report += QStringLiteral("\nOS Version: ") + QSysInfo::prettyProductName();
    report += QStringLiteral("\nArchitecture: ") + architecture();
    report += QStringLiteral("\nLocale: ") + QLocale::system().name();
    const QString preferred = StringTables::base().languageCode();
    report += QStringLiteral(" (Preferred: ") + (preferred.isEmpty() ? QStringLiteral("Unknown") : preferred);
    // Calling an empty std::function throws, so each source is tested first. A missing appearance
    // reads "Unknown", a missing accessibility check "Denied".
    report += QStringLiteral(")\nAppearance: ") + (sources.appearance ? sources.appearance() : QStringLiteral("Unknown"));
    const bool trusted = sources.accessibilityTrusted && sources.accessibilityTrusted();
    report += QStringLiteral("\n\n--- Permissions ---\nAccessibility: ") + (trusted ? QStringLiteral("Granted") : QStringLiteral("Denied"));
    // This system has no disk-access gate: the permission does not exist here.
    report += QStringLiteral("\nFull Disk Access: not needed on this platform");

    // The default state is notInstalled, so without a source the line reads "Not Installed
    // (vN/A)".
    HelperVersion helper;
    if (sources.helperVersion)
        helper = co_await sources.helperVersion();
    report += QStringLiteral("\nHelper Tool: ") + helperStatusText(helper) + QStringLiteral(" (v") + helperVersionText(helper);
    report += QStringLiteral(")\n\n--- Recent Helper Logs ---\n") + logTail(sources.helperLogPath, sources.fallbackLogPath);

    std::map<QString, HelperCounter> counters;
    // The helper is asked only while recording is on, since performanceSection drops its counters
    // otherwise.
    const bool recording = PerformanceDiagnostics::shared().isEnabled();
    if (recording && sources.helperCounters)
        counters = co_await sources.helperCounters();
    report += QStringLiteral("\n\n--- Local Performance Diagnostics ---\n") + performanceSection(counters);
    report += QStringLiteral("\n-----------------------------");
    co_return report;
}

} // namespace orvo
