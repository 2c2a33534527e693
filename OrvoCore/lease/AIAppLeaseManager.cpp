/*
 * Keeps the leases with which AI agents hold off the auto-closing of an app, and decides at quit
 * time whether the app may close. Leases, pending close checks and one-time quit decisions sit in
 * separate tables tied together by the app's canonical key. Once a lease stops protecting, a
 * preflight can ask its holder through a close check; an accepted reply extends or drops the lease
 * and leaves a decision for the next preflight to use up. No timer runs here: outdated entries are
 * dropped when close checks, replies and preflights come in.
 */
#include "lease/AIAppLeaseManager.h"

#include "lease/AIAppLeasePolicy.h"
#include "platform/StringTables.h"
#include "platform/Json.h"
#include "platform/Scheduler.h"
#include "vocabulary/AppInfo.h"

#include <QUuid>

namespace orvo {

namespace {

using Event = ActivityHistoryEvent;
using AIAppLeasePolicy::canonicalKey;

// Equal texts skip the canonical form; otherwise two spellings match when canonicalKey maps both
// to the same text.
bool sameText(const QString& a, const QString& b) { return a == b || canonicalKey(a) == canonicalKey(b); }

} // namespace

// An empty clock falls back to the scheduler's wall time. Every lease and close-check deadline is
// set and compared through now_, so a supplied clock controls all of them.
AIAppLeaseManager::AIAppLeaseManager(Clock now)
    : now_(now ? std::move(now) : Clock([] { return Scheduler::main().wallNow(); }))
{
}

void AIAppLeaseManager::setActivityHistoryRecorder(ActivityHistoryRecorder recorder) { activityHistoryRecorder_ = std::move(recorder); }

// Each end time belongs to the next state: with a lease end of 100 and a grace end of 130, 99 is
// active, 100 is grace and 130 is expired.
AIAppLeaseManager::LeaseStatus AIAppLeaseManager::statusAt(const LeaseRecord& record, Date t)
{
    if (t < record.leaseExpiresAt)
        return LeaseStatus::active;
    if (t < record.graceExpiresAt)
        return LeaseStatus::grace;
    return LeaseStatus::expired;
}

// Restarts both deadlines from now, not from the old lease end, so renewing early does not add up
// time. lastCloseCheckAt is left alone: a renewed record keeps it, while beginLease passes in a
// fresh record.
void AIAppLeaseManager::grant(const QString& appKey, const QString& holderId, std::int64_t requestedLeaseSeconds,
                              LeaseRecord& record)
{
    // The policy turns the requested seconds into the granted ones; callers report the granted
    // figure back, so agents must go by the reply and not by their request.
    const std::int64_t e = AIAppLeasePolicy::grantedSeconds(requestedLeaseSeconds);
    const Date t = now_();
    record.appKey = appKey;
    record.holderId = holderId;
    record.leaseExpiresAt = t.addingSeconds(double(e));
    record.graceExpiresAt = t.addingSeconds(double(e + AIAppLeasePolicy::graceSeconds));
    record.lastHeartbeatAt = t;
    record.effectiveLeaseSeconds = e;
}

AIAppLeaseResponse AIAppLeaseManager::beginLease(const QString& appKey, const QString& holderId, std::int64_t requestedLeaseSeconds)
{
    const QString key = canonicalKey(appKey);
    // Only another holder's protecting lease stands in the way. The same holder may begin again,
    // and a lapsed lease can be taken over by anyone.
    if (const auto it = leases_.constFind(key); it != leases_.cend())
        if (protects(statusAt(*it, now_())) && !sameText(it->holderId, holderId))
            return {{}, AIAppLeaseResponseCode::leaseConflict, std::nullopt};

    LeaseRecord fresh;
    grant(appKey, holderId, requestedLeaseSeconds, fresh);
    // Read before the record is moved into the table, as it is needed for the reply.
    const std::int64_t granted = fresh.effectiveLeaseSeconds;
    leases_.insert(key, std::move(fresh));
    // A new lease supersedes whatever was asked or answered about the old one: a late "allow"
    // for the old lease must not quit the application under the new one.
    autoQuitDecisions_.remove(key);
    if (const auto id = closeCheckRequestIdByApp_.constFind(key); id != closeCheckRequestIdByApp_.cend())
        removePendingCloseCheck(*id);
    record("AI protection started for %@", "Orvo will keep the app from auto-closing while AI protection remains active.", appKey,
           Event::Action::aiLeaseStarted, Event::Outcome::info, Event::ReasonCode::aiLeaseActive);
    return {{}, AIAppLeaseResponseCode::accepted, granted};
}

// Extends an existing lease, or begins one if the app has none. Unlike beginLease, it turns away
// another holder even when the stored lease has lapsed, as long as the record is still kept.
AIAppLeaseResponse AIAppLeaseManager::renewLease(const QString& appKey, const QString& holderId, std::int64_t requestedLeaseSeconds)
{
    const QString key = canonicalKey(appKey);
    const auto it = leases_.find(key);
    if (it == leases_.end())
        return beginLease(appKey, holderId, requestedLeaseSeconds);
    if (!sameText(it->holderId, holderId))
        return {{}, AIAppLeaseResponseCode::holderMismatch, std::nullopt};
    // Passes the record's own key and holder back in, so the spelling from the first request
    // survives a renewal that spells them differently.
    grant(it->appKey, it->holderId, requestedLeaseSeconds, *it);
    return {{}, AIAppLeaseResponseCode::accepted, it->effectiveLeaseSeconds};
}

AIAppLeaseResponse AIAppLeaseManager::endLease(const QString& appKey, const QString& holderId)
{
    const QString key = canonicalKey(appKey);
    const auto it = leases_.find(key);
    // Ending a lease that does not exist is accepted, so a repeated call does no harm; it writes
    // no history and emits no signal.
    if (it == leases_.end())
        return {{}, AIAppLeaseResponseCode::accepted, std::nullopt};
    if (!sameText(it->holderId, holderId))
        return {{}, AIAppLeaseResponseCode::holderMismatch, std::nullopt};
    leases_.erase(it);
    record("AI protection ended for %@", "Orvo can return this app to its normal auto-close rules.", appKey, Event::Action::aiLeaseEnded,
           Event::Outcome::info, Event::ReasonCode::aiLeaseEnded);
    // Emitted after the lease is erased, so a listener that queries the manager no longer finds
    // it.
    leaseEnded.emit(appKey);
    return {{}, AIAppLeaseResponseCode::accepted, std::nullopt};
}

// Returns a new request only for a lease that is still on record but no longer protects, with no
// check pending and the cooldown over. The caller gets the request to pass on; nothing is sent
// from here.
std::optional<AIAppCloseCheckRequest> AIAppLeaseManager::closeCheckRequestIfNeeded(const QString& appKey)
{
    // Runs first so that a check that timed out unanswered does not count as pending below.
    pruneExpiredCloseChecks();
    pruneExpiredLeases();
    const QString key = canonicalKey(appKey);
    const auto it = leases_.find(key);
    if (it == leases_.end() || protects(statusAt(*it, now_())))
        return std::nullopt;
    if (closeCheckRequestIdByApp_.contains(key))
        return std::nullopt;
    const Date t = now_();
    if (it->lastCloseCheckAt && t.secondsSince(*it->lastCloseCheckAt) < double(AIAppLeasePolicy::closeCheckCooldownSeconds))
        return std::nullopt;

    // Stamped when the question is asked, not when it is answered, so an unanswered check starts
    // the cooldown too.
    it->lastCloseCheckAt = t;
    AIAppCloseCheckRequest request{uuidString(QUuid::createUuid()), it->appKey, it->holderId, AIAppLeasePolicy::closeCheckTimeoutSeconds};
    pendingCloseChecks_.insert(request.requestId, {request, t.addingSeconds(double(AIAppLeasePolicy::closeCheckTimeoutSeconds))});
    closeCheckRequestIdByApp_.insert(key, request.requestId);
    // Overwrites an answer left from an earlier check, so an old "allow" cannot settle the new
    // question. Preflight treats ignore like no decision.
    autoQuitDecisions_.insert(key, AutoQuitLeaseDecision::ignore);
    return request;
}

AIAppLeaseResponse AIAppLeaseManager::applyCloseCheckReply(const QString& requestId, const QString& holderId, const QString& appKey,
                                                           std::optional<AIAppLeaseReplyResult> result,
                                                           std::optional<std::int64_t> leaseSeconds)
{
    pruneExpiredCloseChecks();
    const QString id = canonicalKey(requestId);
    const auto it = pendingCloseChecks_.constFind(id);
    if (it == pendingCloseChecks_.cend())
        return {requestId, AIAppLeaseResponseCode::requestExpired, std::nullopt};
    // A copy, because removePendingCloseCheck erases the entry while its app and holder are still
    // to be compared.
    const PendingCloseCheck check = *it;
    if (check.expiresAt <= now_()) {
        removePendingCloseCheck(id);
        return {requestId, AIAppLeaseResponseCode::requestExpired, std::nullopt};
    }
    // Removed before the reply is checked, so each request takes one reply: a wrong app, holder or
    // payload uses it up as well, and a second try gets requestExpired.
    removePendingCloseCheck(id);
    if (!sameText(check.request.appKey, appKey))
        return {requestId, AIAppLeaseResponseCode::unknownApp, std::nullopt};
    if (!sameText(check.request.holderId, holderId))
        return {requestId, AIAppLeaseResponseCode::holderMismatch, std::nullopt};

    const QString key = canonicalKey(appKey);
    if (!result)
        return {requestId, AIAppLeaseResponseCode::invalidPayload, std::nullopt};
    if (*result == AIAppLeaseReplyResult::extendLease) {
        if (!leaseSeconds) {
            autoQuitDecisions_.insert(key, AutoQuitLeaseDecision::ignore);
            return {requestId, AIAppLeaseResponseCode::invalidPayload, std::nullopt};
        }
        // If the lease is gone by now, renewLease begins a new one, and beginLease clears the
        // app's decision. The decision must therefore be stored after this call.
        AIAppLeaseResponse renewed = renewLease(appKey, holderId, *leaseSeconds);
        // The lease operations leave the request id empty; it is filled in here so the agent can
        // match the reply.
        renewed.requestId = requestId;
        if (renewed.code != AIAppLeaseResponseCode::accepted) {
            autoQuitDecisions_.insert(key, AutoQuitLeaseDecision::ignore);
            return renewed;
        }
        autoQuitDecisions_.insert(key, AutoQuitLeaseDecision::blockAndExtend);
        record("AI extended protection for %@", "Orvo will keep the app running for longer before trying to close it again.", appKey,
               Event::Action::protectionBecameActive, Event::Outcome::blocked, Event::ReasonCode::aiLeaseExtended);
        return renewed;
    }
    // Stored apart from the lease, so the answer outlives the erase below until a preflight or
    // consumeAutoQuitDecision takes it.
    autoQuitDecisions_.insert(key, AutoQuitLeaseDecision::allow);
    // Only the lease of the holder that was asked goes; another holder's lease is not its to give up.
    if (const auto lease = leases_.constFind(key); lease != leases_.cend() && sameText(lease->holderId, holderId))
        leases_.erase(lease);
    record("AI allowed %@ to close", "Orvo received confirmation that the app may close now.", appKey, Event::Action::aiLeaseEnded,
           Event::Outcome::info, Event::ReasonCode::aiCloseCheckAllowed);
    leaseEnded.emit(appKey);
    return {requestId, AIAppLeaseResponseCode::accepted, std::nullopt};
}

// Hands out a decision once: the first call returns and removes it, the next returns ignore, the
// same as for an app that has none.
AutoQuitLeaseDecision AIAppLeaseManager::consumeAutoQuitDecision(const QString& appKey)
{
    const auto it = autoQuitDecisions_.find(canonicalKey(appKey));
    if (it == autoQuitDecisions_.end())
        return AutoQuitLeaseDecision::ignore;
    const AutoQuitLeaseDecision taken = *it;
    autoQuitDecisions_.erase(it);
    return taken;
}

// The order of the tests is the rule: a stored answer wins over the lease, a protecting lease over
// any close check, and a pending check over asking anew.
AutoQuitLeasePreflightOutcome AIAppLeaseManager::decidePreflight(const QString& appKey)
{
    pruneExpiredCloseChecks();
    pruneExpiredLeases();
    const QString key = canonicalKey(appKey);
    const auto decision = autoQuitDecisions_.constFind(key);
    if (decision != autoQuitDecisions_.cend()) {
        // Copied before the erase invalidates the iterator. An ignore is used up too, but falls
        // through to the lease tests below.
        const AutoQuitLeaseDecision taken = *decision;
        autoQuitDecisions_.erase(decision);
        if (taken == AutoQuitLeaseDecision::allow)
            return AutoQuitLeasePreflightOutcome::proceed();
        if (taken == AutoQuitLeaseDecision::blockAndExtend)
            return AutoQuitLeasePreflightOutcome::blockLeaseExtended();
    }
    const auto it = leases_.constFind(key);
    if (it == leases_.cend())
        return AutoQuitLeasePreflightOutcome::proceed();
    if (protects(statusAt(*it, now_())))
        return AutoQuitLeasePreflightOutcome::blockActiveLease();
    if (const auto id = closeCheckRequestIdByApp_.constFind(key); id != closeCheckRequestIdByApp_.cend() && pendingCloseChecks_.contains(*id))
        return AutoQuitLeasePreflightOutcome::waitingForCloseCheck();
    if (!it->lastCloseCheckAt) {
        // This call prunes and changes leases_, so the iterator above must not be used after it;
        // both paths return at once.
        if (auto request = closeCheckRequestIfNeeded(appKey))
            return AutoQuitLeasePreflightOutcome::issueCloseCheck(std::move(*request));
        return AutoQuitLeasePreflightOutcome::proceed();
    }
    // Reached when the last check is no longer pending. The app keeps waiting until the cooldown
    // since that check has passed, then closes without an answer, so a silent agent cannot hold it
    // open for good.
    if (now_().secondsSince(*it->lastCloseCheckAt) < double(AIAppLeasePolicy::closeCheckCooldownSeconds))
        return AutoQuitLeasePreflightOutcome::waitingForCloseCheck();
    return AutoQuitLeasePreflightOutcome::proceed();
}

AIAppLeaseManager::LeaseSnapshot AIAppLeaseManager::makeSnapshot(const LeaseRecord& record, Date t)
{
    LeaseSnapshot snapshot = record;
    // Worked out for the given moment, since the passing of time alone changes it and grant does
    // not store it.
    snapshot.status = statusAt(record, t);
    return snapshot;
}

std::optional<AIAppLeaseManager::LeaseSnapshot> AIAppLeaseManager::snapshot(const QString& appKey) const
{
    const auto it = leases_.constFind(canonicalKey(appKey));
    if (it == leases_.cend())
        return std::nullopt;
    return makeSnapshot(*it, now_());
}

std::map<QString, AIAppLeaseManager::LeaseSnapshot> AIAppLeaseManager::snapshotsNow(const std::set<QString>& appKeys) const
{
    std::map<QString, LeaseSnapshot> result;
    if (leases_.isEmpty())
        return result;
    // Results carry the caller's spelling of each key, so they can be looked up with the same
    // text; apps without a lease are left out.
    for (const QString& appKey : appKeys)
        if (const auto it = leases_.constFind(canonicalKey(appKey)); it != leases_.cend())
            result.emplace(appKey, makeSnapshot(*it, now_()));
    return result;
}

std::map<QString, AIAppLeaseListEntry> AIAppLeaseManager::activeLeases() const
{
    // Every list reply names each lease's status: the two texts are made once and shared.
    static const QString activeText = rawValue(LeaseStatus::active);
    static const QString graceText = rawValue(LeaseStatus::grace);
    std::map<QString, AIAppLeaseListEntry> result;
    // One moment for the whole list, so all entries are judged against the same time.
    const Date t = now_();
    for (const LeaseRecord& record : leases_) {
        const LeaseStatus status = statusAt(record, t);
        if (protects(status))
            result.insert_or_assign(record.appKey, AIAppLeaseListEntry{record.holderId, internetDateTime(record.leaseExpiresAt),
                                                                       status == LeaseStatus::active ? activeText : graceText});
    }
    return result;
}

// Also true for a lapsed lease until the retention time after its grace end is over. The limit
// mirrors pruneExpiredLeases, so the answer is right even before pruning has run.
bool AIAppLeaseManager::holdsLease(const QString& holderId) const
{
    const QString holder = canonicalKey(holderId);
    const Date t = now_();
    for (const LeaseRecord& record : leases_)
        if (canonicalKey(record.holderId) == holder
            && t.secondsSince(record.graceExpiresAt) < double(AIAppLeasePolicy::expiredRetentionSeconds))
            return true;
    return false;
}

// Takes the key by value so the coroutine owns it; a reference could outlive the caller's string.
QCoro::Task<AutoQuitLeasePreflightOutcome> AIAppLeaseManager::preflightForAutoQuit(QString appKey)
{
    co_return decidePreflight(appKey);
}

QCoro::Task<std::map<QString, AIAppLeaseManager::LeaseSnapshot>> AIAppLeaseManager::snapshots(std::set<QString> appKeys)
{
    co_return snapshotsNow(appKeys);
}

QString AIAppLeaseManager::internetDateTime(Date date)
{
    // Whole seconds, rounded down, so a lease end never reads later than it is.
    const auto seconds = qint64(std::floor(date.unixSeconds()));
    // Every list reply spells each lease's end: written by hand in UTC, without QDateTime's
    // time-zone and locale machinery. Days to a civil date as in H. Hinnant's days_from_civil inverse.
    const qint64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    // Between 0 and 86399 even before 1970, as days is rounded down: second -1 gives day -1 and
    // 86399, that is 1969-12-31T23:59:59Z.
    const qint64 secondOfDay = seconds - days * 86400;
    // Counts from 0000-03-01, so that a leap day falls at the end of its year. Day 0 becomes
    // 719468, which is era 4, day 135080 of that era.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing: for day 135080, (135080 - 92 + 3 - 0) / 365 gives
    // year 369 and dayOfYear 306.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. Day 306 gives mp 10, day 1 and month 1.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year: 369 + 1600 + 1 = 1970.
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1 || year > 9999) // outside the four-digit years: Qt's spelling
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
    char text[21];
    // Fills from the right with leading zeros, so month 3 in width 2 becomes "03". Higher digits
    // that do not fit would be dropped, hence the year test above.
    const auto put = [&text](int at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, secondOfDay / 3600, 2);
    text[13] = ':';
    // Second 3725 of the day gives hour 1, minute 62 % 60 = 2 and second 5, written 01:02:05.
    put(14, secondOfDay / 60 % 60, 2);
    text[16] = ':';
    put(17, secondOfDay % 60, 2);
    text[19] = 'Z';
    return QString::fromLatin1(text, 20);
}

void AIAppLeaseManager::pruneExpiredCloseChecks()
{
    if (pendingCloseChecks_.isEmpty())
        return;
    const Date t = now_();
    for (auto it = pendingCloseChecks_.begin(); it != pendingCloseChecks_.end();) {
        if (it->expiresAt <= t) {
            // The app's index entry goes with the check; left behind, it would keep
            // closeCheckRequestIfNeeded from asking again.
            closeCheckRequestIdByApp_.remove(canonicalKey(it->request.appKey));
            it = pendingCloseChecks_.erase(it);
        } else {
            ++it;
        }
    }
}

// Drops a lapsed lease only after the retention time, which leaves its record available for a
// close check with the holder.
void AIAppLeaseManager::pruneExpiredLeases()
{
    if (leases_.isEmpty())
        return;
    const Date t = now_();
    for (auto it = leases_.begin(); it != leases_.end();) {
        if (statusAt(*it, t) == LeaseStatus::expired
            && t.secondsSince(it->graceExpiresAt) >= double(AIAppLeasePolicy::expiredRetentionSeconds)) {
            const QString key = it.key();
            // Touches only the close-check tables, so the iterator over leases_ stays valid.
            if (const auto id = closeCheckRequestIdByApp_.constFind(key); id != closeCheckRequestIdByApp_.cend())
                removePendingCloseCheck(*id);
            autoQuitDecisions_.remove(key);
            it = leases_.erase(it);
        } else {
            ++it;
        }
    }
}

void AIAppLeaseManager::removePendingCloseCheck(const QString& requestId)
{
    const auto it = pendingCloseChecks_.constFind(requestId);
    if (it == pendingCloseChecks_.cend())
        return;
    // Done while the check still exists, as its app key is read from it. The requestId argument
    // may refer to the very entry removed here, so it must not be read afterwards.
    closeCheckRequestIdByApp_.remove(canonicalKey(it->request.appKey));
    pendingCloseChecks_.erase(it);
}

// Does nothing without a recorder. The queued call holds its own copy of the recorder, so
// replacing it later does not affect events already posted.
void AIAppLeaseManager::record(const char* message, const char* details, const QString& appKey, Event::Action action,
                               Event::Outcome outcome, Event::ReasonCode reasonCode)
{
    if (!activityHistoryRecorder_)
        return;
    const QString name = AppInfo::resolveName(appKey);
    // The message is localized with its placeholder still in place, as the template is the lookup
    // text, and the app name is filled in afterwards.
    Event event = Event::make({
        .bundleId = appKey,
        .appName = name,
        .category = Event::Category::protection,
        .action = action,
        .outcome = outcome,
        .reasonCode = reasonCode,
        .message = fillObjectPlaceholder(localizedString(QString::fromUtf8(message)), name),
        .details = localizedString(QString::fromUtf8(details)),
        .source = Event::Source::aiProtection,
    });
    // Delivered after the operation has returned, as the recorder may do slow work.
    Scheduler::main().post([recorder = activityHistoryRecorder_, event = std::move(event)] { recorder(event); });
}

} // namespace orvo
