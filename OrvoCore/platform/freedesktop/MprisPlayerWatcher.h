#pragma once

#include "platform/DBusProperties.h"
#include "platform/MediaPlayers.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

namespace detail {
// Tells one player's seeks (the MPRIS Seeked signal) to its watcher.
class MprisSeekWatch final : public QObject {
    Q_OBJECT
public:
    explicit MprisSeekWatch(std::function<void()> onSeek) : onSeek_(std::move(onSeek)) {}
public Q_SLOTS:
    void seeked(qlonglong) { onSeek_(); }

private:
    std::function<void()> onSeek_;
};
} // namespace detail

// The MPRIS players on the session bus: every org.mpris.MediaPlayer2.* name, followed through
// NameOwnerChanged and PropertiesChanged. Each player is read when it appears (status, rate,
// metadata, desktop entry and the pid of its connection), after its changes are watched; its
// properties are taken the moment their answer comes, however late, and read again whenever they
// may have changed unseen: a change reported while a reading was out, a seek, a new owner of the
// name. Waiting for a first reading is bounded by a time-out; a player that has not answered by
// then is kept without a status and never chosen until it answers or reports a change. Values of
// the wrong type are ignored one by one. Main thread.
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
        std::unique_ptr<detail::MprisSeekWatch> seeks;
        // One reading of the properties is out at a time; another follows it when the state may
        // have changed while it was out.
        bool reading = false;
        bool readAgain = false;
        bool answered = false;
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
    // Reads the player's properties and takes them when the answer comes, however late; what
    // failed, or nothing when they came.
    QCoro::Task<QString> readProperties(QString name, std::uint64_t generation);
    // Reads them again, after the reading that is out (if one is).
    void readAgain(const QString& name, std::uint64_t generation);
    Entry* entry(const QString& name, std::uint64_t generation);
    void onPropertiesChanged(const QString& name, std::uint64_t generation, const QVariantMap& changed, const QStringList& invalidated);
    // Takes what is usable; true when status, rate or metadata changed.
    static bool apply(MediaPlayer& player, const QVariantMap& properties);
    // Takes what is usable and tells of the change; `appeared` counts as a change (a player that
    // has just answered is the newest).
    void take(Entry& e, const QVariantMap& properties, bool appeared = false);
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
