/*
 * Finds out whether the desktop is holding notifications back, by asking a chain of sources until
 * one gives a clear yes or no. The notification server comes first, over D-Bus, then the settings
 * of the running desktop, through gsettings or xfconf. The helpers return an empty optional for
 * "no answer", which moves the chain on; a present value ends it. The watch object subscribes to
 * change signals from the same sources and merely calls back, leaving it to the receiver to read
 * again.
 */
#include "platform/freedesktop/DesktopDoNotDisturb.h"

#include "platform/AsyncTimeout.h"
#include "platform/DBusProperties.h"

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QProcess>

#include <memory>
#include <optional>
#include <utility>

namespace orvo {

namespace {

using State = DesktopDoNotDisturb::State;

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kDunstInterface = QStringLiteral("org.dunstproject.cmd0");
const QString kXfconfService = QStringLiteral("org.xfce.Xfconf");
const QString kXfconfChannel = QStringLiteral("xfce4-notifyd");
const QString kXfconfProperty = QStringLiteral("/do-not-disturb");

const char* const kGnomeLike[] = {"GNOME", "Unity", "ubuntu", "Budgie", "Pantheon"};
const char* const kCinnamon[] = {"X-Cinnamon", "Cinnamon"};
const char* const kMate[] = {"MATE"};
const char* const kXfce[] = {"XFCE"};

// A Boolean property of the notification server; none when it has no such property or is silent.
QCoro::Task<std::optional<bool>> serverFlag(QDBusConnection bus, QString interface, QString name)
{
    if (!bus.isConnected())
        co_return std::nullopt;
    const DBusProperties properties(bus, kNotificationsService, kNotificationsPath, interface);
    const auto reply = co_await withTimeout(properties.get(name), DesktopDoNotDisturb::kReplyTimeout);
    // Timed out, no such property, or a value of another type: none of these is an answer, and
    // none is converted to false.
    if (!reply || !reply->value || reply->value->typeId() != QMetaType::Bool)
        co_return std::nullopt;
    co_return reply->value->toBool();
}

// One key read with gsettings: true or false, none when the schema or key is missing here.
QCoro::Task<std::optional<bool>> runGsettings(std::shared_ptr<QProcess> process, QString schema, QString key)
{
    process->setProgram(QStringLiteral("gsettings"));
    process->setArguments({QStringLiteral("get"), schema, key});
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    // Fails when gsettings is not installed, for example. This wait blocks the thread, unlike the
    // one for the end of the process.
    if (!process->waitForStarted(2000))
        co_return std::nullopt;
    // A quick child may have ended during the wait above; awaiting its finished signal then would
    // wait for something already past.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process.get(), &QProcess::finished);
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        co_return std::nullopt;
    const QByteArray value = process->readAllStandardOutput().trimmed();
    if (value == "true")
        co_return true;
    if (value == "false")
        co_return false;
    co_return std::nullopt;
}

// The process is shared with runGsettings(), so it can still be inspected and killed here after
// the time limit has passed.
QCoro::Task<std::optional<bool>> gsettingsFlag(QString schema, QString key)
{
    auto process = std::make_shared<QProcess>();
    const auto value = co_await withTimeout(runGsettings(process, std::move(schema), std::move(key)), DesktopDoNotDisturb::kReplyTimeout);
    // A child that did not answer in time is not left running.
    if (!value && process->state() != QProcess::NotRunning)
        process->kill();
    // Two layers of optional, time limit and missing key, collapse into one "no answer".
    co_return value.value_or(std::nullopt);
}

// Xfce keeps its notification settings in xfconf; a property never set is the default, off.
QCoro::Task<std::optional<bool>> xfconfFlag(QDBusConnection bus)
{
    if (!bus.isConnected())
        co_return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.xfce.Xfconf"), QStringLiteral("/org/xfce/Xfconf"),
                                                       QStringLiteral("org.xfce.Xfconf"), QStringLiteral("GetProperty"));
    call << QStringLiteral("xfce4-notifyd") << QStringLiteral("/do-not-disturb");
    // The lambda takes its arguments by value, so they live in the coroutine frame and do not
    // depend on the lambda object or on this function's locals.
    const auto reply = co_await withTimeout(
        [](QDBusConnection bus, QDBusMessage call) -> QCoro::Task<QDBusMessage> { co_return co_await bus.asyncCall(call); }(bus, call),
        DesktopDoNotDisturb::kReplyTimeout);
    if (!reply)
        co_return std::nullopt;
    // An unset property is a real answer, off, and ends the chain; another error is no answer.
    if (reply->type() == QDBusMessage::ErrorMessage)
        co_return reply->errorName() == QLatin1String("org.xfce.Xfconf.Error.PropertyNotFound") ? std::optional<bool>(false) : std::nullopt;
    if (reply->arguments().isEmpty())
        co_return std::nullopt;
    // xfconf wraps the value in a D-Bus variant, which has to be opened before its type can be
    // checked.
    const QVariant value = reply->arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::Bool)
        co_return std::nullopt;
    co_return value.toBool();
}

// True when the two lists share a name, ignoring case; the array length is deduced from the table
// passed in.
template <std::size_t N>
bool names(const QStringList& desktops, const char* const (&wanted)[N])
{
    for (const QString& desktop : desktops)
        for (const char* name : wanted)
            if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

State fromFlag(bool doNotDisturb) { return doNotDisturb ? State::on : State::off; }

} // namespace

QStringList DesktopDoNotDisturb::currentDesktops()
{
    // "ubuntu:GNOME" gives two entries, and an unset variable an empty list, which skips the
    // desktop settings in read().
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QCoro::Task<DesktopDoNotDisturb::State> DesktopDoNotDisturb::read()
{
    co_return co_await read(QDBusConnection::sessionBus(), currentDesktops());
}

// Sources are asked one after another, so the time limits of silent ones add up.
QCoro::Task<DesktopDoNotDisturb::State> DesktopDoNotDisturb::read(QDBusConnection bus, QStringList desktops)
{
    // An answer of false ends the chain too: the test is on the presence of a value, not on the
    // value.
    if (const auto inhibited = co_await serverFlag(bus, kNotificationsService, QStringLiteral("Inhibited")))
        co_return fromFlag(*inhibited);
    if (const auto paused = co_await serverFlag(bus, QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("paused")))
        co_return fromFlag(*paused);
    // A desktop's settings say something only while that desktop runs: another desktop's schema
    // may be installed with its default.
    if (names(desktops, kGnomeLike)) {
        // This key means the opposite: show-banners false is do-not-disturb on.
        if (const auto banners = co_await gsettingsFlag(QStringLiteral("org.gnome.desktop.notifications"), QStringLiteral("show-banners")))
            co_return fromFlag(!*banners);
    }
    if (names(desktops, kCinnamon)) {
        // Inverted as well: notifications not displayed means on.
        if (const auto shown = co_await gsettingsFlag(QStringLiteral("org.cinnamon.desktop.notifications"),
                                                      QStringLiteral("display-notifications")))
            co_return fromFlag(!*shown);
    }
    if (names(desktops, kMate)) {
        if (const auto quiet = co_await gsettingsFlag(QStringLiteral("org.mate.NotificationDaemon"), QStringLiteral("do-not-disturb")))
            co_return fromFlag(*quiet);
    }
    if (names(desktops, kXfce)) {
        if (const auto quiet = co_await xfconfFlag(bus))
            co_return fromFlag(*quiet);
    }
    co_return State::unknown;
}

std::shared_ptr<QObject> DesktopDoNotDisturb::watch(QDBusConnection bus, QStringList desktops, std::function<void()> changed)
{
    return std::make_shared<DoNotDisturbWatch>(std::move(bus), desktops, std::move(changed));
}

DoNotDisturbWatch::DoNotDisturbWatch(QDBusConnection bus, const QStringList& desktops, std::function<void()> changed)
    : changed_(std::move(changed))
{
    // Without a bus there is nothing to subscribe to, and changed_ is never called.
    if (!bus.isConnected())
        return;
    auto* owner = new QDBusServiceWatcher(kNotificationsService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // A server that comes, goes or is replaced can change the answer without a property signal.
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { changed_(); });
    // Named by service, the bus delivers only what the server's current owner sends.
    bus.connect(kNotificationsService, kNotificationsPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this, SLOT(onServerProperties(QDBusMessage)));
    if (names(desktops, kXfce)) {
        const QString path = QStringLiteral("/org/xfce/Xfconf");
        // Setting and resetting the property are separate signals; a reset returns it to the
        // default, off.
        bus.connect(kXfconfService, path, kXfconfService, QStringLiteral("PropertyChanged"), this, SLOT(onXfconfProperty(QDBusMessage)));
        bus.connect(kXfconfService, path, kXfconfService, QStringLiteral("PropertyRemoved"), this, SLOT(onXfconfProperty(QDBusMessage)));
    }
    if (names(desktops, kGnomeLike))
        dconfFolders_ << QStringLiteral("/org/gnome/desktop/notifications/");
    if (names(desktops, kCinnamon))
        dconfFolders_ << QStringLiteral("/org/cinnamon/desktop/notifications/");
    if (names(desktops, kMate))
        dconfFolders_ << QStringLiteral("/org/mate/notification-daemon/");
    // The path is left open, so unrelated dconf writes arrive too and the slot sorts them out.
    if (!dconfFolders_.isEmpty())
        bus.connect(QStringLiteral("ca.desrt.dconf"), QString(), QStringLiteral("ca.desrt.dconf.Writer"), QStringLiteral("Notify"), this,
                    SLOT(onDconfNotify(QDBusMessage)));
}

void DoNotDisturbWatch::onServerProperties(const QDBusMessage& message)
{
    const QString interface = message.arguments().value(0).toString();
    if (interface == kNotificationsService || interface == kDunstInterface)
        changed_();
}

void DoNotDisturbWatch::onXfconfProperty(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    if (arguments.value(0).toString() == kXfconfChannel && arguments.value(1).toString() == kXfconfProperty)
        changed_();
}

// dconf names either one changed key ("/a/b/key", changes [""]) or a folder and the keys below it
// that changed ("/a/", changes ["b/key", ...]).
void DoNotDisturbWatch::onDconfNotify(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    const QString prefix = arguments.value(0).toString();
    QStringList keys;
    for (const QString& change : arguments.value(1).toStringList())
        keys << prefix + change;
    // A signal without a list of changes names its one path in the prefix.
    if (keys.isEmpty())
        keys << prefix;
    // The first test catches a key inside the folder, such as "/org/gnome/desktop/" with
    // "notifications/show-banners". The second catches a change above it: "/org/gnome/" covers
    // "/org/gnome/desktop/notifications/".
    for (const QString& key : std::as_const(keys))
        for (const QString& folder : std::as_const(dconfFolders_))
            if (key.startsWith(folder) || folder.startsWith(key)) {
                // One signal listing several matching keys prompts one call, not several.
                changed_();
                return;
            }
}

} // namespace orvo

#include "moc_DesktopDoNotDisturb.cpp"
