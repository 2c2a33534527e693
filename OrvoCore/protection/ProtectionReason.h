#pragma once

#include "platform/RawEnum.h"

#include <QString>

#include <optional>
#include <set>

namespace orvo {

// Why an application must stay open right now. The raw value is both the English display text and
// the key of its translation.
enum class ProtectionReason {
    aiInUse,
    audioPlaying,
    videoPlaying,
    microphoneInUse,
    cameraInUse,
    downloadInProgress,
    uploadInProgress,
    performanceInProgress,
    unsavedDocument,
    // A terminal runs a job that closing it would end; it needs no rule.
    terminalJob,
};

template <>
struct RawEnumTraits<ProtectionReason> {
    using E = ProtectionReason;
    static constexpr std::array<std::pair<E, std::string_view>, 10> cases{{
        {E::aiInUse, "AI In Use"},
        {E::audioPlaying, "Audio Playing"},
        {E::videoPlaying, "Video Playing"},
        {E::microphoneInUse, "Microphone In Use"},
        {E::cameraInUse, "Camera In Use"},
        {E::downloadInProgress, "Download In Progress"},
        {E::uploadInProgress, "Upload In Progress"},
        {E::performanceInProgress, "High Performance Task"},
        {E::unsavedDocument, "Unsaved Document"},
        {E::terminalJob, "Running a Job"},
    }};
};

// Decisions travel as sets; iteration follows the declaration order above.
using ProtectionReasonSet = std::set<ProtectionReason>;

// The symbol name of the reason's icon.
QString icon(ProtectionReason reason);
// The symbol of the reason's badge on an application row; none for a reason without a badge of its
// own (AI use, a high-performance task, an unsaved document).
std::optional<QString> badgeIcon(ProtectionReason reason);
// The raw value translated into the interface language; the English text when there is none.
QString localizedDescription(ProtectionReason reason);
// "[Audio Playing, Camera In Use]": for log lines.
QString describe(const ProtectionReasonSet& reasons);

} // namespace orvo
