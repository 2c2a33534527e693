/*
 * Downloads a rules document and passes it to the classifier, on request or on a repeating
 * schedule. Requests and timers alike go through checkForUpdates, which moves to the main thread,
 * and then checkOnMainThread, which weighs the stored time of the last success. The download
 * coroutine writes that time only after the classifier has accepted the rules, so a failed fetch
 * or a rejected document leaves it as it was.
 */
#include "processes/RuleUpdateManager.h"

#include "platform/HttpsFetcher.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "processes/AppVariantClassifier.h"

#include <QCoreApplication>
#include <QThread>

namespace orvo {

RuleUpdateManager& RuleUpdateManager::shared()
{
    // Never destroyed: a download may still be under way while static objects are torn down.
    static auto* instance = new RuleUpdateManager();
    return *instance;
}

RuleUpdateManager::RuleUpdateManager() : remoteURL(productWebHostBaseURL() + QLatin1String(kRulesPath)) {}

void RuleUpdateManager::checkForUpdates(bool force)
{
    // The user defaults and the fetcher belong to the main thread.
    auto* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so the check runs on
    // the calling thread.
    if (app && QThread::currentThread() != app->thread()) {
        Scheduler::main().post([this, force] { checkOnMainThread(force); });
        return;
    }
    checkOnMainThread(force);
}

void RuleUpdateManager::start()
{
    // first_ is set during the initial delay and timer_ after it, so a second call in either phase
    // adds no second schedule.
    if (first_ || timer_)
        return;
    first_ = Scheduler::main().after(kFirstScheduledCheckDelay, [this] {
        first_ = {};
        checkForUpdates(false);
        timer_ = Scheduler::main().every(kScheduledCheckInterval, [this] { checkForUpdates(false); }, 60.0);
    });
}

void RuleUpdateManager::stop()
{
    first_.cancel();
    timer_.cancel();
    // Emptied as well as cancelled, since start does nothing while either handle is set. A
    // download already begun is not stopped here.
    first_ = {};
    timer_ = {};
}

void RuleUpdateManager::checkOnMainThread(bool force)
{
    if (!force) {
        // With no stored time the value is 0, so the difference is the whole Unix time, far above
        // 86400, and the download starts. A difference of exactly 86400 still waits.
        const double lastCheck = UserDefaults::standard()->doubleValue(QString::fromLatin1(lastCheckKey)).value_or(0.0);
        const double now = Scheduler::main().wallNow().unixSeconds();
        if (!(now - lastCheck > minCheckInterval))
            return;
    }
    // Not awaited: the task finishes on its own.
    fetchRulesAsync();
}

QCoro::Task<> RuleUpdateManager::fetchRulesAsync()
{
    const FetchResult result = co_await HttpsFetcher::shared().fetch(remoteURL, AppVariantClassifier::kMaxDocumentBytes);
    if (!result.ok()) {
        switch (*result.error) {
        case FetchError::httpStatus:
            // Any answer but 200 (204 and 304 included) simply means no new rules.
            co_return;
        case FetchError::tooLarge:
            qCWarning(log::ruleUpdate, "rejected downloaded rules: %s", qUtf8Printable(result.errorString));
            co_return;
        case FetchError::invalidURL:
        case FetchError::network:
        case FetchError::timeout:
            qCCritical(log::ruleUpdate, "failed to fetch rules: %s", qUtf8Printable(result.errorString));
            co_return;
        }
        co_return;
    }

    try {
        AppVariantClassifier::applyDownloadedRules(result.data);
    } catch (const DecodingError& e) {
        qCWarning(log::ruleUpdate, "rejected downloaded rules: %s", e.what());
        co_return;
    }

    UserDefaults::standard()->setDouble(QString::fromLatin1(lastCheckKey), Scheduler::main().wallNow().unixSeconds());
    qCInfo(log::ruleUpdate, "successfully updated rules from remote.");
}

} // namespace orvo
