#include "protection/ProtectionReason.h"

#include "platform/StringTables.h"

#include <QStringList>

namespace orvo {

QString icon(ProtectionReason reason)
{
    switch (reason) {
    case ProtectionReason::aiInUse: return QStringLiteral("sparkles");
    case ProtectionReason::audioPlaying: return QStringLiteral("speaker.wave.2.fill");
    case ProtectionReason::videoPlaying: return QStringLiteral("play.rectangle.fill");
    case ProtectionReason::microphoneInUse: return QStringLiteral("mic.fill");
    case ProtectionReason::cameraInUse: return QStringLiteral("video.fill");
    case ProtectionReason::downloadInProgress: return QStringLiteral("arrow.down.circle.fill");
    case ProtectionReason::uploadInProgress: return QStringLiteral("arrow.up.circle.fill");
    case ProtectionReason::performanceInProgress: return QStringLiteral("cpu.fill");
    case ProtectionReason::unsavedDocument: return QStringLiteral("doc.badge.ellipsis");
    }
    return {};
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
