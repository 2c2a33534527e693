#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/wait.h>

using namespace orvo;

namespace {

constexpr int kRuns = 200;
constexpr int kConfigCycle = 150;

QString storePath()
{
    return paths::userDefaultsDirectory() + QLatin1Char('/') + QString::fromLatin1(UserDefaults::kStandardDomain)
        + QStringLiteral(".json");
}

// What a killed writer left behind: nothing yet, or one whole document. Returns its generation (0
// when there is no file yet).
std::int64_t checkStoredDocument(const QString& context)
{
    QFile file(storePath());
    if (!file.exists())
        return 0;
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(context);
    const QByteArray bytes = file.readAll();
    const auto parsed = tryParseJson(bytes);
    EXPECT_TRUE(parsed && parsed->is_object()) << qPrintable(context) << ": the store does not parse (" << bytes.size() << " bytes)";
    if (!parsed || !parsed->is_object())
        return -1;

    UserDefaults store(storePath());
    const auto data = store.data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
    EXPECT_TRUE(data.has_value()) << qPrintable(context) << ": the store holds no settings data";
    if (!data)
        return -1;
    const auto settings = UserSettings::decoded(*data);
    EXPECT_NE(settings, nullptr) << qPrintable(context) << ": the settings data does not decode";
    if (!settings)
        return -1;

    // One whole document: its rules all belong to its own generation.
    const auto generation = std::int64_t(settings->quitTimeout.get());
    const auto& configs = settings->appConfigs.get();
    EXPECT_EQ(std::int64_t(configs.size()), generation % kConfigCycle) << qPrintable(context);
    for (const auto& [key, config] : configs)
        EXPECT_EQ(config.customTimeout, double(generation)) << qPrintable(context) << " " << qPrintable(key);
    return generation;
}

// The next line the writer printed, without its line feed; empty if it printed none in time.
QByteArray nextLine(QProcess& writer)
{
    while (!writer.canReadLine() && writer.state() == QProcess::Running)
        writer.waitForReadyRead(10000);
    return writer.canReadLine() ? writer.readLine().trimmed() : QByteArray();
}

} // namespace

TEST(SettingsCrashSafety, WriterKilledAtRandomMomentsAlwaysLeavesTheOldOrANewDocument)
{
    std::mt19937 random(20240601u);
    std::uniform_int_distribution<int> delayMicroseconds(0, 8000);
    std::int64_t lastGeneration = 0;
    int killedAfterWriting = 0;

    // Each run's writer is a child forked from one started writer process, so a run costs its writes
    // and not a sanitized program's start.
    QProcess writers;
    writers.setProgram(QStringLiteral(ORVO_SETTINGS_WRITER));
    writers.setArguments({QStringLiteral("--fork-per-line"), QString::number(kConfigCycle)});
    writers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writers.start();
    ASSERT_TRUE(writers.waitForStarted(5000)) << qPrintable(writers.errorString());

    for (int run = 0; run < kRuns; ++run) {
        const QString context = QStringLiteral("run %1").arg(run);
        writers.write("\n");
        const QByteArray started = nextLine(writers);
        ASSERT_TRUE(started.startsWith("started ")) << qPrintable(context) << ": " << started.toStdString();
        const pid_t writer = pid_t(started.mid(8).toInt());
        ASSERT_GT(writer, 0) << qPrintable(context);

        // Most runs wait until the writer is writing, so the kill lands amid writes; every fourth
        // run kills it wherever start-up has got to.
        if (run % 4 != 0) {
            const QByteArray written = nextLine(writers);
            ASSERT_EQ(written, "written") << qPrintable(context);
            ++killedAfterWriting;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(writer, SIGKILL); // no clean-up of any kind runs
        QByteArray ended = nextLine(writers);
        if (ended == "written") // printed before the kill landed
            ended = nextLine(writers);
        ASSERT_TRUE(ended.startsWith("ended ")) << qPrintable(context) << ": " << ended.toStdString();
        const int status = ended.mid(6).toInt();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << qPrintable(context) << ": the writer stopped by itself (wait status " << status << ")";

        const std::int64_t generation = checkStoredDocument(context);
        ASSERT_GE(generation, 0) << qPrintable(context);
        // The old document or a newer one, never an older one.
        EXPECT_GE(generation, lastGeneration) << qPrintable(context);
        lastGeneration = generation;
    }
    writers.closeWriteChannel();
    EXPECT_TRUE(writers.waitForFinished(10000));
    EXPECT_EQ(writers.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writers.exitCode(), 0);
    EXPECT_GT(killedAfterWriting, 0);
    EXPECT_GT(lastGeneration, 0) << "no writer ever stored a document";
}
