// The program's start (AppState over fake platform layers) on a settings file damaged in each way
// one is found, missing, or kept from Orvo by what stands in its place: what the user had comes
// through but for the damaged part, onboarding stays done, the user is told once what was kept,
// what was left out and where the original is (or what is in the way), and the next start finds
// what this one saved.
#include "appcore/AppState.h"
#include "history/NotificationManager.h"
#include "platform/AtomicFile.h"
#include "platform/StringTables.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"
#include "support/DamagedSettingsFiles.h"
#include "support/FileModeOverride.h"
#include "support/ManualScheduler.h"
#include "support/TestAppGraph.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

namespace orvo {
namespace {

namespace damaged = test::damaged;

class DamagedSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::setOwnKeys(AppState::ownDefaultsKeys()); }
    void TearDown() override { UserDefaults::setOwnKeys({}); }

    test::ManualScheduler scheduler;
};

bool holds(const std::vector<QString>& list, const QString& value) { return std::find(list.begin(), list.end(), value) != list.end(); }

TEST_F(DamagedSettingsFileTest, EachDamagedFileCostsOnlyItsDamagedPart)
{
    QDir().mkpath(damaged::syncFolder());
    for (const auto& row : damaged::files()) {
        SCOPED_TRACE(row.name);
        // Each row starts from the day's backup alone: the one before it backed up its own settings.
        damaged::placeOlderBackup();
        const QString path = test::configHome() + QLatin1Char('/') + QLatin1String(row.name) + QStringLiteral("/com.brumix.Orvo.json");
        const QByteArray bytes = damaged::placeDamage(row, path);
        const bool damagedBytes = row.inPlace == damaged::InPlace::bytes;
        const bool blocked = row.inPlace == damaged::InPlace::folder || row.inPlace == damaged::InPlace::unreadable;
        std::optional<test::WithoutFileModeOverride> asAUser;
        if (row.inPlace == damaged::InPlace::unreadable)
            asAUser.emplace();

        {
            test::TestAppGraph graph;
            graph.defaults = std::make_shared<UserDefaults>(path);
            auto& state = graph.build();
            const auto settings = state.settings.get();
            EXPECT_EQ(settings->quitTimeout.get(), row.timeout);
            EXPECT_EQ(holds(settings->whitelist.get(), damaged::kLastAddedApp), row.lastAppKept);
            EXPECT_TRUE(settings->enableExternalControl.get()) << "URL commands are still accepted";
            EXPECT_FALSE(state.showOnboarding.get()) << "onboarding was done";
            EXPECT_EQ(graph.defaults->boolean(damaged::kOnboardedKey), true);
            EXPECT_EQ(graph.defaults->string(damaged::kSyncFolderKey) == damaged::syncFolder(), row.syncFolderKept);
            EXPECT_EQ(graph.defaults->string(damaged::kSyncDeviceKey) == damaged::kDeviceID, row.deviceIDKept);

            const auto& aside = graph.defaults->setAsideAtStart();
            ASSERT_EQ(bool(aside), damagedBytes);
            if (aside) {
                EXPECT_TRUE(test::readRaw(aside->keptAs) == bytes) << "the original is kept byte for byte";
            }
            ASSERT_TRUE(settings->repairAtLoad);
            EXPECT_EQ(settings->repairAtLoad->leftOutKeys, row.leftOut);
            EXPECT_EQ(settings->repairAtLoad->settingsFrom == UserSettings::LoadRepair::Source::backup, row.settingsFromBackup);

            // Told once, with Orvo's own icon (no image of another application's).
            const auto& added = graph.notificationCenter.added;
            ASSERT_EQ(added.size(), 1u);
            EXPECT_EQ(added[0].identifier, NotificationManager::settingsRepairedNotificationIdentifier);
            EXPECT_EQ(added[0].title, damaged::noticeTitle(row));
            EXPECT_FALSE(added[0].imagePath);
            const QString& body = added[0].body;
            EXPECT_EQ(body.contains(QStringLiteral("Left out: ")), !row.leftOut.empty());
            EXPECT_EQ(body.contains(QStringLiteral("Your settings come from the backup UserSettings_Backup_")), row.settingsFromBackup);
            if (aside) {
                EXPECT_TRUE(body.endsWith(QStringLiteral("The original file is kept as ") + aside->keptAs + QLatin1Char('.'))) << qPrintable(body);
            }
            if (row.inPlace == damaged::InPlace::nothing) {
                EXPECT_TRUE(body.startsWith(QStringLiteral("No settings were found in ") + path + QLatin1Char('.'))) << qPrintable(body);
            }
            if (row.inPlace == damaged::InPlace::folder) {
                EXPECT_TRUE(body.startsWith(path + QStringLiteral(" is a folder.\n"))) << qPrintable(body);
            }
            if (row.inPlace == damaged::InPlace::unreadable) {
                EXPECT_TRUE(body.startsWith(path + QStringLiteral(" cannot be read: Permission denied.\n"))) << qPrintable(body);
            }
            // What to do, and where the settings are saved meanwhile.
            if (blocked) {
                EXPECT_TRUE(body.endsWith(QStringLiteral(" out of the way; until then, Orvo saves your settings in ") + damaged::keptIn(row, path)
                                          + QLatin1Char('.')))
                    << qPrintable(body);
            }

            // The user's edit of this run is saved, beside what Orvo could not read if need be.
            settings->whitelist.modify([](auto& list) { list.push_back(QStringLiteral("org.example.EditedNow")); });
            settings->save();
            scheduler.advance(1);
            state.flushForTermination();
        }

        // The next start finds the repaired file (or the settings saved beside what is in the way):
        // the same state with this run's edit, nothing more to tell.
        {
            test::TestAppGraph again;
            again.defaults = std::make_shared<UserDefaults>(path);
            auto& state = again.build();
            EXPECT_FALSE(again.defaults->setAsideAtStart());
            EXPECT_TRUE(again.notificationCenter.added.empty());
            EXPECT_EQ(state.settings.get()->quitTimeout.get(), row.timeout);
            EXPECT_TRUE(holds(state.settings.get()->whitelist.get(), QStringLiteral("org.example.EditedNow")));
            EXPECT_FALSE(state.showOnboarding.get());
            EXPECT_EQ(again.defaults->string(damaged::kSyncFolderKey) == damaged::syncFolder(), row.syncFolderKept);
        }
        asAUser.reset();
        EXPECT_TRUE(damaged::leftAlone(row, path, bytes)) << "what Orvo could not read is as it was";
        EXPECT_EQ(QFileInfo::exists(path + QStringLiteral(".saved")), blocked);
        if (!blocked)
            continue;

        // The file comes back as it was: made readable again, or copied back in place of the
        // folder (a new file time). What it holds and the edit made meanwhile are both in use, and
        // the user is told once what was merged.
        if (row.inPlace == damaged::InPlace::folder) {
            ASSERT_TRUE(QDir(path).removeRecursively());
            ASSERT_TRUE(writeFileAtomically(path, damaged::soundBytes()));
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        }
        for (const bool firstStart : {true, false}) {
            test::TestAppGraph back;
            back.defaults = std::make_shared<UserDefaults>(path);
            auto& state = back.build();
            const auto settings = state.settings.get();
            EXPECT_EQ(settings->quitTimeout.get(), damaged::kLastTimeout);
            EXPECT_TRUE(holds(settings->whitelist.get(), damaged::kLastAddedApp));
            EXPECT_TRUE(holds(settings->whitelist.get(), QStringLiteral("org.example.EditedNow")));
            EXPECT_EQ(back.defaults->string(damaged::kSyncFolderKey), damaged::syncFolder());
            EXPECT_EQ(back.defaults->string(damaged::kSyncDeviceKey), damaged::kDeviceID);
            EXPECT_FALSE(state.showOnboarding.get());
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".saved")));
            const auto& added = back.notificationCenter.added;
            ASSERT_EQ(added.size(), firstStart ? 1u : 0u);
            if (firstStart) {
                EXPECT_EQ(added[0].title, QStringLiteral("Orvo Merged Its Settings File"));
                EXPECT_TRUE(added[0].body.startsWith(path + QStringLiteral(" can be used again.\nThe changes made while it could not be used are merged into it: Settings")))
                    << qPrintable(added[0].body);
            }
        }
    }
}

// The notice names what it kept and left out in the user's words: Orvo's own values by what they
// are, another program's by its key; the rest of Orvo's summed up.
TEST_F(DamagedSettingsFileTest, TheNoticeSaysWhatWasKeptAndWhatWasLeftOut)
{
    const auto& rows = damaged::files();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return QLatin1String(r.name) == "FiftyMegabytesWithAnotherProgramsKey"; });
    const QString path = test::configHome() + QStringLiteral("/Orvo/com.brumix.Orvo.json");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray bytes = row->make();
    bytes.replace("{\"OrvoPlantedBlob\"", "{\"savedScenesVersion\":2,\"OrvoPlantedBlob\"");
    ASSERT_TRUE(writeFileAtomically(path, bytes));

    test::TestAppGraph graph;
    graph.defaults = std::make_shared<UserDefaults>(path);
    graph.build();
    ASSERT_EQ(graph.notificationCenter.added.size(), 1u);
    const QStringList lines = graph.notificationCenter.added[0].body.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << qPrintable(lines.join(QLatin1Char('\n')));
    EXPECT_EQ(lines[0].toStdString(), "Kept: Settings, Sync Folder, Sync Device ID, Completed Onboarding, Activity History, and other values.");
    EXPECT_EQ(lines[1].toStdString(), "Left out: “OrvoPlantedBlob”.");

    // In the user's language where the tables carry it.
    StringTables::setOverrideLanguage(QStringLiteral("de"), QString());
    NotificationManager::shared().notifySettingsFileRepaired(*graph.state().settings.get()->repairAtLoad, &AppState::defaultsKeyDisplayName);
    StringTables::resetForTesting();
    const auto& german = graph.notificationCenter.added.back();
    EXPECT_EQ(german.title.toStdString(), "Orvo hat seine Einstellungsdatei repariert");
    EXPECT_TRUE(german.body.startsWith(QStringLiteral("Behalten: Einstellungen, Abgleichordner, "))) << qPrintable(german.body);
    EXPECT_TRUE(german.body.contains(QStringLiteral("Ausgelassen: „OrvoPlantedBlob“."))) << qPrintable(german.body);
}

} // namespace
} // namespace orvo
