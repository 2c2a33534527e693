// The session-bus face of a running Orvo, on a private bus: each test case runs in its own
// process, with the bus started before anything touches it.
#include "appcore/AppDBusService.h"

#include "URLCommandTestSupport.h"
#include "platform/Json.h"
#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "platform/freedesktop/OrvoSessionBus.h"
#include "settings/AppNotifications.h"
#include "settings/FocusDistributionBoundary.h"
#include "support/FakeDBusService.h"
#include "support/OpenSessionBus.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>

#include <gtest/gtest.h>

#include <future>

namespace orvo::test {
namespace {

// Exercises the Orvo bus service from a caller's side, over a real private bus. The service sits
// on a named connection of its own, while the calls leave through Qt's default session connection,
// so the two ends are separate peers in one process. A case starts the service, sends a request
// with call() or forward(), then checks the reply and the state that the inherited fixture holds.
// The service answers on the test's own thread, so waiting has to go through pumpUntil(); a plain
// blocking wait there would keep the answer from ever being made.
class AppDBusServiceTest : public URLCommandFixture {
protected:
    void SetUp() override
    {
        // Qt opens its default session connection on first use and keeps it, so the private bus
        // has to be up before any code asks for that connection.
        ASSERT_TRUE(startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        URLCommandFixture::SetUp();
        UserDefaults::resetSharedInstances();
        StringTables::setTablesForTesting({{QStringLiteral("en"), {}}});
        // A second, named connection has a unique bus name different from the default one's. The
        // name-ownership test relies on that to tell the two owners apart.
        serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("orvo-test-service")));
        ASSERT_TRUE(serviceBus->isConnected());
    }
    void TearDown() override
    {
        // The service goes first, while its connection and the inherited handler still exist. Our
        // handle on the connection goes next, because Qt closes a named connection only once the
        // last handle to it is gone.
        service.reset();
        serviceBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("orvo-test-service"));
        StringTables::resetForTesting();
        URLCommandFixture::TearDown();
    }

    // Bus traffic is real I/O: the event loop and the scheduler run until done, for at most 5 s.
    bool pumpUntil(const std::function<bool()>& done)
    {
        // Work waiting in the scheduler is run before each check, so a condition that depends on
        // deferred work can come true during the wait.
        return pumpEventsUntil([&] {
            scheduler.runPending();
            return done();
        });
    }
    QDBusMessage call(const QString& member, const QVariantList& arguments = {})
    {
        auto message = QDBusMessage::createMethodCall(sessionbus::kServiceName, sessionbus::kObjectPath, sessionbus::kInterface, member);
        message.setArguments(arguments);
        // Sent asynchronously because the service needs this thread to reply. A D-Bus error is
        // handed back as an ordinary message, so callers check its type or error name themselves.
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
        EXPECT_TRUE(pumpUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }
    // The forwarding blocks its thread, as it does in a second orvo; the service answers here.
    sessionbus::Forwarded forward(const QString& url)
    {
        // The async policy forces a real thread. With a deferred one, wait_for() would report
        // deferred and never ready, and the call would not start until get(), blocking this
        // thread.
        auto result = std::async(std::launch::async, [url] { return sessionbus::forwardUrlToRunningInstance(url); });
        EXPECT_TRUE(pumpUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return result.get();
    }
    void startService(bool servicesRunning = true)
    {
        service = std::make_unique<AppDBusService>(handler);
        // The running state is set before registration, so no call can arrive while the service
        // still has its initial state.
        service->setServicesRunning(servicesRunning);
        ASSERT_TRUE(service->registerOn(*serviceBus));
    }

    // Declared before the service, so that if both are still set at destruction the service is
    // destroyed first.
    std::unique_ptr<QDBusConnection> serviceBus;
    std::unique_ptr<AppDBusService> service;
};

TEST_F(AppDBusServiceTest, AForwardedURLRunsInTheInstanceThatOwnsTheName)
{
    // Nobody owns the name yet, which is an outcome of its own, distinct from a refusal by a
    // running instance.
    EXPECT_EQ(forward(QStringLiteral("orvo://status")).outcome, sessionbus::Forwarded::Outcome::noInstance);
    startService();
    allowExternalControl();
    ASSERT_EQ(forward(QStringLiteral("orvo://scene/activate?name=Play")).outcome, sessionbus::Forwarded::Outcome::handed);
    // Being handed over is not taken as proof that the command ran, so the test waits for its
    // status write before reading the active scene.
    ASSERT_TRUE(pumpUntil([&] { return statusWrites() == 1; }));
    EXPECT_EQ(scenes->activeSceneId.get(), playId);

    // A second one (an Orvo started while the last one still ends) waits in line for the name and
    // has it once the first lets go.
    AppDBusService another(handler);
    // Registration reports success even though the name is taken; the owner check below shows that
    // it still belongs to the first connection.
    ASSERT_TRUE(another.registerOn(QDBusConnection::sessionBus()));
    auto* bus = QDBusConnection::sessionBus().interface();
    EXPECT_EQ(bus->serviceOwner(sessionbus::kServiceName).value(), serviceBus->baseService());
    // The first connection stays open here, so the name moves on because the destroyed service
    // gives it up, not because its connection closed.
    service.reset();
    EXPECT_TRUE(pumpUntil([&] { return bus->serviceOwner(sessionbus::kServiceName).value() == QDBusConnection::sessionBus().baseService(); }));
}

TEST_F(AppDBusServiceTest, ForwardedURLsStillNeedExternalControl)
{
    startService();
    const auto refused = forward(QStringLiteral("orvo://scene/activate?name=Play"));
    EXPECT_EQ(refused.outcome, sessionbus::Forwarded::Outcome::refused);
    EXPECT_EQ(refused.reason, QStringLiteral("External Control is off: turn on Advanced Mode in Settings → General, then Settings → Advanced → Allow External Agent Control"));
    // External Control is still off, yet the reason given is about the URL: something that is no
    // Orvo command is reported as such first.
    EXPECT_EQ(forward(QStringLiteral("https://example.org")).reason, QStringLiteral("not an Orvo command: https://example.org"));
    ASSERT_TRUE(pumpUntil([&] { return logs.contains(QStringLiteral(
                                    "⚠️ [OrvoURL] Blocked external command 'scene/activate' — External Control is disabled.")); }));
    EXPECT_FALSE(scenes->activeSceneId.get());
    EXPECT_EQ(statusWrites(), 0);
}

TEST_F(AppDBusServiceTest, AForwardedCommandThatCannotRunIsAnsweredWithTheReason)
{
    startService();
    allowExternalControl();
    const auto whitelist = settings->whitelist.get();
    // The escape %01 decodes to the character U+0001, which is the control character the reason
    // speaks of.
    const auto refused = forward(QStringLiteral("orvo://whitelist/add?id=%01"));
    EXPECT_EQ(refused.outcome, sessionbus::Forwarded::Outcome::refused);
    EXPECT_EQ(refused.reason, QStringLiteral("the application id cannot be taken: it holds a control character"));
    EXPECT_EQ(forward(QStringLiteral("orvo://bogus/thing")).reason, QStringLiteral("unknown command: bogus/thing"));
    // Time moves on before the checks, so that a delayed change or save would have had its chance
    // to show.
    scheduler.advance(1);
    EXPECT_EQ(settings->whitelist.get(), whitelist);
    EXPECT_FALSE(settings->hasPendingSave());
    EXPECT_EQ(statusWrites(), 0);
}

// Onboarding still open: a second orvo is answered (refused, with the reason it prints), never
// left to start a copy of its own that meets the lock.
TEST_F(AppDBusServiceTest, BeforeTheServicesRunCommandsAreRefusedWithTheirReason)
{
    startService(false);
    // Two conditions fail at this point, and the External Control one is reported. Once it is met,
    // the same kind of request gets the setup reason instead.
    const auto off = forward(QStringLiteral("orvo://ui/toggle"));
    EXPECT_EQ(off.outcome, sessionbus::Forwarded::Outcome::refused);
    EXPECT_EQ(off.reason, QStringLiteral("External Control is off: turn on Advanced Mode in Settings → General, then Settings → Advanced → Allow External Agent Control"));

    allowExternalControl();
    const auto early = forward(QStringLiteral("orvo://scene/activate?name=Play"));
    EXPECT_EQ(early.outcome, sessionbus::Forwarded::Outcome::refused);
    EXPECT_EQ(early.reason, QStringLiteral("Orvo is not set up yet: finish the welcome window first"));
    // Acting and reading differ before setup is finished: QuitAll gets an error, while ListScenes
    // is already answered.
    EXPECT_EQ(call(QStringLiteral("QuitAll")).type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(call(QStringLiteral("ListScenes")).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(scenes->activeSceneId.get());

    // The same registered object starts accepting commands; it needs no new registration.
    service->setServicesRunning(true);
    EXPECT_EQ(forward(QStringLiteral("orvo://scene/activate?name=Play")).outcome, sessionbus::Forwarded::Outcome::handed);
    ASSERT_TRUE(pumpUntil([&] { return scenes->activeSceneId.get() == playId; }));
}

TEST_F(AppDBusServiceTest, ScenesAndTheFocusFilterOverTheBus)
{
    startService();
    const QDBusMessage listed = call(QStringLiteral("ListScenes"));
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    const auto scenesListed = qdbus_cast<QList<QVariantMap>>(listed.arguments().at(0));
    ASSERT_EQ(scenesListed.size(), qsizetype(SceneConfig::defaultScenes().size()));
    const QString id = scenesListed.front().value(QStringLiteral("id")).toString();

    const auto suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
    const QString key = QString::fromLatin1(SceneConfigManager::focusKey);
    // The caller passes the scene's id, but what ends up in the shared suite is the scene's name.
    EXPECT_EQ(call(QStringLiteral("SetFocusScene"), {id}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(suite->string(key), scenesListed.front().value(QStringLiteral("name")).toString());

    const QDBusMessage unknown = call(QStringLiteral("SetFocusScene"), {QStringLiteral("not-a-scene")});
    EXPECT_EQ(unknown.errorName(), QStringLiteral("com.brumix.Orvo.Error.UnknownScene"));
    // A failed call leaves the earlier choice in place.
    EXPECT_TRUE(suite->string(key));

    // An empty id is a valid request that clears the stored choice, unlike an unknown one, which
    // is an error.
    EXPECT_EQ(call(QStringLiteral("SetFocusScene"), {QString()}).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(suite->string(key));
}

TEST_F(AppDBusServiceTest, TheIntentsAnswerTheirDialogs)
{
    startService();
    int requests = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(AppNotifications::quitAllRequested,
                                                                          [&](const Notification&) { ++requests; });
    const QDBusMessage quit = call(QStringLiteral("QuitAll"));
    ASSERT_EQ(quit.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(quit.arguments().at(0).toString(), QStringLiteral("正在清理系统内存..."));
    // Read without a further wait: the notification has to be posted by the time the reply is in.
    EXPECT_EQ(requests, 1);

    const QDBusMessage proxy = call(QStringLiteral("ProxyTrigger"), {QStringLiteral("org.example.NoRule")});
    ASSERT_EQ(proxy.type(), QDBusMessage::ReplyMessage) << proxy.errorMessage().toStdString();
    EXPECT_EQ(proxy.arguments().at(0).toString(), QStringLiteral("正在为您执行代理操作..."));

    // One id contains a line break and the other is 1025 characters long. Both are rejected as
    // invalid arguments, while the ordinary id above got its dialog text.
    for (const QString& hostile : {QStringLiteral("org.example\nforged"), QString(1025, QLatin1Char('x'))}) {
        const QDBusMessage refused = call(QStringLiteral("ProxyTrigger"), {hostile});
        EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    }

    const QDBusMessage report = call(QStringLiteral("DiagnosticSummary"));
    ASSERT_EQ(report.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(report.arguments().at(0).toString().startsWith(QStringLiteral("--- Diagnostic Information ---")));
}

// On a session bus that admits other users, another user's call of any method is refused with
// AccessDenied and does nothing; the session's own user is served on the same bus.
TEST_F(AppDBusServiceTest, AnotherUsersCallsAreRefused)
{
    if (!OpenSessionBus::canCallAsAnotherUser())
        GTEST_SKIP() << "another user's call is made through setpriv and dbus-send, as root";
    auto bus = OpenSessionBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon is needed for this test";
    // Built by hand because startService() would register on the fixture's private bus instead of
    // this open one.
    service = std::make_unique<AppDBusService>(handler);
    service->setServicesRunning(true);
    ASSERT_TRUE(service->registerOn(bus->connect(QStringLiteral("orvo-test-open-service"))));
    // With External Control on and the services running, neither of those can be the cause of a
    // refusal below.
    allowExternalControl();
    int quitRequests = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(AppNotifications::quitAllRequested,
                                                                          [&](const Notification&) { ++quitRequests; });
    const auto method = [](const char* member) { return sessionbus::kInterface + QLatin1Char('.') + QLatin1String(member); };
    // In the order dbus-send expects: destination, object path, then interface.member followed by
    // typed arguments such as string:value.
    const QStringList to{QStringLiteral("--dest=") + sessionbus::kServiceName, sessionbus::kObjectPath};
    const QString play = QStringLiteral("string:orvo://scene/activate?name=Play");
    const QStringList calls[] = {
        to + QStringList{method("OpenURL"), play},
        to + QStringList{method("ShowPopover")},
        to + QStringList{method("QuitAll")},
        to + QStringList{method("ProxyTrigger"), QStringLiteral("string:org.example.NoRule")},
        to + QStringList{method("DiagnosticSummary")},
        to + QStringList{method("ListScenes")},
        to + QStringList{method("FindScenes"), QStringLiteral("array:string:") + uuidString(workId)},
        to + QStringList{method("SetFocusScene"), QStringLiteral("string:") + uuidString(workId)},
    };
    for (const QStringList& call : calls)
        EXPECT_TRUE(bus->refusedToAnotherUser(call));
    // The refused SetFocusScene and QuitAll would have left a stored scene or a counted request
    // behind.
    const auto suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
    EXPECT_FALSE(suite->string(QString::fromLatin1(SceneConfigManager::focusKey)));
    EXPECT_EQ(quitRequests, 0);

    const auto own = bus->send(to + QStringList{method("OpenURL"), play}, false);
    ASSERT_TRUE(own.finished);
    EXPECT_EQ(own.status, 0) << own.error.toStdString();
    ASSERT_TRUE(pumpUntil([&] { return scenes->activeSceneId.get() == playId; }));
    // The same URL was sent twice, first by the other user. Had that one run as well, there would
    // be two status writes.
    EXPECT_EQ(statusWrites(), 1) << "the refused URL ran nothing";
}

} // namespace
} // namespace orvo::test
