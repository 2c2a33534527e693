#pragma once

#include "platform/DBusProperties.h"
#include "platform/MediaPlayers.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The MPRIS players on the session bus: every org.mpris.MediaPlayer2.* name, followed through
// NameOwnerChanged and PropertiesChanged. Each player is read once when it appears (status, rate,
// metadata, desktop entry and the pid of its connection), each reply bounded by a time-out; a
// player that does not answer in time is kept without a status and never chosen until it reports
// a change. Values of the wrong type are ignored one by one. Main thread.
class MprisPlayerWatcher final : public QObject, public NowPlayingSource {
    Q_OBJECT
public:
    static constexpr double kReplyTimeout = 1.0;

    // Starts at once; the answers arrive through the event loop.
    explicit MprisPlayerWatcher(QDBusConnection bus = QDBusConnection::sessionBus(), double replyTimeout = kReplyTimeout);
    ~MprisPlayerWatcher() override;

    // Waits for players whose first reading is still out (at most the time-out), then chooses.
    QCoro::Task<std::optional<MediaPlayer>> nowPlaying() override;

    // The known players, by bus name.
    std::vector<MediaPlayer> players() const;
    // No first reading is out (tests wait for this).
    bool hasSettled() const { return pendingReads_ == 0; }

    // The most recently changed player in state playing, else the most recently changed player
    // with a known state.
    static std::optional<MediaPlayer> choose(const std::vector<MediaPlayer>& players);

private Q_SLOTS:
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    struct Entry {
        MediaPlayer player;
        QString owner;
        std::uint64_t generation = 0;
        std::unique_ptr<DBusProperties> playerProperties;
        std::unique_ptr<DBusProperties> rootProperties;
    };
    struct SettledAwaiter {
        MprisPlayerWatcher* watcher;
        bool await_ready() const noexcept { return watcher->pendingReads_ == 0; }
        void await_suspend(std::coroutine_handle<> handle) { watcher->waiters_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<void> start();
    QCoro::Task<bool> untilSettled();
    void addPlayer(const QString& name, const QString& owner);
    QCoro::Task<void> readPlayer(QString name, std::uint64_t generation);
    QCoro::Task<void> rereadProperties(QString name, std::uint64_t generation);
    Entry* entry(const QString& name, std::uint64_t generation);
    void onPropertiesChanged(const QString& name, std::uint64_t generation, const QVariantMap& changed, const QStringList& invalidated);
    // Takes what is usable; true when status, rate or metadata changed.
    static bool apply(MediaPlayer& player, const QVariantMap& properties);
    void markChanged(MediaPlayer& player) { player.changeOrder = ++changeCounter_; }
    void settleOne();

    QDBusConnection bus_;
    double replyTimeout_;
    std::map<QString, Entry> entries_;
    std::uint64_t nextGeneration_ = 1;
    std::uint64_t changeCounter_ = 0;
    int pendingReads_ = 0;
    std::vector<std::coroutine_handle<>> waiters_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
