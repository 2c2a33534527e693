// The X server dies while the real orvo has work in hand: a change still waiting to be written, a
// Quit All that an application has just refused. Each time orvo writes what is pending and ends with
// status 1 and its message, never with a crash, and no change of any round is lost.
#include "OrvoProcess.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

namespace orvo::test {
namespace {

constexpr int kRounds = 20;
const QString kBusName = QStringLiteral("com.brumix.Orvo");

class OrvoDisplayLossTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startPrivateSessionBus());
        // URL commands change settings only with External Control on.
        auto defaults = std::make_shared<UserDefaults>(settingsPath());
        auto settings = UserSettings::load(defaults);
        settings->enableExternalControl = true;
        settings->save();
        settings->flush();
        markOnboardingCompleted();
    }

    // A display of its own for this round; false (recorded as a failure) when it does not come up.
    bool startDisplay()
    {
        display = startPrivateXDisplay();
        if (!display->isReady())
            ADD_FAILURE() << display->error().toStdString();
        return display->isReady();
    }

    // Orvo on the round's display, once it answers on the bus. Its windows go to the X server too,
    // as on a desktop: Qt's own X connection is the one that ends the process when the server dies.
    bool startOrvo()
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), home());
        orvo = std::make_unique<Orvo>(environment);
        if (!orvo->waitUntilRunning()) {
            ADD_FAILURE() << "orvo did not start:\n" << orvo->err().toStdString();
            return false;
        }
        const bool onBus = runEventsWithin(30, [] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(kBusName).value();
        });
        if (!onBus)
            ADD_FAILURE() << "orvo did not take its bus name:\n" << orvo->err().toStdString();
        return onBus;
    }

    // Calls the running orvo; the reply comes once the call has been handled.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {})
    {
        auto message = QDBusMessage::createMethodCall(kBusName, QStringLiteral("/com/brumix/Orvo"), kBusName, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 30'000);
    }

    // Blacklists the identifier through a URL command: a settings change and a history event, both
    // written a moment later. Returns once the command has run (the status file it writes lists the
    // identifier), so the writes are still to come.
    void blacklist(const QString& bundleId)
    {
        const QDBusMessage reply = call(QStringLiteral("OpenURL"), {QStringLiteral("orvo://blacklist/toggle?bundleid=") + bundleId});
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
        const QString status = home() + QStringLiteral("/.orvo_status.json");
        const bool ran = runEventsWithin(30, [&] {
            QFile file(status);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(bundleId.toUtf8());
        });
        EXPECT_TRUE(ran) << "the command did not run:\n" << orvo->err().toStdString();
    }

    static QString home()
    {
        const QString folder = dataHome() + QStringLiteral("/home");
        QDir().mkpath(folder);
        return folder;
    }

    // Reads the application's output until it says it refused to close.
    static bool waitForRefusal(TestWindowApp& app)
    {
        QByteArray said;
        for (int waited = 0; !said.contains("refused to close") && waited < kPatienceMs; waited += 200) {
            app.process().waitForReadyRead(200);
            said += app.process().readAllStandardOutput();
        }
        return said.contains("refused to close");
    }

    // Kills the X server and checks how orvo ended.
    void killDisplayAndExpectACleanEnd()
    {
        display->killServer();
        const int status = orvo->waitForExit();
        const std::string log = orvo->err().toStdString();
        EXPECT_EQ(status, 1) << log;
        EXPECT_TRUE(orvo->err().contains("Orvo: the connection to the X server was lost; exiting.")) << log;
        EXPECT_FALSE(orvo->err().contains("Sanitizer")) << log;
        EXPECT_FALSE(orvo->err().contains("runtime error")) << log;
        orvo.reset();
        display.reset();
    }

    // Every identifier blacklisted so far is in the stored settings and in the stored history.
    void expectStored(const std::set<QString>& bundleIds)
    {
        const UserDefaults stored(settingsPath());
        const auto data = stored.data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        ASSERT_TRUE(data);
        const auto settings = UserSettings::decoded(*data);
        ASSERT_TRUE(settings);
        std::set<QString> inHistory;
        if (const auto history = stored.data(QStringLiteral("activityHistory.events")))
            for (const Json& event : parseJson(*history))
                if (event.contains("bundleId") && event["bundleId"].is_string())
                    inHistory.insert(QString::fromStdString(event["bundleId"].get<std::string>()));
        for (const QString& id : bundleIds) {
            EXPECT_TRUE(settings->isBlacklisted(id)) << "lost from the settings: " << id.toStdString();
            EXPECT_TRUE(inHistory.count(id)) << "lost from the history: " << id.toStdString();
        }
    }

    std::unique_ptr<PrivateXDisplay> display;
    std::unique_ptr<Orvo> orvo;
};

TEST_F(OrvoDisplayLossTest, DuringAPendingSaveItWritesTheChangeAndEndsCleanly)
{
    std::set<QString> blacklisted;
    for (int round = 1; round <= kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        if (!startDisplay() || !startOrvo())
            break;
        const QString id = QStringLiteral("org.orvo.kept%1").arg(round);
        blacklist(id);
        blacklisted.insert(id);
        killDisplayAndExpectACleanEnd();
        expectStored(blacklisted);
    }
}

TEST_F(OrvoDisplayLossTest, DuringAQuitAttemptItWritesTheChangeAndEndsCleanly)
{
    // An application that ignores every request to quit, so orvo's attempt is still waiting.
    const QString applications = dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + QStringLiteral("/org.orvo.stubborn.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Stubborn\nExec=orvo-stubborn\nStartupWMClass=OrvoStubborn\n");
    entry.close();

    std::set<QString> blacklisted;
    for (int round = 1; round <= kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        if (!startDisplay())
            break;
        const auto stubborn = startTestWindowApp(
            {QStringLiteral("--wm-class"), QStringLiteral("orvostubborn"), QStringLiteral("OrvoStubborn"), QStringLiteral("--refuse-quit")});
        ASSERT_TRUE(stubborn->isReady()) << stubborn->error().toStdString();
        if (!startOrvo())
            break;
        ASSERT_TRUE(orvo->waitForLog("org.orvo.stubborn")) << orvo->err().toStdString();
        // Quit All asks it to close; it refuses, and orvo is about to look at the desktop again.
        call(QStringLiteral("QuitAll"));
        ASSERT_TRUE(waitForRefusal(*stubborn)) << orvo->err().toStdString();
        const QString id = QStringLiteral("org.orvo.kept%1").arg(round);
        blacklist(id);
        blacklisted.insert(id);
        killDisplayAndExpectACleanEnd();
        expectStored(blacklisted);
    }
}

} // namespace
} // namespace orvo::test
