#pragma once

#include <QSet>
#include <QUuid>

namespace orvo {

// Drops the failure report of a quit attempt that has meanwhile succeeded. In memory only.
class QuitFailureNotificationGate {
public:
    QuitFailureNotificationGate() = default;

    bool shouldSubmitFailure(const QUuid& attempt) const;
    void markSucceeded(const QUuid& attempt);

private:
    QSet<QUuid> succeededAttempts_;
};

} // namespace orvo
