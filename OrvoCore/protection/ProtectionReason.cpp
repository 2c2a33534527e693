#include "protection/ProtectionReason.h"

#include "platform/StringTables.h"

#include <QStringList>

#include <array>

namespace orvo {

namespace {

// Each reason's symbols, in the enumeration's order: its own, and the one an application row's
// badge shows for it (none: the reason has no badge of its own and the row goes on to the lists).
// The badge names the device or medium in use where the reason's own symbol names the activity.
struct ReasonSymbols {
    ProtectionReason reason;
    const char* icon;
    const char* badge;
};
constexpr std::array<ReasonSymbols, 10> kReasonSymbols{{
    {ProtectionReason::aiInUse, "sparkles", nullptr},
    {ProtectionReason::audioPlaying, "speaker.wave.2.fill", "speaker.wave.2.fill"},
    {ProtectionReason::videoPlaying, "play.rectangle.fill", "play.tv.fill"},
    {ProtectionReason::microphoneInUse, "mic.fill", "mic.fill"},
    {ProtectionReason::cameraInUse, "video.fill", "camera.fill"},
    {ProtectionReason::downloadInProgress, "arrow.down.circle.fill", "arrow.down.circle.fill"},
    {ProtectionReason::uploadInProgress, "arrow.up.circle.fill", "arrow.up.circle.fill"},
    {ProtectionReason::performanceInProgress, "cpu.fill", nullptr},
    {ProtectionReason::unsavedDocument, "doc.badge.ellipsis", nullptr},
    {ProtectionReason::terminalJob, "terminal.fill", "terminal.fill"},
}};
static_assert(kReasonSymbols.size() == rawEnumCases<ProtectionReason>().size());
static_assert([] {
    for (std::size_t i = 0; i < kReasonSymbols.size(); ++i)
        if (kReasonSymbols[i].reason != rawEnumCases<ProtectionReason>()[i].first)
            return false;
    return true;
}());

const ReasonSymbols& symbolsOf(ProtectionReason reason) { return kReasonSymbols[static_cast<std::size_t>(reason)]; }

} // namespace

QString icon(ProtectionReason reason) { return QString::fromLatin1(symbolsOf(reason).icon); }

std::optional<QString> badgeIcon(ProtectionReason reason)
{
    if (const char* badge = symbolsOf(reason).badge)
        return QString::fromLatin1(badge);
    return std::nullopt;
}

QString localizedDescription(ProtectionReason reason)
{
    return StringTables::localizedCore().localizedString(rawValue(reason));
}

QString describe(const ProtectionReasonSet& reasons)
{
    QStringList names;
    for (ProtectionReason reason : reasons)
        names << rawValue(reason);
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace orvo
