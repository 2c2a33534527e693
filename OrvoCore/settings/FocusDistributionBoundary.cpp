/*
 * Builds the set of names shared with the Focus filter, either from three given strings or from a
 * distribution identity, whose std::string values are converted as UTF-8.
 */
#include "settings/FocusDistributionBoundary.h"

#include "Shared/DistributionIdentity.h"

namespace orvo {

FocusDistributionBoundary::FocusDistributionBoundary(QString suiteName, QString activityIdentifier, QString changedNotificationName)
    : suiteName(std::move(suiteName))
    , activityIdentifier(std::move(activityIdentifier))
    , changedNotificationName(std::move(changedNotificationName))
{
}

FocusDistributionBoundary::FocusDistributionBoundary(const DistributionIdentity& identity)
    : FocusDistributionBoundary(QString::fromStdString(identity.appGroupIdentifier),
                                QString::fromStdString(identity.focusActivityIdentifier),
                                QString::fromStdString(identity.focusChangedNotificationName()))
{
}

// The boundary is built on the first call and then kept for the life of the process, so the
// returned reference stays valid until exit.
const FocusDistributionBoundary& FocusDistributionBoundary::current()
{
    static const FocusDistributionBoundary boundary(DistributionIdentity::forChannel(DistributionChannel::direct));
    return boundary;
}

} // namespace orvo
