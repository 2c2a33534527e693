// Demo mode and its captures in the real program: sample rows in place of the running
// applications, a screenshot from the URL command, batch output folders that lead out of the
// allowed one getting nothing, a batch that completes, and one cut short by the end of the program.
#include "OrvoProcess.h"

#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "support/XDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::test {
namespace {

TEST(OrvoDemoCaptureEndToEnd, SampleRowsAScreenshotAndRefusedBatchFolders)
{
    ASSERT_TRUE(startPrivateSessionBus());
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString home = dataHome() + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    markOnboardingCompleted();
    {
        auto settings = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()));
        settings->enableExternalControl = true;
        settings->save();
        settings->flush();
    }
    // A real application that must never be acted on while demo mode is on.
    const auto app = startTestWindowApp({QStringLiteral("--title"), QStringLiteral("Real App")});
    ASSERT_TRUE(app->isReady()) << app->error().toStdString();

    Orvo orvo(desktopEnvironment(home));
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.brumix.Orvo")).value();
    }));
    const auto open = [&](const QString& url, int status = 0) {
        Orvo second(desktopEnvironment(home), {url});
        EXPECT_EQ(second.waitForExit(), status) << second.err().toStdString();
        return second.err();
    };

    // The first scenario's sample rows replace the list at once.
    open(QStringLiteral("orvo://demo/scenario?id=0"));
    ASSERT_TRUE(orvo.waitForLog("[listing] 5 running applications: com.apple.Safari, com.apple.dt.Xcode, com.figma.Desktop, "
                                "com.hnc.Discord, com.microsoft.VSCode"))
        << orvo.err().toStdString();

    // A single screenshot of the settings window in its scenario.
    open(QStringLiteral("orvo://demo/scenario?id=5"));
    open(QStringLiteral("orvo://ui/settings?tab=privacy"));
    ASSERT_TRUE(orvo.waitForLog("Opening settings window")) << orvo.err().toStdString();
    open(QStringLiteral("orvo://demo/capture"));
    ASSERT_TRUE(orvo.waitForLog("[DemoMode] Screenshot saved to")) << orvo.err().toStdString();
    const QString root = home + QStringLiteral("/Desktop/Orvo_Demo_Screenshots");
    const QStringList singles = QDir(root).entryList({QStringLiteral("Orvo_settingsPrivacy_*.png")}, QDir::Files);
    ASSERT_EQ(singles.size(), 1) << orvo.err().toStdString();
    const QString single = root + QLatin1Char('/') + singles.front();
    EXPECT_FALSE(QImage(single).isNull());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(single).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Output folders that lead out of the root get nothing, named directly or through a link.
    const QString outside = dataHome() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + QStringLiteral("/escape")).constData()), 0);
    // The sender is told why, and ends with 2.
    for (const QString& out : {outside, root + QStringLiteral("/escape/run")}) {
        const QByteArray said = open(QStringLiteral("orvo://demo/batch?lang=en&out=") + out, 2);
        EXPECT_TRUE(said.contains("Orvo: batch capture refused:") && said.contains("is outside allowed root")) << said.toStdString();
    }
    ASSERT_TRUE(orvo.waitForLog("is outside allowed root", 2)) << orvo.err().toStdString();
    EXPECT_TRUE(QDir(outside).isEmpty());

    // A batch for one language: a picture of every scenario and the manifest that lists them.
    const QString batch = root + QStringLiteral("/batch");
    open(QStringLiteral("orvo://demo/batch-capture?lang=en&out=") + batch);
    ASSERT_TRUE(orvo.waitForLog("[DemoMode] Batch capture finished")) << orvo.err().toStdString();
    // The settings window open before the batch is left on the tab it had, not on the last scenario's.
    EXPECT_TRUE(orvo.waitForError([](const QByteArray& err) {
        const auto finished = err.lastIndexOf("[DemoMode] Batch capture finished");
        const auto last = err.lastIndexOf("settings tab shown:");
        return last > finished && err.mid(last).startsWith("settings tab shown: privacy");
    })) << orvo.err().toStdString();
    const auto manifestOf = [](const QString& folder) {
        QFile file(folder + QStringLiteral("/manifest.json"));
        return file.open(QIODevice::ReadOnly) ? nlohmann::json::parse(file.readAll().toStdString(), nullptr, false) : nlohmann::json();
    };
    const nlohmann::json manifest = manifestOf(batch);
    ASSERT_TRUE(manifest.is_object()) << orvo.err().toStdString();
    EXPECT_EQ(manifest["status"], "completed");
    EXPECT_EQ(manifest["failures"], nlohmann::json::array());
    const QStringList pictures = QDir(batch + QStringLiteral("/en")).entryList({QStringLiteral("*.png")}, QDir::Files);
    EXPECT_EQ(qsizetype(manifest["screenshots"].size()), pictures.size());
    EXPECT_EQ(manifest["completedCount"], manifest["totalCount"]);
    for (const auto& item : manifest["screenshots"]) {
        const QImage picture(QString::fromStdString(item["path"].get<std::string>()));
        EXPECT_EQ(picture.width(), item["pixelWidth"].get<int>()) << item.dump();
        EXPECT_FALSE(picture.isNull()) << item.dump();
    }

    // Back to the live list; the real application was never touched.
    open(QStringLiteral("orvo://demo/enable?on=false"));
    EXPECT_TRUE(orvo.waitForError([](const QByteArray& err) {
        const auto last = err.lastIndexOf("[listing]");
        return last >= 0 && !err.mid(last).split('\n').front().contains("com.apple.dt.Xcode");
    })) << orvo.err().toStdString();
    EXPECT_EQ(::kill(app->pid(), 0), 0);
    EXPECT_FALSE(app->hasExited());

    // Ended in the middle of a batch: the batch is cancelled, says so, and the program ends cleanly.
    const QString unfinished = root + QStringLiteral("/unfinished");
    open(QStringLiteral("orvo://demo/batch-capture?lang=zh-Hans&out=") + unfinished);
    ASSERT_TRUE(orvo.waitForLog("(Auto-Quit)", 2)) << orvo.err().toStdString();
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
    EXPECT_TRUE(orvo.err().contains("The demo capture was cancelled")) << orvo.err().toStdString();
    EXPECT_EQ(manifestOf(unfinished)["status"], "cancelled");
}

} // namespace
} // namespace orvo::test
