/*
 * Remembers the ids of succeeded attempts in a set, so marking one twice changes nothing.
 */
#include "history/QuitFailureNotificationGate.h"

namespace orvo {

bool QuitFailureNotificationGate::shouldSubmitFailure(const QUuid& attempt) const { return !succeededAttempts_.contains(attempt); }

void QuitFailureNotificationGate::markSucceeded(const QUuid& attempt) { succeededAttempts_.insert(attempt); }

} // namespace orvo
