#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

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

} // namespace

TEST(SettingsCrashSafety, WriterKilledAtRandomMomentsAlwaysLeavesTheOldOrANewDocument)
{
    std::mt19937 random(20240601u);
    std::uniform_int_distribution<int> delayMicroseconds(0, 8000);
    std::int64_t lastGeneration = 0;
    int killedAfterWriting = 0;

    for (int run = 0; run < kRuns; ++run) {
        const QString context = QStringLiteral("run %1").arg(run);
        QProcess writer;
        writer.setProgram(QStringLiteral(ORVO_SETTINGS_WRITER));
        writer.setArguments({QString::number(kConfigCycle)});
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(5000)) << qPrintable(writer.errorString());

        // Most runs wait until the writer is writing, so the kill lands amid writes; every fourth
        // run kills it wherever start-up has got to.
        if (run % 4 != 0) {
            while (!writer.canReadLine() && writer.state() == QProcess::Running)
                writer.waitForReadyRead(10000);
            ASSERT_TRUE(writer.canReadLine()) << qPrintable(context) << ": " << writer.readAllStandardError().toStdString();
            ++killedAfterWriting;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        writer.kill(); // SIGKILL: no clean-up of any kind runs
        ASSERT_TRUE(writer.waitForFinished(5000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << qPrintable(context) << ": the writer stopped by itself";

        const std::int64_t generation = checkStoredDocument(context);
        ASSERT_GE(generation, 0) << qPrintable(context);
        // The old document or a newer one, never an older one.
        EXPECT_GE(generation, lastGeneration) << qPrintable(context);
        lastGeneration = generation;
    }
    EXPECT_GT(killedAfterWriting, 0);
    EXPECT_GT(lastGeneration, 0) << "no writer ever stored a document";
}
