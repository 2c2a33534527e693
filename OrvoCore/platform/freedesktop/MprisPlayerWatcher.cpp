/*
 * Keeps a record of each media player on the session bus and picks the one that counts as now
 * playing. A player enters when its bus name is listed at the start or gains an owner, and leaves
 * when the name loses its owner. Full readings and change signals both end in take(), which merges
 * the values, marks the order of changes and emits playbackChanged. A generation number per entry
 * makes late answers for a replaced player find nothing. pendingReads_ counts the first questions
 * still open, and nowPlaying() waits for it to reach zero, but only for a limited time.
 */
#include "platform/freedesktop/MprisPlayerWatcher.h"

#include "platform/AsyncTimeout.h"
#include "platform/DBusProperties.h"
#include "platform/Logging.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include <cmath>
#include <limits>
#include <utility>

namespace orvo {

namespace {

const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kPlaybackStatus = QStringLiteral("PlaybackStatus");
const QString kRate = QStringLiteral("Rate");
const QString kMetadata = QStringLiteral("Metadata");

bool isInteger(const QVariant& v)
{
    // These are the integer types D-Bus can carry, so a number sent in another width or signedness
    // than expected is still accepted.
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

std::optional<QString> text(const QVariant& v)
{
    // The type is checked first because toString() would also turn a number into text and hide a
    // wrong type.
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<MediaPlayer::PlaybackStatus> parseStatus(const QVariant& v)
{
    // The match is exact, including case. An empty optional equals none of the words, so a value
    // that is no string ends in nullopt as well.
    const auto s = text(v);
    if (s == QLatin1String("Playing"))
        return MediaPlayer::PlaybackStatus::playing;
    if (s == QLatin1String("Paused"))
        return MediaPlayer::PlaybackStatus::paused;
    if (s == QLatin1String("Stopped"))
        return MediaPlayer::PlaybackStatus::stopped;
    return std::nullopt;
}

std::optional<double> parseRate(const QVariant& v)
{
    // An integer 1 is accepted and reads as 1.0. Zero passes, while negative numbers, infinities
    // and NaN are refused.
    if (v.typeId() != QMetaType::Double && !isInteger(v))
        return std::nullopt;
    const double rate = v.toDouble();
    if (!std::isfinite(rate) || rate < 0)
        return std::nullopt;
    return rate;
}

std::optional<std::int64_t> parseLength(const QVariant& v)
{
    if (v.typeId() == QMetaType::ULongLong) {
        const auto value = v.toULongLong();
        // A value above 9223372036854775807 would turn negative in the cast, so it is refused. The
        // other integer types fit without a check.
        if (value > quint64(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(value);
    }
    if (isInteger(v))
        return v.toLongLong();
    return std::nullopt;
}

// A vardict, or nothing when the value is anything else. The signature is checked before
// demarshalling: reading a map out of another type is not safe.
std::optional<QVariantMap> vardict(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    // Qt leaves a container nested in a variant as a QDBusArgument that is still to be
    // demarshalled; a map that was already read took the branch above.
    if (v.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = v.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sv}"))
        return std::nullopt;
    QVariantMap map;
    argument >> map;
    return map;
}

std::optional<MediaPlayer::Metadata> parseMetadata(const QVariant& v)
{
    const auto map = vardict(v);
    if (!map)
        return std::nullopt;
    // Each field stands alone: a title of the wrong type stays empty without costing the url or
    // the length. Only a value that is no map fails as a whole.
    MediaPlayer::Metadata metadata;
    if (const auto it = map->constFind(QStringLiteral("mpris:trackid")); it != map->constEnd()) {
        // The track id is accepted as an object path or as a plain string.
        if (it->userType() == qMetaTypeId<QDBusObjectPath>())
            metadata.trackId = it->value<QDBusObjectPath>().path();
        else
            metadata.trackId = text(*it);
    }
    if (const auto it = map->constFind(QStringLiteral("xesam:title")); it != map->constEnd())
        metadata.title = text(*it);
    if (const auto it = map->constFind(QStringLiteral("xesam:url")); it != map->constEnd())
        metadata.url = text(*it);
    if (const auto it = map->constFind(QStringLiteral("mpris:length")); it != map->constEnd())
        metadata.lengthMicroseconds = parseLength(*it);
    return metadata;
}

// A desktop id is a file name without its ".desktop".
std::optional<QString> parseDesktopEntry(const QVariant& v)
{
    auto entry = text(v);
    if (!entry || entry->isEmpty() || entry->contains(QLatin1Char('/')) || entry->contains(QChar(0)))
        return std::nullopt;
    // The suffix has 8 characters, so "player.desktop" becomes "player".
    if (entry->endsWith(QLatin1String(".desktop")))
        entry->chop(8);
    return entry;
}

// Both parameters are taken by value, because a reference could dangle once the coroutine is
// suspended. The name may be a well-known name or a unique one.
QCoro::Task<std::optional<pid_t>> connectionPid(QDBusConnection bus, QString name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetConnectionUnixProcessID"));
    call << name;
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (!isReplyWithArguments(reply) || reply.arguments().constFirst().typeId() != QMetaType::UInt)
        co_return std::nullopt;
    const quint32 pid = reply.arguments().constFirst().toUInt();
    // Zero names no process, and a number beyond pid_t would change in the cast: 4294967295 would
    // become -1.
    if (pid == 0 || pid > quint32(std::numeric_limits<pid_t>::max()))
        co_return std::nullopt;
    co_return pid_t(pid);
}

QCoro::Task<std::optional<QStringList>> listNames(QDBusConnection bus)
{
    const QDBusMessage reply =
        co_await bus.asyncCall(QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("ListNames")));
    if (!isReplyWithArguments(reply) || reply.arguments().constFirst().typeId() != QMetaType::QStringList)
        co_return std::nullopt;
    co_return reply.arguments().constFirst().toStringList();
}

} // namespace

MprisPlayerWatcher::MprisPlayerWatcher(QDBusConnection bus, double replyTimeout) : bus_(std::move(bus)), replyTimeout_(replyTimeout)
{
    start();
}

MprisPlayerWatcher::~MprisPlayerWatcher()
{
    *alive_ = false;
    // Callers still waiting get nothing rather than hang.
    for (auto waiter : std::exchange(waiters_, {}))
        waiter.resume();
}

QCoro::Task<void> MprisPlayerWatcher::start()
{
    if (!bus_.isConnected()) {
        qCInfo(log::mediaRemote(), "no session bus: no media player is seen as now playing");
        co_return;
    }
    // Subscribed before the names are listed, so a player that starts in between is still noticed;
    // the loop below skips those already entered.
    bus_.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
                 SLOT(onNameOwnerChanged(QString, QString, QString)));
    // Counted before the wait, so that nowPlaying() also waits for the list itself. This count is
    // given back only after the loop has added one for each player found, so the total cannot
    // touch zero in between.
    ++pendingReads_;
    auto alive = alive_;
    const auto names = co_await withTimeout(listNames(bus_), replyTimeout_);
    if (!*alive)
        co_return;
    // The outer optional is empty after a time-out, the inner one when the reply was an error or
    // held no string list.
    if (names && *names) {
        for (const QString& name : **names) {
            // A player that appeared meanwhile is already known, with its owner.
            if (name.startsWith(kPlayerPrefix) && !entries_.count(name))
                addPlayer(name, {});
        }
    } else {
        qCInfo(log::mediaRemote(), "cannot list the names on the session bus: players that are already running are not seen");
    }
    settleOne();
}

void MprisPlayerWatcher::onNameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (!name.startsWith(kPlayerPrefix))
        return;
    // An empty new owner means the name was given up. Erasing the entry also destroys its watches;
    // a first reading still under way finds no entry later but still calls settleOne().
    if (newOwner.isEmpty()) {
        if (entries_.erase(name)) {
            qCDebug(log::mediaRemote(), "media player %s went away", qUtf8Printable(name));
            playbackChanged.emit();
        }
        return;
    }
    addPlayer(name, newOwner);
}

void MprisPlayerWatcher::addPlayer(const QString& name, const QString& owner)
{
    Entry& e = entries_[name];
    // A new owner of the name is another player: what the old one said no longer holds.
    const bool replacesKnownState = e.player.status.has_value();
    // Assigning a fresh entry drops the watches and the seek connection of the old owner together
    // with its state.
    e = Entry{};
    e.player.busName = name;
    e.owner = owner;
    // Numbers are not reused, so whatever was started for the previous entry no longer matches
    // this one.
    e.generation = nextGeneration_++;
    e.playerProperties = std::make_unique<DBusProperties>(bus_, name, kObjectPath, kPlayerInterface);
    e.rootProperties = std::make_unique<DBusProperties>(bus_, name, kObjectPath, kRootInterface);
    // The callbacks below capture the name and this number rather than a pointer, because the
    // entry may be replaced or erased before they run.
    const auto generation = e.generation;
    // Changes are watched before anything is read, so that none can fall between the two. The
    // watches follow the name's owner, so a new owner of the name starts a new entry anyway.
    e.playerProperties->watch([this, name, generation](const QVariantMap& changed, const QStringList& invalidated) {
        onPropertiesChanged(name, generation, changed, invalidated);
    });
    // A seek may change the state without a PropertiesChanged (some players resume on a seek).
    e.seeks = std::make_unique<detail::MprisSeekWatch>([this, name, generation] { readAgain(name, generation); });
    bus_.connect(name, kObjectPath, kPlayerInterface, QStringLiteral("Seeked"), e.seeks.get(), SLOT(seeked(qlonglong)));
    qCDebug(log::mediaRemote(), "media player %s appeared", qUtf8Printable(name));
    // Given back by settleOne() at the end of readPlayer(), even if the entry has been replaced by
    // then.
    ++pendingReads_;
    readPlayer(name, generation);
    // The state that was known has just vanished, which is a change in itself. For a player
    // without one, the signal waits until take() learns a status or rate.
    if (replacesKnownState)
        playbackChanged.emit();
}

MprisPlayerWatcher::Entry* MprisPlayerWatcher::entry(const QString& name, std::uint64_t generation)
{
    // A null result means that the player is gone or has a new owner. The pointer holds only as
    // long as the entry does, so callers look it up again after each wait.
    const auto it = entries_.find(name);
    return it != entries_.end() && it->second.generation == generation ? &it->second : nullptr;
}

// The three questions go out together, so a player that never answers costs one time-out.
QCoro::Task<void> MprisPlayerWatcher::readPlayer(QString name, std::uint64_t generation)
{
    auto alive = alive_;
    // The entry must exist here: addPlayer() has just filled it, and a QCoro task runs at once up
    // to its first wait. The reference is not used after that wait.
    Entry& e = *entry(name, generation);
    // The properties are taken inside the reading, as soon as they come: a change reported after
    // them must not be overwritten by them once the slower questions are answered too.
    auto propertiesTask = withTimeout(readProperties(name, generation), replyTimeout_);
    auto desktopEntryTask = withTimeout(e.rootProperties->get(QStringLiteral("DesktopEntry")), replyTimeout_);
    // With a known owner the question names that very connection. Players found by listing have no
    // owner stored, so they are asked about by name.
    auto pidTask = withTimeout(connectionPid(bus_, e.owner.isEmpty() ? name : e.owner), replyTimeout_);
    // All three tasks are already running, so the waits overlap: with a time-out of 1 second and
    // no answers this takes about 1 second, not 3.
    const auto failure = co_await std::move(propertiesTask);
    const auto desktopEntry = co_await std::move(desktopEntryTask);
    const auto pid = co_await std::move(pidTask);
    if (!*alive)
        co_return;

    if (Entry* current = entry(name, generation)) {
        MediaPlayer& player = current->player;
        if (pid)
            player.pid = *pid;
        if (desktopEntry && desktopEntry->value)
            player.desktopEntry = parseDesktopEntry(*desktopEntry->value);
        // No value means a time-out, an empty text success, and other text the error to log.
        if (!failure || !failure->isEmpty())
            qCInfo(log::mediaRemote(), "media player %s did not answer (%s): it counts as no evidence until it does", qUtf8Printable(name),
                   qUtf8Printable(failure ? *failure : QStringLiteral("time-out")));
    }
    settleOne();
}

QCoro::Task<QString> MprisPlayerWatcher::readProperties(QString name, std::uint64_t generation)
{
    auto alive = alive_;
    Entry* e = entry(name, generation);
    if (!e)
        co_return QStringLiteral("gone");
    // Marks an open getAll(), so that readAgain() does not start a second one beside it. The
    // request flag is cleared because this question covers what was asked for earlier.
    e->reading = true;
    e->readAgain = false;
    const auto reply = co_await e->playerProperties->getAll();
    if (!*alive)
        co_return QStringLiteral("gone");
    Entry* current = entry(name, generation);
    if (!current)
        co_return QStringLiteral("gone");
    current->reading = false;
    QString failure;
    if (reply.value) {
        // The first successful answer passes true for "appeared", so the player is marked as
        // changed even if the properties teach nothing new. A failed reading leaves answered
        // unset, and the next success still counts as the first.
        take(*current, *reply.value, !std::exchange(current->answered, true));
    } else {
        failure = reply.error.isEmpty() ? QStringLiteral("no reply") : reply.error;
        qCDebug(log::mediaRemote(), "media player %s: reading its state failed (%s)", qUtf8Printable(name), qUtf8Printable(failure));
    }
    // However many requests came during the wait, they end in one further reading. It can start
    // because reading was reset above.
    if (current->readAgain)
        readAgain(name, generation);
    co_return failure;
}

void MprisPlayerWatcher::readAgain(const QString& name, std::uint64_t generation)
{
    Entry* e = entry(name, generation);
    if (!e)
        return;
    // Ten seeks during one reading set the same flag ten times and cause one more reading, not
    // ten.
    if (e->reading) {
        e->readAgain = true;
        return;
    }
    { auto reading = readProperties(name, generation); }
}

void MprisPlayerWatcher::onPropertiesChanged(const QString& name, std::uint64_t generation, const QVariantMap& changed,
                                             const QStringList& invalidated)
{
    Entry* e = entry(name, generation);
    if (!e)
        return;
    // The answer that is out may hold the state from before this change or from after it (a
    // player may answer and announce from different threads): one more reading settles it.
    if (e->reading)
        e->readAgain = true;
    // The announced values are taken at once, even when another reading is due to confirm them.
    take(*e, changed);
    if (invalidated.contains(kPlaybackStatus) || invalidated.contains(kRate) || invalidated.contains(kMetadata))
        readAgain(name, generation);
}

void MprisPlayerWatcher::take(Entry& e, const QVariantMap& properties, bool appeared)
{
    // The old values are kept for comparison, because marking and signalling follow different
    // rules. A new title during playback marks the player as changed but emits nothing; going from
    // playing to paused does both.
    const auto status = e.player.status;
    const auto rate = e.player.rate;
    if (apply(e.player, properties) || appeared)
        markChanged(e.player);
    if (e.player.status != status || e.player.rate != rate)
        playbackChanged.emit();
}

bool MprisPlayerWatcher::apply(MediaPlayer& player, const QVariantMap& properties)
{
    bool changed = false;
    // A property that is absent, or whose value does not parse, keeps what was known before and
    // does not count as a change.
    if (const auto it = properties.constFind(kPlaybackStatus); it != properties.constEnd()) {
        if (const auto status = parseStatus(*it)) {
            changed = changed || player.status != status;
            player.status = status;
        }
    }
    if (const auto it = properties.constFind(kRate); it != properties.constEnd()) {
        if (const auto rate = parseRate(*it)) {
            changed = changed || player.rate != rate;
            player.rate = rate;
        }
    }
    if (const auto it = properties.constFind(kMetadata); it != properties.constEnd()) {
        if (auto metadata = parseMetadata(*it)) {
            changed = changed || player.metadata != *metadata;
            // Metadata is replaced as a whole: a title missing from the new map is cleared, not
            // carried over from the previous track.
            player.metadata = std::move(*metadata);
        }
    }
    return changed;
}

void MprisPlayerWatcher::settleOne()
{
    // Waiters run only when the last open question is done.
    if (--pendingReads_ > 0)
        return;
    // The list is emptied before anyone is resumed, because a resumed coroutine runs at once and
    // could otherwise alter the list during the loop.
    for (auto waiter : std::exchange(waiters_, {}))
        waiter.resume();
}

QCoro::Task<std::optional<MediaPlayer>> MprisPlayerWatcher::nowPlaying()
{
    auto alive = alive_;
    if (pendingReads_ > 0) {
        // A player that appeared after this call began cannot hold it longer than one time-out.
        co_await withTimeout(untilSettled(), replyTimeout_, false);
        if (!*alive)
            co_return std::nullopt;
    }
    // After a time-out the choice is made from what is known so far; players that have told no
    // status are passed over by choose().
    co_return choose(players());
}

QCoro::Task<bool> MprisPlayerWatcher::untilSettled()
{
    SettledAwaiter settled{this};
    co_await settled;
    co_return true;
}

std::vector<MediaPlayer> MprisPlayerWatcher::players() const
{
    std::vector<MediaPlayer> result;
    result.reserve(entries_.size());
    for (const auto& [name, e] : entries_)
        result.push_back(e.player);
    return result;
}

std::optional<MediaPlayer> MprisPlayerWatcher::choose(const std::vector<MediaPlayer>& players)
{
    const MediaPlayer* newestPlaying = nullptr;
    const MediaPlayer* newest = nullptr;
    // A playing player wins over a more recent one that is not playing: with paused at order 7 and
    // playing at orders 5 and 3, the one at 5 is chosen. If none plays, the highest order wins,
    // here 7. Without a known status anywhere the result is nullopt.
    for (const auto& player : players) {
        if (!player.status)
            continue;
        if (!newest || player.changeOrder > newest->changeOrder)
            newest = &player;
        if (player.status == MediaPlayer::PlaybackStatus::playing && (!newestPlaying || player.changeOrder > newestPlaying->changeOrder))
            newestPlaying = &player;
    }
    if (const MediaPlayer* chosen = newestPlaying ? newestPlaying : newest)
        return *chosen;
    return std::nullopt;
}

} // namespace orvo

#include "moc_MprisPlayerWatcher.cpp"
