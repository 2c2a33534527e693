#pragma once

#include <QString>

namespace orvo {

struct DistributionIdentity;

// What the core shares with the Focus filter: the app-group suite both read and write, the Focus
// configuration activity, and the notification the filter posts after it changed the suite.
struct FocusDistributionBoundary {
    QString suiteName;
    QString activityIdentifier;
    QString changedNotificationName;

    FocusDistributionBoundary(QString suiteName, QString activityIdentifier, QString changedNotificationName);
    explicit FocusDistributionBoundary(const DistributionIdentity& identity);

    // Always the direct edition's boundary: the Focus filter is shared by both editions.
    static const FocusDistributionBoundary& current();

    bool operator==(const FocusDistributionBoundary&) const = default;
};

} // namespace orvo
