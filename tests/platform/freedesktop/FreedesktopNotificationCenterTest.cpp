// The desktop notification center against a fake notification server on a private session bus.
#include "platform/freedesktop/FreedesktopNotificationCenter.h"

#include "support/FakeNotificationServer.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvo;
using orvo::test::FakeNotificationServer;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;

namespace {

// The action keys travel in Notify and come back in ActionInvoked, so the tests compare these same
// constants on both sides.
const QString kOpenHistory = QStringLiteral("orvo.quitFailure.openHistory");
const QString kForceQuit = QStringLiteral("orvo.quitFailure.forceQuit");
// makeCenter registers this category and request() names it, which is how the two actions get onto
// a notification. A request with another or an empty category would lose them.
const QString kCategory = QStringLiteral("orvo.quitFailure.forceQuitEligible");

using AddResult = std::optional<std::optional<UserNotificationError>>;

// The tests act on both ends: they call the center, then look at what the fake server recorded, or
// make the server emit signals and look at what the center reports. Time-outs run on the manual
// scheduler, and refusals that leave no other trace are seen through the captured log.
class FreedesktopNotificationCenterTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may rely on a working
    // session bus.
    void SetUp() override
    {
        ASSERT_TRUE(orvo::test::startPrivateSessionBus()) << "dbus-daemon is needed for this test";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        // logCount looks for the center's messages in this logging category, so its debug output
        // has to be let through as well.
        QLoggingCategory::setFilterRules(QStringLiteral("com.brumix.Orvo.Notifications.debug=true"));
    }
    void TearDown() override
    {
        // The center goes before the server, so it does not live to see its server leave the bus
        // while the test is being taken down.
        center.reset();
        server.reset();
        // Filter rules hold for the whole process. Left in place they would change the logging of
        // tests that run later.
        QLoggingCategory::setFilterRules(QString());
    }

    // The default capabilities leave out body-markup, so bodies arrive unescaped unless a test
    // asks for it. A failed start records a fatal failure but returns just from this helper, not
    // from the calling test.
    void startServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")})
    {
        server = std::make_unique<FakeNotificationServer>(std::move(capabilities));
        ASSERT_TRUE(server->start());
    }

    void makeCenter(QDBusConnection connection = QDBusConnection::sessionBus())
    {
        // Assigning replaces an earlier center, together with what it remembered of its
        // notifications.
        center = std::make_unique<FreedesktopNotificationCenter>(connection);
        // The categories are set before a request is added, because the request carries just the
        // category's identifier. The order of the two actions here is the order expected in the
        // Notify call.
        center->setNotificationCategories({{kCategory,
                                            {{kOpenHistory, QStringLiteral("Activity History"), UserNotificationAction::foreground},
                                             {kForceQuit, QStringLiteral("Force Quit"), 7}}}});
    }

    // The qualifier is needed: inside the class the plain name finds this member, which takes one
    // argument, and the call would not compile. The result is false when the condition did not
    // come to hold, so callers have to check it.
    bool pumpUntil(const std::function<bool()>& done) { return test::pumpUntil(scheduler, done); }

    // The user info has nothing to do with the server. Tests read it back from delivered() and
    // from responses to show that the center kept it with the notification.
    static UserNotificationRequest request(const QString& identifier, const QString& body = QStringLiteral("Editor is busy."))
    {
        UserNotificationRequest r;
        r.identifier = identifier;
        r.title = QStringLiteral("Quit Failed");
        r.body = body;
        r.categoryIdentifier = kCategory;
        r.userInfo = {{QStringLiteral("bundleId"), QStringLiteral("com.example.Editor")}, {QStringLiteral("pid"), QStringLiteral("812")}};
        return r;
    }

    // The result has two layers. An empty outer optional means no answer yet; once it is filled,
    // an empty inner one means accepted and a filled one holds the error. It is shared with the
    // callback, so an answer that comes after the caller has returned still has somewhere to go.
    std::shared_ptr<AddResult> startAdd(const UserNotificationRequest& r)
    {
        auto result = std::make_shared<AddResult>();
        center->add(r, [result](const std::optional<UserNotificationError>& error) { *result = error; });
        return result;
    }

    // Adds and waits for the server's answer; true when it was accepted.
    bool addAndWait(const UserNotificationRequest& r)
    {
        // If the wait fails, has_value() is false and the expression below stops there, so the
        // empty outer optional is not read. The caller gets false and the failed wait is recorded
        // as well.
        auto result = startAdd(r);
        EXPECT_TRUE(pumpUntil([&] { return result->has_value(); }));
        return result->has_value() && !result->value();
    }

    // Turns the callback into a plain return value by pumping events until it has run. After a
    // failed wait the list is empty, but the test is already marked as failed, so a check for an
    // empty list cannot pass unnoticed.
    std::vector<UserNotificationRequest> delivered()
    {
        std::optional<std::vector<UserNotificationRequest>> out;
        center->getDeliveredNotifications([&](const auto& requests) { out = requests; });
        EXPECT_TRUE(pumpUntil([&] { return out.has_value(); }));
        return out.value_or(std::vector<UserNotificationRequest>{});
    }

    // Counts messages that contain the text, not occurrences within one message. The count covers
    // the whole test so far, which is why callers compare it with a running total.
    int logCount(const QString& text) const
    {
        int n = 0;
        for (const auto& m : logs.messages(QStringLiteral("Notifications")))
            n += m.contains(text) ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order, so the scheduler and the log capture outlive the
    // server and the center.
    ManualScheduler scheduler;
    LogCapture logs;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<FreedesktopNotificationCenter> center;
};

} // namespace

TEST_F(FreedesktopNotificationCenterTest, NotifyCarriesNameActionsHintsAndUrgencyOfTheLevel)
{
    // The server is started before the center is made, so the center finds the name already owned.
    startServer();
    makeCenter();
    struct Case {
        NotificationInterruptionLevel level;
        uchar urgency;
        bool sound;
    };
    // The quiet level has the lowest urgency and no sound; the other two have a sound and differ
    // in urgency alone.
    const Case cases[] = {{NotificationInterruptionLevel::passive, 0, false},
                          {NotificationInterruptionLevel::active, 1, true},
                          {NotificationInterruptionLevel::timeSensitive, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.level));
        // The level's number makes the identifier different in each round. With one shared
        // identifier the second round would replace the first, and the check for a replaced id of
        // 0 would fail.
        auto r = request(QStringLiteral("quit_failed_%1").arg(int(c.level)));
        r.interruptionLevel = c.level;
        // Without a sound the field keeps its default, which is the case where suppress-sound is
        // expected below.
        if (c.sound)
            r.soundName = UserNotificationRequest::defaultSoundName();
        ASSERT_TRUE(addAndWait(r));

        // This refers into the server's list of calls and is used just until the next request,
        // whose new entry may move the old ones.
        const auto& call = server->notifyCalls.back();
        EXPECT_EQ(call.appName, QStringLiteral("Orvo"));
        EXPECT_EQ(call.appIcon, QStringLiteral("com.brumix.Orvo"));
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.summary, QStringLiteral("Quit Failed"));
        EXPECT_EQ(call.body, QStringLiteral("Editor is busy."));
        // The list is flat, key then label: two actions of the category and the click make three
        // pairs, six strings. The click comes last under the key "default" with an empty label.
        EXPECT_EQ(call.actions, (QStringList{kOpenHistory, QStringLiteral("Activity History"), kForceQuit, QStringLiteral("Force Quit"),
                                             QStringLiteral("default"), QString()}));
        // With -1 the server decides how long the notification stays.
        EXPECT_EQ(call.expireTimeout, -1);
        const QVariant urgency = call.hints.value(QStringLiteral("urgency"));
        // The type is checked apart from the value because value<uchar>() would also convert an
        // int, and a hint of the wrong D-Bus type would go unnoticed.
        EXPECT_EQ(urgency.metaType().id(), QMetaType::UChar) << "urgency must travel as a byte";
        EXPECT_EQ(urgency.value<uchar>(), c.urgency);
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.brumix.Orvo"));
        // The sound hints exclude each other. A missing suppress-sound reads as false, so with a
        // sound it may be either absent or false, while without one it has to be present and true.
        EXPECT_EQ(call.hints.contains(QStringLiteral("sound-name")), c.sound);
        // Without a sound of ours the server must not play its own either.
        EXPECT_EQ(call.hints.value(QStringLiteral("suppress-sound")).toBool(), !c.sound);
        if (c.sound) {
            EXPECT_EQ(call.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
        }
        // Our user info stays with us.
        EXPECT_FALSE(call.hints.contains(QStringLiteral("bundleId")));
        EXPECT_FALSE(call.hints.contains(QStringLiteral("image-path")));
        // Orvo's own icon goes along as pixels: servers that look up no icon by name show it.
        ASSERT_TRUE(call.hints.contains(QStringLiteral("image-data")));
        // A structure inside a variant is not unpacked by Qt, so it arrives as a QDBusArgument
        // that has to be read field by field.
        const auto image = call.hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
        // The signature is checked first because the extraction below relies on these seven fields
        // in exactly this order.
        EXPECT_EQ(image.currentSignature(), QStringLiteral("(iiibiiay)"));
        qint32 width = 0, height = 0, stride = 0, bits = 0, channels = 0;
        bool alpha = false;
        QByteArray pixels;
        image.beginStructure();
        image >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
        image.endStructure();
        EXPECT_EQ(width, 48);
        EXPECT_EQ(height, 48);
        EXPECT_TRUE(alpha);
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(channels, 4);
        // A row may be padded but not cut short: 48 pixels of 4 bytes need a stride of at least
        // 192, and with exactly 192 the data is 192 * 48 = 9216 bytes.
        EXPECT_EQ(pixels.size(), stride * height);
        EXPECT_GE(stride, width * 4);
    }

    // An attached image travels as a file URI.
    auto withImage = request(QStringLiteral("smart_suggestion_x"));
    withImage.imagePath = QStringLiteral("/tmp/Orvo Icons/x.png");
    ASSERT_TRUE(addAndWait(withImage));
    EXPECT_EQ(server->notifyCalls.back().hints.value(QStringLiteral("image-path")).toString(), QStringLiteral("file:///tmp/Orvo%20Icons/x.png"));
    // The attached image takes the place of the icon's pixels, just as the requests above had
    // pixels and no path.
    EXPECT_FALSE(server->notifyCalls.back().hints.contains(QStringLiteral("image-data")));
}

TEST_F(FreedesktopNotificationCenterTest, RequestWithoutKnownCategoryOffersOnlyTheClick)
{
    startServer();
    makeCenter();
    auto r = request(QStringLiteral("menu_bar_ready_1"));
    // An empty category matches none that was registered, so the two actions fall away and the
    // pair for the click remains.
    r.categoryIdentifier.clear();
    ASSERT_TRUE(addAndWait(r));
    EXPECT_EQ(server->notifyCalls.back().actions, (QStringList{QStringLiteral("default"), QString()}));
}

TEST_F(FreedesktopNotificationCenterTest, SameIdentifierReplacesAndRemovalClosesIt)
{
    startServer();
    makeCenter();
    ASSERT_TRUE(addAndWait(request(QStringLiteral("quit_failed_a"), QStringLiteral("first"))));
    // The id given by the server is what links the later steps: a replacement has to name it, and
    // a removal has to close it.
    const uint idA = server->notifyCalls.back().assignedId;
    ASSERT_TRUE(addAndWait(request(QStringLiteral("quit_failed_a"), QStringLiteral("second"))));
    // The same identifier leads back to the first id, while the new identifier below starts with
    // 0, which stands for no replacement.
    EXPECT_EQ(server->notifyCalls.back().replacesId, idA);
    ASSERT_TRUE(addAndWait(request(QStringLiteral("quit_failed_b"))));
    EXPECT_EQ(server->notifyCalls.back().replacesId, 0u);
    const uint idB = server->notifyCalls.back().assignedId;

    auto shown = delivered();
    // Three requests leave two entries, since the second one took the place of the first and
    // brought its own body.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].identifier, QStringLiteral("quit_failed_a"));
    EXPECT_EQ(shown[0].body, QStringLiteral("second"));
    EXPECT_EQ(shown[0].userInfo.value(QStringLiteral("pid")).toString(), QStringLiteral("812"));

    center->removeDeliveredNotifications({QStringLiteral("quit_failed_a")});
    // The whole list is compared, so a second close or a close of the wrong id would fail too.
    ASSERT_TRUE(pumpUntil([&] { return server->closedIds == std::vector<uint>{idA}; }));
    shown = delivered();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].identifier, QStringLiteral("quit_failed_b"));

    // The user dismissed the other one on the server.
    server->emitNotificationClosed(idB, 2);
    // The signal needs time to cross the bus, so the list is asked for again until the dismissed
    // entry is gone. After this the center remembers neither notification.
    ASSERT_TRUE(pumpUntil([&] { return delivered().empty(); }));

    // A forgotten identifier starts a new notification.
    ASSERT_TRUE(addAndWait(request(QStringLiteral("quit_failed_a"), QStringLiteral("third"))));
    EXPECT_EQ(server->notifyCalls.back().replacesId, 0u);
}

TEST_F(FreedesktopNotificationCenterTest, OnlyTheServerCanAnswerAndOnlyForOfferedActionsOfOurNotifications)
{
    startServer();
    makeCenter();
    // Declared before the subscription and so destroyed after it, because the callback writes into
    // this vector.
    std::vector<UserNotificationResponse> responses;
    auto subscription = center->didReceiveResponse.subscribe([&](const UserNotificationResponse& r) { responses.push_back(r); });
    ASSERT_TRUE(addAndWait(request(QStringLiteral("quit_failed_com.example.Editor"))));
    const uint id = server->notifyCalls.back().assignedId;
    // The later steps depend on this: the center has to know the server by its unique bus name
    // before signals from another sender can be told apart.
    ASSERT_EQ(center->serverOwner(), server->uniqueName());

    // Another client of the bus forges the server's signal, broadcast and aimed at us.
    const QString forgerName = QStringLiteral("orvo-test-forger");
    {
        // A second connection has a unique name of its own. Signals sent through the shared
        // session connection would not come from a separate client.
        auto forger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, forgerName);
        ASSERT_TRUE(forger.isConnected());
        const QString path = QStringLiteral("/org/freedesktop/Notifications");
        const QString iface = QStringLiteral("org.freedesktop.Notifications");
        auto broadcast = QDBusMessage::createSignal(path, iface, QStringLiteral("ActionInvoked"));
        broadcast << QVariant::fromValue(id) << kForceQuit;
        ASSERT_TRUE(forger.send(broadcast));
        // A signal with a destination is delivered to that connection whether or not it asked for
        // it, so the match rules alone cannot keep this one out.
        auto aimed = QDBusMessage::createTargetedSignal(QDBusConnection::sessionBus().baseService(), path, iface, QStringLiteral("ActionInvoked"));
        aimed << QVariant::fromValue(id) << kForceQuit;
        ASSERT_TRUE(forger.send(aimed));
        auto closed = QDBusMessage::createSignal(path, iface, QStringLiteral("NotificationClosed"));
        closed << QVariant::fromValue(id) << QVariant::fromValue(2u);
        ASSERT_TRUE(forger.send(closed));
        // Waiting for three refusals, one for each forged signal, proves that they arrived.
        // Without it the check for no responses could pass simply because nothing had been handled
        // yet.
        EXPECT_TRUE(pumpUntil([&] { return logCount(QStringLiteral("not the notification server")) == 3; }));
    }
    // Done after the block so that the local connection object is already gone; Qt keeps the
    // connection open as long as one still refers to it.
    QDBusConnection::disconnectFromBus(forgerName);
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(delivered().size(), 1u) << "a forged close must not forget the notification";

    // The real server, but for an id we never posted, or an action that was not offered.
    server->emitActionInvoked(id + 100, kForceQuit);
    // The sender is right this time and the id is not, so this refusal is logged with a different
    // text.
    EXPECT_TRUE(pumpUntil([&] { return logCount(QStringLiteral("not ours")) == 1; }));
    server->emitActionInvoked(id, QStringLiteral("orvo.smartSuggestion.enable"));
    // Here sender and id are both right, but the key is missing from the actions sent with this
    // notification.
    EXPECT_TRUE(pumpUntil([&] { return logCount(QStringLiteral("was not offered")) == 1; }));
    EXPECT_TRUE(responses.empty());

    // The same id and key as in the forged signals now get through, so the sender alone made the
    // difference.
    server->emitActionInvoked(id, kForceQuit);
    ASSERT_TRUE(pumpUntil([&] { return !responses.empty(); }));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].actionIdentifier, kForceQuit);
    // The signal carries just an id and a key. Identifier, category and user info come from what
    // the center kept when it posted the request.
    EXPECT_EQ(responses[0].notificationIdentifier, QStringLiteral("quit_failed_com.example.Editor"));
    EXPECT_EQ(responses[0].categoryIdentifier, kCategory);
    EXPECT_EQ(responses[0].userInfo.value(QStringLiteral("bundleId")).toString(), QStringLiteral("com.example.Editor"));
    EXPECT_EQ(responses[0].userInfo.value(QStringLiteral("pid")).toString(), QStringLiteral("812"));

    // The click is accepted although the category does not list it, because it was offered in
    // Notify. It also shows that answering once does not make the center forget the notification.
    server->emitActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(pumpUntil([&] { return responses.size() == 2; }));
    EXPECT_EQ(responses[1].actionIdentifier, QStringLiteral("default"));
}

TEST_F(FreedesktopNotificationCenterTest, BodyIsEscapedOnlyForServersThatReadMarkup)
{
    struct Case {
        QStringList capabilities;
        QString expectedBody;
    };
    // The same text goes to both servers. With body-markup the characters &, < and > become
    // entities; without it they have to stay, or the user would read "&amp;" on screen.
    const Case cases[] = {
        {{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")}, QStringLiteral("Tom &amp; Jerry &lt;b&gt; is busy.")},
        {{QStringLiteral("actions"), QStringLiteral("body")}, QStringLiteral("Tom & Jerry <b> is busy.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities.join(QLatin1Char(',')).toStdString());
        startServer(c.capabilities);
        makeCenter();
        ASSERT_TRUE(addAndWait(request(QStringLiteral("quit_failed_x"), QStringLiteral("Tom & Jerry <b> is busy."))));
        // The second request is there for the count below: two notifications and still one
        // question about capabilities.
        ASSERT_TRUE(addAndWait(request(QStringLiteral("quit_failed_y"), QStringLiteral("Tom & Jerry <b> is busy."))));
        EXPECT_EQ(server->notifyCalls.back().body, c.expectedBody);
        EXPECT_EQ(server->notifyCalls.back().summary, QStringLiteral("Quit Failed"));
        EXPECT_EQ(server->capabilityRequests, 1) << "capabilities are asked once";
        // Each round needs a new center, since the old one has already learned its server's
        // capabilities. It is dropped before the server, as in TearDown.
        center.reset();
        server.reset();
    }
}

TEST_F(FreedesktopNotificationCenterTest, AbsentServerFailsTheRequestAndDeniesAuthorization)
{
    // The bus is there, nobody owns the name.
    makeCenter();
    // The request and the authorization are both under way before the wait, so neither depends on
    // the other having been answered.
    auto result = startAdd(request(QStringLiteral("quit_failed_x")));
    std::optional<bool> granted;
    center->requestAuthorization(UserNotificationCenter::alert | UserNotificationCenter::sound,
                                 [&](bool g, const std::optional<UserNotificationError>&) { granted = g; });
    ASSERT_TRUE(pumpUntil([&] { return result->has_value() && granted.has_value(); }));
    // The outer optional is filled by the wait; this looks at the inner one, where a value means
    // an error.
    EXPECT_TRUE(result->value().has_value());
    EXPECT_FALSE(*granted);
    EXPECT_TRUE(logs.contains(QStringLiteral("notification server did not show quit_failed_x")));
    EXPECT_TRUE(delivered().empty());

    // No bus at all: answered later, never inside the call.
    center = std::make_unique<FreedesktopNotificationCenter>(QDBusConnection(QStringLiteral("orvo-test-no-such-connection")));
    // This assigns a fresh result, so the answer of the earlier center cannot be taken for this
    // one's.
    result = startAdd(request(QStringLiteral("quit_failed_y")));
    granted.reset();
    center->requestAuthorization(UserNotificationCenter::alert, [&](bool g, const std::optional<UserNotificationError>&) { granted = g; });
    // A callback that ran inside add() would already have filled the result, and callers could be
    // re-entered before add() returns.
    EXPECT_FALSE(result->has_value());
    // Running the scheduler is enough to bring both answers; no bus events are pumped, as there is
    // no bus to wait for.
    scheduler.runPending();
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(result->value().has_value());
    EXPECT_EQ(granted, std::optional<bool>(false));
}

TEST_F(FreedesktopNotificationCenterTest, ReachableServerGrantsAuthorization)
{
    startServer();
    makeCenter();
    std::optional<bool> granted;
    // Both arguments are folded into one value, so a grant that comes with an error counts as a
    // refusal.
    center->requestAuthorization(UserNotificationCenter::alert | UserNotificationCenter::sound,
                                 [&](bool g, const std::optional<UserNotificationError>& error) { granted = g && !error; });
    ASSERT_TRUE(pumpUntil([&] { return granted.has_value(); }));
    EXPECT_TRUE(*granted);
}

TEST_F(FreedesktopNotificationCenterTest, UnansweredNotifyTimesOutAndALateAnswerIsClosed)
{
    startServer();
    makeCenter();
    // The server still records the call but keeps its answer back, which separates a slow server
    // from an absent one.
    server->holdReplies = true;
    auto result = startAdd(request(QStringLiteral("quit_failed_slow")));
    // The call has to have reached the server before time moves on; otherwise there would be no
    // late answer to release below.
    ASSERT_TRUE(pumpUntil([&] { return server->notifyCalls.size() == 1; }));
    EXPECT_FALSE(result->has_value());

    // Advancing by exactly the time-out is enough, and the error is there at once without pumping
    // bus events.
    scheduler.advance(FreedesktopNotificationCenter::defaultCallTimeout);
    ASSERT_TRUE(result->has_value());
    ASSERT_TRUE(result->value().has_value());
    EXPECT_TRUE(result->value()->localizedDescription.contains(QStringLiteral("did not answer")));

    // Reported as not shown, so it must not stay on screen.
    server->releaseHeldReplies();
    const uint id = server->notifyCalls.back().assignedId;
    // The id becomes known to the center with the late answer, so that is the first moment it can
    // ask for the close.
    ASSERT_TRUE(pumpUntil([&] { return server->closedIds == std::vector<uint>{id}; }));
    EXPECT_TRUE(delivered().empty());
}

TEST_F(FreedesktopNotificationCenterTest, RequestsInFlightAreReplacedInOrderOrWithdrawn)
{
    startServer();
    makeCenter();
    server->holdReplies = true;

    // A second version while the first is in flight waits for the first one's id and replaces it.
    auto first = startAdd(request(QStringLiteral("quit_failed_a"), QStringLiteral("first")));
    ASSERT_TRUE(pumpUntil([&] { return server->notifyCalls.size() == 1; }));
    // The first answer is still out, so there is no id to replace yet. Sending this at once with 0
    // would show two notifications.
    auto second = startAdd(request(QStringLiteral("quit_failed_a"), QStringLiteral("second")));
    // Holding ends before the release because the second Notify goes out after the first answer.
    // If it were held too, the wait below would not finish.
    server->holdReplies = false;
    server->releaseHeldReplies();
    ASSERT_TRUE(pumpUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_FALSE(first->value().has_value());
    EXPECT_FALSE(second->value().has_value());
    ASSERT_EQ(server->notifyCalls.size(), 2u);
    // Two calls in order, the second naming the id of the first, so the newer text ends up in the
    // same notification.
    EXPECT_EQ(server->notifyCalls[1].replacesId, server->notifyCalls[0].assignedId);
    EXPECT_EQ(server->notifyCalls[1].body, QStringLiteral("second"));

    // Withdrawn before the server answered: closed as soon as its id is known.
    server->holdReplies = true;
    auto withdrawn = startAdd(request(QStringLiteral("quit_failed_b")));
    // The list keeps growing through the test: two calls from above and this one make three.
    ASSERT_TRUE(pumpUntil([&] { return server->notifyCalls.size() == 3; }));
    // The call is already with the server and cannot be taken back, so the center has to remember
    // the withdrawal until the answer brings the id.
    center->removePendingNotificationRequests({QStringLiteral("quit_failed_b")});
    server->releaseHeldReplies();
    const uint idB = server->notifyCalls.back().assignedId;
    // idB as the sole closed id also shows that replacing the first notification above did not
    // close anything.
    ASSERT_TRUE(pumpUntil([&] { return withdrawn->has_value() && server->closedIds == std::vector<uint>{idB}; }));
    const auto shown = delivered();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].identifier, QStringLiteral("quit_failed_a"));
}

TEST_F(FreedesktopNotificationCenterTest, ServerThatGoesAwayTakesItsNotificationsWithIt)
{
    startServer();
    makeCenter();
    ASSERT_TRUE(addAndWait(request(QStringLiteral("quit_failed_a"))));
    const uint id = server->notifyCalls.back().assignedId;
    server->stop();
    // The center learns of the loss through the bus, so its view of the owner has to catch up
    // before the list is checked.
    ASSERT_TRUE(pumpUntil([&] { return center->serverOwner().isEmpty(); }));
    // No NotificationClosed was emitted in this test; losing the owner is what clears the list.
    EXPECT_TRUE(delivered().empty());

    // A new server's signals are believed, but old ids mean nothing to it.
    std::vector<UserNotificationResponse> responses;
    auto subscription = center->didReceiveResponse.subscribe([&](const UserNotificationResponse& r) { responses.push_back(r); });
    server = std::make_unique<FakeNotificationServer>();
    ASSERT_TRUE(server->start());
    // Without this wait the signal could be refused for its sender, and the log would not show the
    // "not ours" that is expected below.
    ASSERT_TRUE(pumpUntil([&] { return center->serverOwner() == server->uniqueName(); }));
    // The id was given out by the old server. A center that still held it would pass on an answer
    // to a notification that no longer exists.
    server->emitActionInvoked(id, kForceQuit);
    EXPECT_TRUE(pumpUntil([&] { return logCount(QStringLiteral("not ours")) == 1; }));
    EXPECT_TRUE(responses.empty());
}
