#pragma once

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

    static RuleUpdateManager& shared();

    RuleUpdateManager();
    RuleUpdateManager(const RuleUpdateManager&) = delete;
    RuleUpdateManager& operator=(const RuleUpdateManager&) = delete;

    const QUrl remoteURL;

    // Starts a download unless force is false and the last success is at most a day old. Returns at
    // once; may be called from any thread (the work itself runs on the main thread).
    void checkForUpdates(bool force);

    QCoro::Task<> fetchRulesAsync();

private:
    void checkOnMainThread(bool force);
};

} // namespace orvo
