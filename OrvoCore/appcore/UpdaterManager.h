#pragma once

#include "appcore/UpdaterProviding.h"
#include "platform/BuildInfo.h"
#include "platform/Observable.h"
#include "platform/RawEnum.h"
#include "platform/Scheduler.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace orvo {

class HttpsFetcher;
class UserDefaults;
class UserNotificationCenter;

// The direct edition's update checker. It reads the chosen channel's feed over HTTPS (a JSON
// object whose "version" names the newest release) and tells the user when that is newer than the
// running version. It never downloads or runs anything: packages are updated by the package
// manager. Checks run when started and then once a day, on the scheduler. Main thread only.
class UpdaterManager final : public ObservableObject, public UpdaterProviding {
public:
    enum class UpdateChannel { stable, beta };

    static constexpr const char* kChannelKey = "orvo.update.channel";
    static constexpr double kCheckInterval = 86400.0;
    // The first check waits until start-up has settled.
    static constexpr double kFirstCheckDelay = 60.0;
    static constexpr qint64 kMaxFeedBytes = 64 * 1024;
    static constexpr const char* kNotificationIdentifier = "com.brumix.Orvo.update";

    // Reads the channel: the stored choice, else the bundle's default ("beta" or stable).
    UpdaterManager(std::shared_ptr<UserDefaults> defaults, BuildInfo bundle, HttpsFetcher* fetcher = nullptr,
                   UserNotificationCenter* notifications = nullptr);
    ~UpdaterManager() override;

    static UpdaterManager& shared();

    Published<bool> canCheck{*this, true};
    Published<bool> hasUpdate{*this, false};
    Published<UpdateChannel> updateChannel{*this, UpdateChannel::stable};
    // The newest version the feed named, when newer than ours.
    Published<std::optional<QString>> availableVersion{*this, std::nullopt};

    // Runs when the user asks for a check (userInitiated true): the application-variant rules are
    // downloaded at once with it. The background checks leave them to their own schedule.
    std::function<void(bool userInitiated)> onCheckStarting;

    bool canCheckForUpdates() const override { return canCheck.get(); }
    bool hasAvailableUpdate() const override { return hasUpdate.get(); }
    // A check the user asked for: answered with a notification either way.
    void checkForUpdates() override;

    // The daily background checks. A second call does nothing.
    void start();
    void stop();

    void setUpdateChannel(UpdateChannel channel);
    std::set<QString> allowedChannels() const;
    std::optional<QString> feedURLString() const;

    // One check; the user is told of a newer version, and of none when they asked.
    QCoro::Task<void> check(bool userInitiated);

    // Dotted numeric versions, compared part by part ("1.10" > "1.9"); a pre-release suffix after
    // "-" sorts before the release. Negative, zero or positive.
    static int compareVersions(const QString& a, const QString& b);

private:
    void notify(const QString& title, const QString& body);

    std::shared_ptr<UserDefaults> defaults_;
    BuildInfo bundle_;
    HttpsFetcher* fetcher_;
    UserNotificationCenter* notifications_;
    ScheduledWork first_;
    ScheduledWork timer_;
    bool checking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <>
struct RawEnumTraits<UpdaterManager::UpdateChannel> {
    using E = UpdaterManager::UpdateChannel;
    static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{{E::stable, "stable"}, {E::beta, "beta"}}};
};

} // namespace orvo
