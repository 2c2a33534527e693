/*
 * Looks for a newer version in the update feed of the chosen channel, after a delay and then at an
 * interval, or when the user asks. check does the work: it fetches the feed, validates the version
 * in it, compares it with the running one and sets hasUpdate and availableVersion, which also keep
 * a scheduled check from announcing the same version twice. It only notifies and installs nothing.
 * checking_ lets one check run at a time, and alive_ tells timers and a suspended check whether
 * the manager still exists.
 */
#include "appcore/UpdaterManager.h"

#include "platform/StringTables.h"
#include "platform/HttpsFetcher.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "processes/RuleUpdateManager.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace orvo {

namespace {
// The English text is itself the key. Where it holds %@, callers fill that in after the lookup, so
// a translation can put the version where its grammar needs it.
QString localized(const char* key) { return StringTables::localizedCore().localizedString(QString::fromUtf8(key)); }

// The numeric parts before any "-" suffix, and whether there is one.
std::pair<std::vector<long long>, bool> versionParts(const QString& version)
{
    // "1.4.0-beta.2" gives the parts 1, 4, 0 and true; the dots after the dash are not split.
    const QString trimmed = version.trimmed();
    const qsizetype dash = trimmed.indexOf(QLatin1Char('-'));
    const QString release = dash < 0 ? trimmed : trimmed.left(dash);
    std::vector<long long> parts;
    for (const QString& piece : release.split(QLatin1Char('.'))) {
        bool ok = false;
        const long long number = piece.toLongLong(&ok);
        // A piece that is no number, is negative or does not fit counts as 0, so "1.x.3" reads as
        // 1, 0, 3 and an empty version as the single part 0.
        parts.push_back(ok && number >= 0 ? number : 0);
    }
    return {parts, dash >= 0};
}
} // namespace

std::shared_ptr<UpdaterProviding> UpdaterProviderFactory::make(DistributionChannel channel)
{
    if (channel == DistributionChannel::zevare)
        return std::make_shared<ZevareManagedUpdaterProvider>();
    // The shared manager lives for the process; the pointer does not own it.
    return std::shared_ptr<UpdaterProviding>(std::shared_ptr<UpdaterProviding>(), &UpdaterManager::shared());
}

// The fetcher and the notification center are not owned and must outlive the manager; when null,
// the shared ones are looked up at the time of use.
UpdaterManager::UpdaterManager(std::shared_ptr<UserDefaults> defaults, BuildInfo bundle, HttpsFetcher* fetcher,
                               UserNotificationCenter* notifications)
    : defaults_(std::move(defaults)), bundle_(std::move(bundle)), fetcher_(fetcher), notifications_(notifications)
{
    // The user's stored choice comes first, then the build's default. A stored value that names no
    // known channel is treated as if none were stored.
    const auto stored = defaults_ ? defaults_->string(QString::fromLatin1(kChannelKey)) : std::nullopt;
    if (const auto channel = stored ? fromRawValue<UpdateChannel>(*stored) : std::nullopt)
        updateChannel = *channel;
    else if (bundle_.stringValue(QString::fromLatin1(BuildInfo::kDefaultUpdateChannelKey)) == QStringLiteral("beta"))
        updateChannel = UpdateChannel::beta;
    onCheckStarting = [](bool userInitiated) { RuleUpdateManager::shared().checkForUpdates(userInitiated); };
}

UpdaterManager::~UpdaterManager()
{
    *alive_ = false;
    // Cancels the timers; a check still waiting for its fetch is not cancelled and finds the
    // cleared flag when it resumes.
    stop();
}

UpdaterManager& UpdaterManager::shared()
{
    static UpdaterManager manager(UserDefaults::standard(), BuildInfo::main());
    return manager;
}

void UpdaterManager::start()
{
    // Makes a second call harmless: it neither restarts the delay nor adds another timer.
    if (first_ || timer_)
        return;
    first_ = Scheduler::main().after(kFirstCheckDelay, [this, alive = alive_] {
        if (!*alive)
            return;
        check(false);
        // Created only once the first check has been started, so the interval counts from that
        // check and not from start().
        timer_ = Scheduler::main().every(kCheckInterval, [this, alive] {
            if (*alive)
                check(false);
        }, 60.0);
    });
}

void UpdaterManager::stop()
{
    first_.cancel();
    timer_.cancel();
    // Emptied as well as cancelled, because start() takes a set handle to mean that it is already
    // running.
    first_ = {};
    timer_ = {};
}

void UpdaterManager::checkForUpdates()
{
    check(true);
}

void UpdaterManager::setUpdateChannel(UpdateChannel channel)
{
    // Choosing the same channel again must not clear an update that was already found.
    if (channel == updateChannel.get())
        return;
    updateChannel = channel;
    if (defaults_)
        defaults_->setString(QString::fromLatin1(kChannelKey), rawValue(channel));
    qCInfo(log::updater(), "update channel changed to %s", qUtf8Printable(rawValue(channel)));
    // What the other channel's feed said no longer holds.
    hasUpdate = false;
    availableVersion = std::nullopt;
}

std::set<QString> UpdaterManager::allowedChannels() const
{
    if (updateChannel.get() == UpdateChannel::beta)
        return {QStringLiteral("beta")};
    return {};
}

std::optional<QString> UpdaterManager::feedURLString() const
{
    const auto url = updateChannel.get() == UpdateChannel::beta ? bundle_.orvoBetaFeedURLString() : bundle_.orvoStableFeedURLString();
    // An empty address counts as none, so check has one case to test.
    if (!url || url->isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<void> UpdaterManager::check(bool userInitiated)
{
    if (checking_)
        co_return;
    // What the user asks for is not held to the daily limit; the rules refresh even without a feed.
    if (userInitiated && onCheckStarting)
        onCheckStarting(true);
    const auto feed = feedURLString();
    if (!feed) {
        qCInfo(log::updater(), "no update feed is configured for the %s channel", qUtf8Printable(rawValue(updateChannel.get())));
        // Asked for by the user: the answer is that there is nothing to ask.
        if (userInitiated)
            notify(localized("Cannot Check for Updates"), localized("No update feed is configured for this copy of Orvo."));
        co_return;
    }
    // The scheduled checks leave the rules alone: they keep a schedule of their own.
    qCInfo(log::updater(), "an update check is starting");
    // Set only after the returns above, which would otherwise leave it set and block later checks.
    // Nothing suspends between the test at the top and this line.
    checking_ = true;
    canCheck = false;
    const auto alive = alive_;
    HttpsFetcher& fetcher = fetcher_ ? *fetcher_ : HttpsFetcher::shared();
    const FetchResult result = co_await fetcher.fetch(QUrl(*feed), kMaxFeedBytes);
    // Must come before any member is touched: the manager may have been destroyed during the
    // fetch.
    if (!*alive)
        co_return;
    // Reset before the result is looked at, so each return below leaves the manager ready for the
    // next check. A failed fetch or an unusable feed keeps the update found earlier.
    checking_ = false;
    canCheck = true;
    if (!result.ok()) {
        qCWarning(log::updater(), "the update feed could not be read: %s", qUtf8Printable(result.errorString));
        if (userInitiated)
            notify(localized("Cannot Check for Updates"), localized("The update feed could not be read."));
        co_return;
    }
    const auto document = tryParseJson(result.data);
    // The order of the tests matters: the member is looked up only in an object, and get would
    // throw on a value that is not a string.
    const auto versionValue = document && document->is_object() && document->contains("version") && (*document)["version"].is_string()
                                  ? std::optional<QString>(QString::fromStdString((*document)["version"].get<std::string>()).trimmed())
                                  : std::nullopt;
    // Accepts "2", "1.4.0" and "1.4.0-beta.2" but not "v1.4". Nine digits fit easily into the
    // numbers compared later, and the text, which goes into a notification, can have at most 72
    // characters.
    static const QRegularExpression versionForm(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}(-[0-9A-Za-z.]{1,32})?$"));
    if (!versionValue || !versionForm.match(*versionValue).hasMatch()) {
        qCWarning(log::updater(), "the update feed names no usable version");
        if (userInitiated)
            notify(localized("Cannot Check for Updates"), localized("The update feed could not be read."));
        co_return;
    }
    const QString current = bundle_.orvoCurrentVersion();
    if (compareVersions(*versionValue, current) > 0) {
        // Has to be read before availableVersion is overwritten below. A scheduled check thus
        // announces a version once, while a user who asks gets an answer each time.
        const bool alreadyKnown = availableVersion.get() == versionValue;
        hasUpdate = true;
        availableVersion = versionValue;
        qCInfo(log::updater(), "update found");
        qCDebug(log::updater(), "update found: %s", qUtf8Printable(*versionValue));
        if (!alreadyKnown || userInitiated)
            notify(localized("Update Available"),
                   localized("Orvo %@ is available. Update it with your package manager.").replace(QLatin1String("%@"), *versionValue));
    } else {
        // Also withdraws an update found earlier that the feed no longer names; should it come
        // back, it is announced again.
        hasUpdate = false;
        availableVersion = std::nullopt;
        qCInfo(log::updater(), "no updates available");
        if (userInitiated)
            notify(localized("Orvo Is Up to Date"), localized("Orvo %@ is the newest version.").replace(QLatin1String("%@"), current));
    }
}

void UpdaterManager::notify(const QString& title, const QString& body)
{
    UserNotificationRequest request;
    request.identifier = QString::fromLatin1(kNotificationIdentifier);
    request.title = title;
    request.body = body;
    request.interruptionLevel = NotificationInterruptionLevel::active;
    (notifications_ ? *notifications_ : UserNotificationCenter::current()).add(request);
}

// Returns -1, 0 or 1. Parts compare as numbers, so 1.10 is above 1.9.
int UpdaterManager::compareVersions(const QString& a, const QString& b)
{
    auto [left, leftPre] = versionParts(a);
    auto [right, rightPre] = versionParts(b);
    const std::size_t count = std::max(left.size(), right.size());
    // Missing parts count as 0, which makes 1.4 equal to 1.4.0.
    left.resize(count, 0);
    right.resize(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    // With equal numbers the one with a suffix is older: 1.4.0-beta.1 comes before 1.4.0.
    if (leftPre != rightPre)
        return leftPre ? -1 : 1;
    return 0;
}

} // namespace orvo
