// A scene switched from the tray icon's menu, as a desktop's status area shows it: the menu is read
// and clicked over the session bus (com.canonical.dbusmenu) from a stand-in status area.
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
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

namespace orvo::test {
namespace {

const QString kKeptId = QStringLiteral("org.orvo.tray.Kept");
const QString kIdleId = QStringLiteral("org.orvo.tray.Idle");
const QString kFrontId = QStringLiteral("org.orvo.tray.Front");
const QString kSceneName = QStringLiteral("Tray Kept");

// One entry of an exported menu: (ia{sv}av).
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuNode> children;
};

MenuNode readNode(const QDBusArgument& argument)
{
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// The desktop's status area: a watcher in a process of its own, which prints each item that
// registers; the menu of the last one is read and clicked as a status area does.
class StatusArea {
public:
    StatusArea()
    {
        process_.start(QStringLiteral(ORVO_FAKE_SNI_WATCHER), {QStringLiteral("--fake-sni-watcher")});
    }
    ~StatusArea()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool waitUntilReady() { return waitForLine("ready\n"); }
    // The bus name of the next item that registers, one not returned before: a registration that
    // came with the "ready" line is one too.
    QString waitForItem()
    {
        const auto nextLine = [&]() -> std::optional<QByteArray> {
            const qsizetype at = out_.indexOf("item ", taken_);
            const qsizetype end = at < 0 ? -1 : out_.indexOf('\n', at);
            if (end < 0)
                return std::nullopt;
            taken_ = end;
            return out_.mid(at + 5, end - at - 5);
        };
        std::optional<QByteArray> line;
        if (!runEventsWithin(kPatienceMs / 1000, [&] {
                read();
                line = nextLine();
                return line.has_value();
            }))
            return {};
        return QString::fromUtf8(*line).trimmed();
    }
    // The menu as shown when the user opens it; the entry titled `label`, if there is one.
    std::optional<MenuNode> entry(const QString& item, const QString& label)
    {
        call(item, QStringLiteral("AboutToShow"), {0});
        // The menu fills itself as it opens; the layout follows on the bus.
        std::optional<MenuNode> found;
        runEventsWithin(30, [&] {
            const QDBusMessage reply = call(item, QStringLiteral("GetLayout"), {0, -1, QStringList()});
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
                return false;
            const MenuNode root = readNode(reply.arguments().at(1).value<QDBusArgument>());
            for (const MenuNode& child : root.children)
                if (child.properties.value(QStringLiteral("label")).toString() == label)
                    found = child;
            return found.has_value();
        });
        return found;
    }
    // Every label of the menu, read once as a host that never sends AboutToShow reads it.
    std::vector<QString> labels(const QString& item)
    {
        std::vector<QString> out;
        const QDBusMessage reply = call(item, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return out;
        for (const MenuNode& child : readNode(reply.arguments().at(1).value<QDBusArgument>()).children)
            out.push_back(child.properties.value(QStringLiteral("label")).toString());
        return out;
    }
    bool click(const QString& item, int id)
    {
        return call(item, QStringLiteral("Event"),
                    {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u})
                   .type()
            == QDBusMessage::ReplyMessage;
    }

private:
    static QDBusMessage call(const QString& item, const QString& member, const QVariantList& arguments)
    {
        auto message = QDBusMessage::createMethodCall(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), member);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 10'000);
    }
    void read() { out_ += process_.readAllStandardOutput(); }
    bool waitForLine(const QByteArray& line)
    {
        return runEventsWithin(30, [&] {
            process_.waitForReadyRead(100);
            read();
            return out_.contains(line);
        });
    }

    QProcess process_;
    QByteArray out_;
    qsizetype taken_ = 0; // where the next item line is looked for
};

class OrvoTraySceneTest : public ReturningUserTest {
protected:
    void SetUp() override
    {
        ReturningUserTest::SetUp();
        storeSettings([](UserSettings& settings) { settings.quitTimeout = 5; });
        SceneConfig scene = SceneConfig::make(QUuid::createUuid(), kSceneName, QStringLiteral("moon.fill"), QStringLiteral("blue"), true);
        scene.whitelistAdditions = {kKeptId};
        sceneSuite()->setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJson(encodeJson(std::vector<SceneConfig>{scene})));
        const QString applications = dataHome() + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(applications));
        for (const QString& id : {kKeptId, kIdleId, kFrontId})
            ASSERT_TRUE(writeBytes(applications + QLatin1Char('/') + id + QStringLiteral(".desktop"),
                                   QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-tray\nStartupWMClass=%1\n")
                                       .arg(wmClass(id))
                                       .toUtf8()));
    }
    static QString wmClass(const QString& id) { return QStringLiteral("OrvoTray") + id.section(QLatin1Char('.'), -1); }
    static std::shared_ptr<UserDefaults> sceneSuite() { return UserDefaults::suite(FocusDistributionBoundary::current().suiteName); }
    // The scene that is on, as the running Orvo stored it.
    static std::optional<QString> storedActiveScene()
    {
        UserDefaults stored(sceneSuite()->filePath());
        return stored.string(QString::fromLatin1(SceneConfigManager::activeKey));
    }
    void startApp(const QString& id)
    {
        auto app = startTestWindowApp({QStringLiteral("--wm-class"), wmClass(id).toLower(), wmClass(id)});
        ASSERT_TRUE(app->isReady()) << app->error().toStdString();
        apps[id] = std::move(app);
    }
    std::unique_ptr<Orvo> startOrvo()
    {
        // With the tray's debug lines: a failure shows each registration and its answer.
        auto environment = desktopEnvironment(home);
        // And the engine's: each pass says how many applications it saw and weighed.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.brumix.Orvo.UI.debug=true\ncom.brumix.Orvo.AutoQuit.debug=true"));
        auto orvo = std::make_unique<Orvo>(environment, QStringList{}, QStringLiteral(ORVO_BINARY), errorFile());
        EXPECT_TRUE(orvo->waitUntilRunning()) << orvo->err().toStdString();
        return orvo;
    }
    QString errorFile() const { return home + QStringLiteral("/orvo.err"); }

    // The engine's passes in the log from `from` on: how many applications each listed, weighed as
    // quit candidates and quit.
    struct Pass {
        int listed = 0;
        int candidates = 0;
        int toQuit = 0;
    };
    static std::vector<Pass> passesIn(const QByteArray& log, qsizetype from = 0)
    {
        static const QRegularExpression line(QStringLiteral("auto-quit pass: (\\d+) listed, (\\d+) candidates, (\\d+) to quit"));
        std::vector<Pass> passes;
        for (auto it = line.globalMatch(QString::fromUtf8(log.mid(from))); it.hasNext();) {
            const auto match = it.next();
            passes.push_back({match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()});
        }
        return passes;
    }

    // Whether every quit Orvo began has ended: one stopped while a quit waits on the application
    // would leave that wait behind.
    static bool quitsEnded(const QByteArray& log)
    {
        static const QRegularExpression attempt(QStringLiteral("attempting graceful quit: (\\S+) \\(pid"));
        const QString text = QString::fromUtf8(log);
        for (auto it = attempt.globalMatch(text); it.hasNext();) {
            const QString name = it.next().captured(1);
            if (!text.contains(QStringLiteral("[quit] app %1 terminated.").arg(name))
                && !text.contains(QStringLiteral("failure count for %1 ").arg(name)))
                return false;
        }
        return true;
    }

    std::map<QString, std::unique_ptr<TestWindowApp>> apps;
};

TEST_F(OrvoTraySceneTest, ASceneTurnedOnFromTheTrayKeepsItsApplicationAcrossARestartAndEndsFromTheSameMenu)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    StatusArea area;
    ASSERT_TRUE(area.waitUntilReady());
    // The front one last, so that the window manager focuses it and the other two are idle.
    for (const QString& id : {kKeptId, kIdleId, kFrontId})
        startApp(id);

    auto orvo = startOrvo();
    QString item = area.waitForItem();
    ASSERT_FALSE(item.isEmpty()) << "the tray icon never registered";
    auto entry = area.entry(item, kSceneName);
    ASSERT_TRUE(entry) << "the scene is not in the tray menu";
    EXPECT_NE(entry->properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    ASSERT_TRUE(area.click(item, entry->id));
    ASSERT_TRUE(runEventsWithin(30, [] { return storedActiveScene().has_value(); })) << orvo->err().toStdString();

    // The idle application goes after its five seconds; the one the scene keeps, idle as long, stays.
    // A pass after that weighs no candidate (a quit one stays a candidate until it has gone), and
    // nothing was quit but the idle one.
    ASSERT_TRUE(runEventsWithin(90, [&] { return apps.at(kIdleId)->hasExited(); })) << orvo->err().toStdString();
    EXPECT_TRUE(orvo->hasLogged("attempting graceful quit: " + wmClass(kIdleId).toUtf8()));
    const qsizetype afterIdle = orvo->err().size();
    const auto weighsNone = [](const std::vector<Pass>& passes) { return !passes.empty() && passes.back().candidates == 0; };
    ASSERT_TRUE(orvo->waitForError([&](const QByteArray& log) { return weighsNone(passesIn(log, afterIdle)); })) << orvo->err().toStdString();
    const Pass settled = passesIn(orvo->err(), afterIdle).back();
    EXPECT_FALSE(orvo->hasLogged("attempting graceful quit: " + wmClass(kKeptId).toUtf8()));
    EXPECT_FALSE(apps.at(kKeptId)->hasExited());

    // Orvo starts again: the scene the user turned on is still on, and the menu says so.
    const std::optional<QString> active = storedActiveScene();
    ASSERT_TRUE(orvo->waitForError([](const QByteArray& log) { return quitsEnded(log); })) << orvo->err().toStdString();
    EXPECT_EQ(orvo->stop(), 0) << orvo->err().toStdString();
    const qsizetype restartedAt = orvo->err().size();
    orvo = startOrvo();
    item = area.waitForItem();
    ASSERT_FALSE(item.isEmpty());
    EXPECT_EQ(storedActiveScene(), active);
    entry = area.entry(item, kSceneName);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    // Once the new run lists what the last one did, its pass weighs no candidate: with the scene
    // ended, the kept application would be one.
    ASSERT_TRUE(orvo->waitForError([&](const QByteArray& log) {
        const auto passes = passesIn(log, restartedAt);
        return !passes.empty() && passes.back().listed >= settled.listed;
    })) << orvo->err().toStdString();
    EXPECT_EQ(passesIn(orvo->err(), restartedAt).back().candidates, 0) << "the scene was ended by the restart";
    EXPECT_FALSE(apps.at(kKeptId)->hasExited()) << "the scene was ended by the restart";

    // Chosen again from the same menu, it ends, and its application is idle like any other.
    ASSERT_TRUE(area.click(item, entry->id));
    ASSERT_TRUE(runEventsWithin(30, [] { return !storedActiveScene().has_value(); }));
    EXPECT_TRUE(runEventsWithin(90, [&] { return apps.at(kKeptId)->hasExited(); })) << "the kept application was not quit once the scene ended";
    // The quit has ended in Orvo too before Orvo ends.
    EXPECT_TRUE(orvo->waitForLog("app " + wmClass(kKeptId).toUtf8() + " terminated"));
    ASSERT_TRUE(orvo->waitForError([](const QByteArray& log) { return quitsEnded(log); })) << orvo->err().toStdString();
    EXPECT_EQ(orvo->stop(), 0) << orvo->err().toStdString();
}

// The panel starts after Orvo (as at a login where it comes last) and later restarts: the icon is
// registered with it both times, and its menu is whole at the first read.
TEST_F(OrvoTraySceneTest, ATrayThatStartsAfterOrvoGetsTheIconAndGetsItAgainAfterItsRestart)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto orvo = startOrvo();
    ASSERT_TRUE(orvo->waitForLog("Setting up menu bar")) << orvo->err().toStdString();
    QString item;
    {
        StatusArea area;
        ASSERT_TRUE(area.waitUntilReady());
        item = area.waitForItem();
        ASSERT_FALSE(item.isEmpty()) << "the icon never came to the late tray\n" << orvo->err().toStdString();
        const auto labels = area.labels(item);
        EXPECT_TRUE(std::count(labels.begin(), labels.end(), kSceneName));
        EXPECT_TRUE(std::count(labels.begin(), labels.end(), QStringLiteral("Quit Orvo")));
    }
    StatusArea restarted;
    ASSERT_TRUE(restarted.waitUntilReady());
    EXPECT_EQ(restarted.waitForItem(), item) << "the icon never came back after the restart\n" << orvo->err().toStdString();
    ASSERT_TRUE(orvo->waitForError([](const QByteArray& log) { return quitsEnded(log); })) << orvo->err().toStdString();
    EXPECT_EQ(orvo->stop(), 0) << orvo->err().toStdString();
}

} // namespace
} // namespace orvo::test
