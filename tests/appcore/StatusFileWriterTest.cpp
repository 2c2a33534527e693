/*
 * Lets the status writer produce its JSON file in a temporary home and examines the result on
 * disk. The writer pulls all it needs through callbacks (settings, scenes, leases, demo mode, home
 * folder), so a test changes a source and writes again. The first test covers the content; the
 * others cover what happens to something already at the path, and homes that cannot hold the file.
 * The clock is fixed, so the timestamp is exact.
 */
#include "appcore/StatusFileWriter.h"

#include "platform/UserDefaults.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvo::test {
namespace {

class StatusFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the settings and the scene manager are built, so that neither can start
        // from standard values left by another test.
        UserDefaults::setStandard(std::make_shared<UserDefaults>());
        home = dataHome() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home));
        settings = std::make_shared<UserSettings>();
        scenes = std::make_unique<SceneConfigManager>();
        writer.settings = [this] { return settings; };
        writer.sceneManager = [this] { return scenes.get(); };
        // Reads the member at each call, so a test can move the home between two writes.
        writer.homeDirectory = [this] { return home; };
    }
    void TearDown() override { UserDefaults::setStandard(nullptr); }

    void write()
    {
        bool done = false;
        // The writer and the flag are passed as parameters because the lambda object is a
        // temporary: captures would be gone if the coroutine resumed later. The flag is set only
        // after the wait, so it shows that the write ran to its end.
        [](StatusFileWriter& w, bool& flag) -> QCoro::Task<void> {
            co_await w.writeStatusFile();
            flag = true;
        }(writer, done);
        scheduler.runPending();
        ASSERT_TRUE(done);
    }
    // A file that cannot be opened reads as empty, so a missing file fails the content checks and
    // does not stop the test here.
    QByteArray contents() const
    {
        QFile file(writer.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    mode_t mode() const
    {
        // Starts zeroed, so a missing file gives mode 0. The call below does not follow links, and
        // the mask drops the file type and keeps only the permission bits.
        struct stat info {};
        ::lstat(QFile::encodeName(writer.filePath()).constData(), &info);
        return info.st_mode & 07777;
    }

    // The fraction shows how the timestamp is made whole: 1700000000.75 has to become 1700000000,
    // where rounding would give 1700000001.
    ManualScheduler scheduler{Date::fromUnixSeconds(1700000000.75)};
    LogCapture logs;
    QString home;
    std::shared_ptr<UserSettings> settings;
    std::unique_ptr<SceneConfigManager> scenes;
    StatusFileWriter writer;
};

TEST_F(StatusFileWriterTest, WritesTheNineMembersSortedWithTheLeasesAsListed)
{
    const QUuid deep = scenes->addCustomScene(QStringLiteral("Deep Work"), QStringLiteral("i"), QStringLiteral("c"));
    settings->blacklist = {QStringLiteral("b.one"), QStringLiteral("b.two")};
    settings->whitelist = {QStringLiteral("w.one")};
    settings->enableSmartGuards = false;
    // The clock stands at 22:13:20 UTC. The first lease runs another 600 seconds; the second ended
    // 10 seconds ago and is in grace. Both must appear as listed, since the writer does not judge
    // them by time.
    writer.leases = []() -> QCoro::Task<std::map<QString, AIAppLeaseListEntry>> {
        co_return std::map<QString, AIAppLeaseListEntry>{
            {QStringLiteral("org.a"), {QStringLiteral("agent-7"), QStringLiteral("2023-11-14T22:23:20Z"), QStringLiteral("active")}},
            {QStringLiteral("org.b"), {QStringLiteral("agent-7"), QStringLiteral("2023-11-14T22:13:10Z"), QStringLiteral("grace")}}};
    };
    writer.demoModeActive = [] { return true; };
    write();

    const QByteArray bytes = contents();
    const auto document = nlohmann::json::parse(bytes.toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items())
        keys.push_back(key);
    // The parser keeps object keys sorted, so this proves which members exist but not their order
    // in the file. The order is therefore checked on the raw bytes below.
    EXPECT_EQ(keys, (std::vector<std::string>{"activeScene", "aiLeases", "blacklist", "demoModeActive", "protections", "scenes",
                                              "timestamp", "version", "whitelist"}));
    // Written sorted and pretty-printed: the text itself lists the keys in this order.
    EXPECT_LT(bytes.indexOf("\"activeScene\""), bytes.indexOf("\"aiLeases\""));
    EXPECT_LT(bytes.indexOf("\"timestamp\""), bytes.indexOf("\"whitelist\""));
    EXPECT_TRUE(bytes.contains("\n  \""));

    // No scene has been activated yet, and this is the name written in that case. The second write
    // below shows the name of an active scene instead.
    EXPECT_EQ(document["activeScene"], "Standard Mode");
    EXPECT_EQ(document["timestamp"], 1700000000);
    EXPECT_EQ(document["version"], ORVO_VERSION);
    EXPECT_EQ(document["blacklist"], nlohmann::json({"b.one", "b.two"}));
    EXPECT_EQ(document["whitelist"], nlohmann::json({"w.one"}));
    EXPECT_EQ(document["demoModeActive"], true);
    EXPECT_EQ(document["protections"]["smartGuards"], false);
    EXPECT_EQ(document["protections"]["autoQuit"], true);
    EXPECT_EQ(document["protections"].size(), 5u);
    // Checked before back() is used below. The new scene is expected last, so the file has to keep
    // the manager's order.
    ASSERT_EQ(document["scenes"].size(), scenes->scenes.get().size());
    EXPECT_EQ(document["scenes"].back()["id"], uuidString(deep).toStdString());
    EXPECT_EQ(document["scenes"].back()["name"], "Deep Work");
    EXPECT_EQ(document["aiLeases"], nlohmann::json::parse(R"({
        "org.a": {"holderId": "agent-7", "leaseUntil": "2023-11-14T22:23:20Z", "status": "active"},
        "org.b": {"holderId": "agent-7", "leaseUntil": "2023-11-14T22:13:10Z", "status": "grace"}})"));

    scenes->activate(deep);
    // With no lease source set, the member is still written, as an empty object and not as null,
    // so readers find the same keys each time.
    writer.leases = {};
    write();
    const auto second = nlohmann::json::parse(contents().toStdString());
    EXPECT_EQ(second["activeScene"], "Deep Work");
    EXPECT_TRUE(second["aiLeases"].is_object() && second["aiLeases"].empty());
}

TEST_F(StatusFileWriterTest, ReplacesAWiderFileWithAPrivateOne)
{
    {
        // The inner block closes the old file before its mode is changed. The mode is then set
        // explicitly, because the mode at creation depends on the process umask.
        QFile old(writer.filePath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ::chmod(QFile::encodeName(writer.filePath()).constData(), 0644);
    write();
    // The old 0644 must not carry over to the new content: only the owner may read or write it.
    EXPECT_EQ(mode(), 0600u);
    EXPECT_TRUE(contents().startsWith("{"));
    // Nothing else is left beside it.
    EXPECT_EQ(QDir(home).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(StatusFileWriterTest, RefusesASymbolicLinkAndLeavesItsTargetAlone)
{
    const QString target = dataHome() + QStringLiteral("/elsewhere.txt");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("someone else's");
    }
    ASSERT_TRUE(QFile::link(target, writer.filePath()));
    // The helper also asserts that the task finished, so the refusal has to end normally. Writing
    // through the link would have overwritten the target, and replacing the link would fail the
    // next check.
    write();
    EXPECT_TRUE(QFileInfo(writer.filePath()).isSymLink());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "someone else's");
    EXPECT_FALSE(logs.messages(QStringLiteral("AppState")).filter(QStringLiteral("symbolic link")).isEmpty());
}

TEST_F(StatusFileWriterTest, AHomeThatIsNoFolderGetsNoFileAndNoComplaint)
{
    // First the home is a regular file, then a path that does not exist. In both cases the write
    // has to finish quietly, and the missing folder must not be created on the way.
    home = dataHome() + QStringLiteral("/not-a-folder");
    {
        QFile file(home);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    write();
    home = dataHome() + QStringLiteral("/missing");
    write();
    EXPECT_FALSE(QFileInfo::exists(home));
    // Looks at every log entry whatever its category, unlike the link test, where a message is
    // required.
    EXPECT_TRUE(logs.entries().empty());
}

} // namespace
} // namespace orvo::test
