// A scene turned on from the status item's menu keeps its application running past the idle
// timeout, stays on across a restart of Orvo, and is turned off from the same menu. The desktop's
// status area is a watcher that items register with; its host reads the item's menu over the bus
// as a panel does (com.canonical.dbusmenu) and clicks an entry.
#include "OrvoProcess.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "settings/FocusDistributionBoundary.h"
#include "settings/SceneConfig.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

const QString kKeptId = QStringLiteral("org.orvo.e2e.SceneKept");

void runEventsFor(double seconds)
{
    runEventsWithin(seconds, [] { return false; });
}
const QString kKeptClass = QStringLiteral("OrvoSceneKept");

// One entry of a dbusmenu layout: (ia{sv}av).
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuNode> children;
};

MenuNode readNode(const QDBusArgument& argument)
{
    MenuNode node;
    argument.beginStructure();
    argument >> node.id;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        node.properties.insert(key, value.variant());
    }
    argument.endMap();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readNode(qvariant_cast<QDBusArgument>(child.variant())));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

class OrvoSceneSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startPrivateSessionBus());
        home = dataHome() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home));
        markOnboardingCompleted();
    }
    void TearDown() override
    {
        orvo.reset();
        if (watcher.state() != QProcess::NotRunning) {
            watcher.kill();
            watcher.waitForFinished(2000);
        }
    }
    QProcessEnvironment environment() const { return desktopEnvironment(home); }

    // The settings (a 5 s idle timeout, URL commands for the status file) and the scenes as Orvo
    // will find them, the kept application named by a desktop entry.
    void prepare()
    {
        auto settings = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()));
        settings->enableExternalControl = true;
        settings->enableAutoQuit = true;
        settings->quitTimeout = 5;
        settings->save();
        settings->flush();
        auto suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
        ASSERT_TRUE(suite);
        std::vector<SceneConfig> scenes = SceneConfig::defaultScenes();
        scenes.push_back(SceneConfig::make(QUuid::createUuid(), QStringLiteral("Deep Focus"), QStringLiteral("moon.fill"),
                                           QStringLiteral("blue"), true, std::nullopt, {kKeptId}));
        suite->setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJson(encodeJson(scenes)));
        suite->synchronize();
        const QString applications = dataHome() + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(applications));
        QFile entry(applications + QLatin1Char('/') + kKeptId + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Kept\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(kKeptClass).toUtf8());
    }
    void startWatcher()
    {
#ifndef ORVO_SNI_WATCHER
        GTEST_SKIP() << "no status-area watcher in this build";
#define ORVO_SNI_WATCHER ""
#endif
        watcher.setProcessEnvironment(environment());
        watcher.start(QStringLiteral(ORVO_SNI_WATCHER), {QStringLiteral("--fake-sni-watcher")});
        ASSERT_TRUE(runEventsWithin(20, [&] {
            watcherOut += watcher.readAllStandardOutput();
            return watcherOut.startsWith("ready");
        })) << "the status-area watcher did not start";
    }
    // Starts Orvo and waits for its item to register with the watcher.
    void startOrvo()
    {
        const qsizetype seen = watcherOut.count("item ");
        orvo = std::make_unique<Orvo>(environment());
        ASSERT_TRUE(orvo->waitUntilRunning()) << orvo->err().toStdString();
        ASSERT_TRUE(runEventsWithin(60, [&] {
            watcherOut += watcher.readAllStandardOutput();
            const int at = watcherOut.lastIndexOf("item ");
            if (watcherOut.count("item ") <= seen || watcherOut.indexOf('\n', at) < 0)
                return false;
            item = QString::fromUtf8(watcherOut.mid(at + 5, watcherOut.indexOf('\n', at) - at - 5)).section(QLatin1Char('/'), 0, 0);
            return true;
        })) << "Orvo's item did not register";
    }
    QDBusMessage menuCall(const QString& method, const QVariantList& arguments)
    {
        auto call = QDBusMessage::createMethodCall(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    }
    // Opens the item's menu as a panel does and clicks the entry with that label.
    bool clickMenuEntry(const QString& label)
    {
        menuCall(QStringLiteral("AboutToShow"), {0});
        const auto reply = menuCall(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return false;
        const MenuNode root = readNode(qvariant_cast<QDBusArgument>(reply.arguments().at(1)));
        for (const MenuNode& entry : root.children) {
            if (entry.properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_')) != label)
                continue;
            menuCall(QStringLiteral("Event"), {entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
            return true;
        }
        return false;
    }
    std::optional<nlohmann::json> status()
    {
        Orvo second(environment(), {QStringLiteral("orvo://status")});
        if (second.waitForExit() != 0)
            return std::nullopt;
        QFile file(home + QStringLiteral("/.orvo_status.json"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto document = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        return document.is_discarded() ? std::nullopt : std::optional<nlohmann::json>(document);
    }
    bool activeSceneIs(const char* name)
    {
        return runEventsWithin(30, [&] {
            const auto document = status();
            return document && (*document)["activeScene"] == name;
        });
    }

    QString home;
    QProcess watcher;
    QByteArray watcherOut;
    QString item;
    std::unique_ptr<Orvo> orvo;
};

TEST_F(OrvoSceneSwitchTest, ASceneTurnedOnFromTheTrayMenuKeepsItsApplicationAcrossARestartAndEndsFromTheMenu)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare();
    startWatcher();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto kept = startTestWindowApp({QStringLiteral("--wm-class"), kKeptClass.toLower(), kKeptClass}, environment());
    ASSERT_TRUE(kept->isReady()) << kept->error().toStdString();
    startOrvo();

    ASSERT_TRUE(clickMenuEntry(QStringLiteral("Deep Focus"))) << watcherOut.toStdString();
    ASSERT_TRUE(activeSceneIs("Deep Focus")) << orvo->err().toStdString();
    // Well past the 5 s timeout, the scene keeps its application running.
    runEventsFor(12);
    EXPECT_FALSE(kept->hasExited());

    // A restart on a desktop that says nothing of do-not-disturb keeps the scene the user chose.
    EXPECT_EQ(orvo->stop(), 0) << orvo->err().toStdString();
    startOrvo();
    ASSERT_TRUE(activeSceneIs("Deep Focus")) << orvo->err().toStdString();
    EXPECT_FALSE(orvo->err().contains("Focus Mode Ended (External)")) << orvo->err().toStdString();
    runEventsFor(8);
    EXPECT_FALSE(kept->hasExited());

    // The same entry turns it off; the application is then quit once idle.
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("Deep Focus")));
    ASSERT_TRUE(activeSceneIs("Standard Mode")) << orvo->err().toStdString();
    EXPECT_TRUE(runEventsWithin(40, [&] { return kept->hasExited(); })) << "the application no scene keeps is quit";
    EXPECT_EQ(orvo->stop(), 0) << orvo->err().toStdString();
}

} // namespace
} // namespace orvo::test
