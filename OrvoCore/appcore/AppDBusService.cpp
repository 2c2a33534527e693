#include "appcore/AppDBusService.h"

#include "appcore/DiagnosticCollector.h"
#include "appcore/OrvoFocusFilter.h"
#include "appcore/ProxyTriggerIntent.h"
#include "appcore/QuitAllIntent.h"
#include "appcore/SceneQuery.h"
#include "appcore/URLCommandHandler.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/ResidentMemory.h"
#include "platform/freedesktop/OrvoSessionBus.h"
#include "settings/AppNotifications.h"
#include "vocabulary/ApplicationIdCheck.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusMetaType>

namespace orvo {

namespace {
QList<QVariantMap> describe(const std::vector<SceneEntity>& entities)
{
    QList<QVariantMap> list;
    for (const SceneEntity& entity : entities)
        list.push_back({{QStringLiteral("id"), uuidString(entity.id)},
                        {QStringLiteral("name"), entity.name},
                        {QStringLiteral("title"), entity.displayTitle()},
                        {QStringLiteral("icon"), entity.displayImage()},
                        {QStringLiteral("colorName"), entity.colorName}});
    return list;
}

const QString kUnknownScene = QStringLiteral("com.brumix.Orvo.Error.UnknownScene");

QCoro::Task<void> answerWithReport(QDBusConnection connection, QDBusMessage reply)
{
    const QString report = co_await DiagnosticCollector::getDiagnosticSummary();
    reply << report;
    connection.send(reply);
}

QCoro::Task<void> answerProxyTrigger(QDBusConnection connection, QDBusMessage reply, QString bundleId)
{
    const QString dialog = co_await ProxyTriggerIntent::perform(bundleId);
    reply << dialog;
    connection.send(reply);
}
} // namespace

AppDBusService::AppDBusService(URLCommandHandler& urlCommands, QObject* parent)
    : QObject(parent), urlCommands_(urlCommands), connection_(QString())
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

AppDBusService::~AppDBusService()
{
    giveBack_.cancel();
    // The shell tears the root down while the application object lives. Without one the bus
    // cannot be spoken to; the name then goes with the process.
    if (registered_ && QCoreApplication::instance()) {
        connection_.unregisterService(sessionbus::kServiceName);
        connection_.unregisterObject(sessionbus::kObjectPath);
    }
}

bool AppDBusService::registerOn(QDBusConnection connection)
{
    if (registered_)
        return true;
    if (!connection.isConnected()) {
        qCInfo(log::appState(), "no session bus: the scene query, Focus filter, intents and forwarded URLs are off");
        return false;
    }
    if (!connection.registerObject(sessionbus::kObjectPath, sessionbus::kInterface, this, QDBusConnection::ExportAllSlots)) {
        qCWarning(log::appState(), "cannot export %s on the session bus", qUtf8Printable(sessionbus::kObjectPath));
        return false;
    }
    // Only the holder of the single-instance lock gets here. The Orvo before it (a relaunch, or one
    // still ending) lets go of the lock before the name; this one waits in line for the name, and the
    // bus hands it over as soon as the other has gone.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
        sessionbus::kServiceName, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        qCWarning(log::appState(), "cannot take the bus name %s: %s", qUtf8Printable(sessionbus::kServiceName),
                  qUtf8Printable(reply.isValid() ? QStringLiteral("refused") : reply.error().message()));
        connection.unregisterObject(sessionbus::kObjectPath);
        return false;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceQueued) {
        const QString owner = connection.interface()->serviceOwner(sessionbus::kServiceName).value();
        qCInfo(log::appState(), "the bus name %s is still held (by %s); it is ours once that process lets go",
               qUtf8Printable(sessionbus::kServiceName), qUtf8Printable(owner));
        connect(connection.interface(), &QDBusConnectionInterface::serviceRegistered, this, [](const QString& name) {
            if (name == sessionbus::kServiceName)
                qCInfo(log::appState(), "took the bus name %s", qUtf8Printable(name));
        });
    }
    connection_ = connection;
    registered_ = true;
    return true;
}

bool AppDBusService::refuseOtherUsers()
{
    if (!calledFromDBus())
        return false;
    noteCall();
    if (callers_.admit(message(), connection()))
        return false;
    // Answered already, with AccessDenied.
    setDelayedReply(true);
    return true;
}

// A burst of calls (a script in a loop, a flood) leaves the allocator holding the pages its
// messages, answers and their copies took, on the bus thread's arena as on the main one, long after
// the last call: tens of megabytes for good. Once the calls have stopped they are handed back.
void AppDBusService::noteCall()
{
    ++callsSinceGiveBack_;
    lastCallAt_ = Scheduler::main().now();
    if (callsSinceGiveBack_ >= callsWorthGivingBack && giveBack_.isCancelled())
        armGiveBack(burstQuietSeconds);
}

void AppDBusService::armGiveBack(double seconds)
{
    // One deadline for the whole burst: when it comes it waits out the rest of the quiet.
    giveBack_ = Scheduler::main().after(
        seconds,
        [this] {
            giveBack_ = {};
            const double left = burstQuietSeconds - (Scheduler::main().now() - lastCallAt_);
            if (left > 1e-3) {
                armGiveBack(left);
                return;
            }
            callsSinceGiveBack_ = 0;
            giveBackFreeHeap();
        },
        1.0);
}

bool AppDBusService::refuseBeforeServices()
{
    if (servicesRunning_)
        return false;
    qCInfo(log::appState(), "refused %s: Orvo is not set up yet", qUtf8Printable(message().member()));
    if (calledFromDBus())
        sendErrorReply(sessionbus::kRefusedError, QStringLiteral("Orvo is not set up yet: finish the welcome window first"));
    return true;
}

void AppDBusService::OpenURL(const QString& url)
{
    if (refuseOtherUsers())
        return;
    // The sender says why on its terminal; the log line of the refusal is written here as well.
    if (!servicesRunning_ && !urlCommands_.refusal(url)) {
        refuseBeforeServices();
        return;
    }
    const auto refusal = urlCommands_.handleForwardedURL(url);
    if (refusal && calledFromDBus())
        sendErrorReply(sessionbus::kRefusedError, *refusal);
}

void AppDBusService::ShowPopover()
{
    if (refuseOtherUsers())
        return;
    if (!servicesRunning_) {
        // Started again while onboarding is open: the welcome window is what there is to show.
        NotificationCenter::defaultCenter().post(AppNotifications::showOnboardingWindow);
        return;
    }
    // The menu bar shows itself on this in-process request.
    NotificationCenter::defaultCenter().post(QStringLiteral("com.brumix.lumbra.ShowPopover"));
}

QString AppDBusService::QuitAll()
{
    if (refuseOtherUsers() || refuseBeforeServices())
        return {};
    return QuitAllIntent::perform();
}

QString AppDBusService::ProxyTrigger(const QString& bundleId)
{
    if (refuseOtherUsers() || refuseBeforeServices())
        return {};
    if (!acceptApplicationId(bundleId, "session bus ProxyTrigger")) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("the application id is not acceptable"));
        return {};
    }
    if (!calledFromDBus()) {
        ProxyTriggerIntent::perform(bundleId);
        return {};
    }
    setDelayedReply(true);
    answerProxyTrigger(connection(), message().createReply(), bundleId);
    return {};
}

QString AppDBusService::DiagnosticSummary()
{
    if (refuseOtherUsers() || !calledFromDBus())
        return {};
    setDelayedReply(true);
    answerWithReport(connection(), message().createReply());
    return {};
}

QList<QVariantMap> AppDBusService::ListScenes()
{
    if (refuseOtherUsers())
        return {};
    return describe(SceneQuery::suggestedEntities());
}

QList<QVariantMap> AppDBusService::FindScenes(const QStringList& ids)
{
    if (refuseOtherUsers())
        return {};
    std::vector<QUuid> identifiers;
    for (const QString& id : ids)
        if (const auto uuid = parseCanonicalUuid(id))
            identifiers.push_back(*uuid);
    return describe(SceneQuery::entities(identifiers));
}

void AppDBusService::SetFocusScene(const QString& sceneId)
{
    if (refuseOtherUsers() || refuseBeforeServices())
        return;
    OrvoFocusFilter filter;
    if (!sceneId.isEmpty()) {
        const auto uuid = parseCanonicalUuid(sceneId);
        const auto found = uuid ? SceneQuery::entities({*uuid}) : std::vector<SceneEntity>{};
        if (found.empty()) {
            if (calledFromDBus())
                sendErrorReply(kUnknownScene, QStringLiteral("no stored scene has this identifier"));
            return;
        }
        filter.scene = found.front();
    }
    filter.perform();
}

} // namespace orvo
