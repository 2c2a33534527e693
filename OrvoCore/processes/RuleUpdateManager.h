#pragma once

#include "platform/Scheduler.h"

#include <QUrl>

#include <QCoro/QCoroTask>

namespace orvo {

// Keeps the application-variant rules current between releases: downloads the rules document from
// the product's web host at most once a day (or at once when forced) and hands it to the classifier,
// which validates, installs and caches it.
class RuleUpdateManager {
public:
    static constexpr const char* kRulesPath = "/orvo/rules/app_variants.v1.json";
    static constexpr const char* lastCheckKey = "com.brumix.Orvo.RuleUpdate.LastCheck";
    static constexpr double minCheckInterval = 86400.0;
    // Once started, the first look comes this long after, then one every hour: a download happens
    // when the last success is over a day old, and a failed one is tried again an hour later.
    static constexpr double kFirstScheduledCheckDelay = 60.0;
    static constexpr double kScheduledCheckInterval = 3600.0;

    static RuleUpdateManager& shared();

    RuleUpdateManager();
    RuleUpdateManager(const RuleUpdateManager&) = delete;
    RuleUpdateManager& operator=(const RuleUpdateManager&) = delete;

    const QUrl remoteURL;

    // Starts a download unless force is false and the last success is at most a day old. Returns at
    // once; may be called from any thread (the work itself runs on the main thread).
    void checkForUpdates(bool force);
    // The rules' own schedule, whether or not this build checks for application updates. Main
    // thread only.
    void start();
    void stop();

    QCoro::Task<> fetchRulesAsync();

private:
    void checkOnMainThread(bool force);

    ScheduledWork first_;
    ScheduledWork timer_;
};

} // namespace orvo
