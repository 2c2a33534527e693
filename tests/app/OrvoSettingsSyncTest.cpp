// Two installations on two desktops (their own homes, session buses and displays) syncing their
// settings through one shared folder.
#include "SyncDesktops.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvo::test::sync {
namespace {

class OrvoSettingsSyncTest : public SyncDesktopsTest {};

TEST_F(OrvoSettingsSyncTest, ChangesOnEitherDesktopReachTheOtherAndAGoneFolderLosesNothing)
{
    ORVO_START_PRIVATE_X_DISPLAY(displayA);
    auto displayB = startAnotherPrivateXDisplay();
    if (displayB->isUnavailable())
        GTEST_SKIP() << displayB->error().toStdString();
    ASSERT_TRUE(displayB->isReady()) << displayB->error().toStdString();
    ASSERT_TRUE(QDir().mkpath(shared));
    prepare(a, QStringLiteral("a"), shared);
    prepare(b, QStringLiteral("b"), shared);
    a.display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    b.display = displayB->name();
    start(a);
    start(b);

    // One way, then both at once.
    a.addToBlacklist(QStringLiteral("org.example.FromA"));
    EXPECT_TRUE(runEventsWithin(kTravel, [&] { return b.lists(QStringLiteral("org.example.FromA")); })) << b.orvo->err().toStdString();
    a.addToBlacklist(QStringLiteral("org.example.BothA"));
    b.addToBlacklist(QStringLiteral("org.example.BothB"));
    for (auto* desktop : {&a, &b})
        EXPECT_TRUE(runEventsWithin(kTravel, [&] {
            return desktop->lists(QStringLiteral("org.example.BothA")) && desktop->lists(QStringLiteral("org.example.BothB"));
        })) << desktop->orvo->err().toStdString();
    const QStringList files = QDir(shared).entryList(QDir::Files);
    EXPECT_EQ(files.filter(QStringLiteral("orvo-device-")).size(), 2) << files.join(QLatin1Char(' ')).toStdString();

    // The folder goes away (an unmounted share): sync stops with a log line, local edits are kept.
    ASSERT_TRUE(QDir(shared).removeRecursively());
    a.addToBlacklist(QStringLiteral("org.example.WhileAway"));
    EXPECT_TRUE(runEventsWithin(kTravel, [&] { return a.lists(QStringLiteral("org.example.WhileAway")); }));
    EXPECT_TRUE(a.orvo->waitForLog("the sync folder is unavailable")) << a.orvo->err().toStdString();
    EXPECT_FALSE(QDir(shared).exists()) << "not made again on the local disk";

    // It comes back: what was changed meanwhile reaches the other side.
    ASSERT_TRUE(QDir().mkpath(shared));
    EXPECT_TRUE(runEventsWithin(kTravel, [&] { return b.lists(QStringLiteral("org.example.WhileAway")); })) << a.orvo->err().toStdString();

    EXPECT_EQ(a.orvo->stop(), 0) << a.orvo->err().toStdString();
    EXPECT_EQ(b.orvo->stop(), 0) << b.orvo->err().toStdString();
}

const char* const kRecoloured = "5B000001-0000-4000-8000-000000000001";
const char* const kDeleted = "5D000001-0000-4000-8000-000000000001";

// Edits and deletions made on A while B is stopped hold on both once B starts, and restarting both
// afterwards changes nothing: no device stamps again what it only received.
TEST_F(OrvoSettingsSyncTest, ChangesMadeWhileTheOtherDesktopIsStoppedHoldOnBothAndThroughRestarts)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    a.editScenes([](std::vector<SceneConfig>& scenes) {
        scenes = {customScene(kRecoloured, QStringLiteral("SB-1"), QStringLiteral("blue")),
                  customScene(kDeleted, QStringLiteral("SD-1"), QStringLiteral("pink"))};
    });
    a.editSettings([](Json& d) {
        d["whitelist"].push_back("org.example.Gone");
        AppConfig rule(QStringLiteral("org.example.GoneRule"), QStringLiteral("Gone"));
        rule.customTimeout = 300.0;
        d["appConfigs"]["org.example.GoneRule"] = encodeJson(rule);
    });
    start(a);
    start(b);
    const auto before = agreed();
    ASSERT_TRUE(before) << a.orvo->err().toStdString() << b.orvo->err().toStdString();
    ASSERT_TRUE(before->scenes.contains(QString::fromLatin1(kRecoloured))) << text(*before);
    stop(b);

    // While B is stopped: a recolour and a rename, a deleted scene, a whitelist entry added and one
    // removed, a rule added and one removed, and the quit timeout.
    Synced expected = *before;
    expected.scenes[QString::fromLatin1(kRecoloured)] = {QStringLiteral("SB-1 renamed"), QStringLiteral("green")};
    expected.scenes.erase(QString::fromLatin1(kDeleted));
    expected.whitelist.insert(QStringLiteral("org.example.FromA"));
    expected.whitelist.erase(QStringLiteral("org.example.Gone"));
    expected.rules[QStringLiteral("org.example.Rule")] = 120;
    expected.rules.erase(QStringLiteral("org.example.GoneRule"));
    expected.quitTimeout = 1200;
    a.editScenes([](std::vector<SceneConfig>& scenes) {
        std::erase_if(scenes, [](const SceneConfig& s) { return s.id == QUuid(QString::fromLatin1(kDeleted)); });
        for (auto& scene : scenes)
            if (scene.id == QUuid(QString::fromLatin1(kRecoloured))) {
                scene.colorName = QStringLiteral("green");
                scene.name = QStringLiteral("SB-1 renamed");
            }
    });
    a.editSettings([](Json& d) {
        auto& whitelist = d["whitelist"];
        whitelist.erase(std::remove(whitelist.begin(), whitelist.end(), Json("org.example.Gone")), whitelist.end());
        whitelist.push_back("org.example.FromA");
        AppConfig rule(QStringLiteral("org.example.Rule"), QStringLiteral("Rule"));
        rule.customTimeout = 120.0;
        d["appConfigs"].erase("org.example.GoneRule");
        d["appConfigs"]["org.example.Rule"] = encodeJson(rule);
        d["quitTimeout"] = 1200.0;
    });
    EXPECT_TRUE(holds(a, expected));
    EXPECT_TRUE(runEventsWithin(kTravel, [&] {
        const auto profile = a.written();
        return profile && syncedOf(*profile) == expected;
    })) << "A's edits reach its sync file\n" << a.orvo->err().toStdString();

    start(b);
    EXPECT_TRUE(holds(b, expected));
    stop(b);
    stop(a);
    EXPECT_TRUE(holds(a, expected));
    EXPECT_TRUE(holds(b, expected));

    // Both restarted: the same content, and no new revision in either sync file.
    const auto writtenA = a.written();
    const auto writtenB = b.written();
    start(a);
    start(b);
    stop(a);
    stop(b);
    EXPECT_TRUE(holds(a, expected));
    EXPECT_TRUE(holds(b, expected));
    for (const auto& [was, now] : {std::pair(writtenA, a.written()), std::pair(writtenB, b.written())}) {
        ASSERT_EQ(was.has_value(), now.has_value());
        if (!was)
            continue;
        EXPECT_EQ(now->revision, was->revision);
        EXPECT_EQ(now->fieldRevisions, was->fieldRevisions);
        EXPECT_EQ(now->itemRevisions, was->itemRevisions);
    }
}

// Scenes that another program adds to each store while both desktops are stopped reach both,
// whichever starts first.
TEST_F(OrvoSettingsSyncTest, ScenesAddedWhileBothAreStoppedReachBothInEveryStartOrder)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    start(a);
    start(b);
    auto expected = agreed();
    ASSERT_TRUE(expected) << a.orvo->err().toStdString() << b.orvo->err().toStdString();
    stop(a);
    stop(b);

    enum class Order { aFirst, bFirst, together };
    int round = 0;
    for (const Order order : {Order::aFirst, Order::bFirst, Order::together}) {
        SCOPED_TRACE(round);
        ++round;
        for (auto* desktop : {&a, &b}) {
            const auto scene = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Added %1 on %2").arg(round).arg(desktop == &a ? 'A' : 'B'),
                                                 QStringLiteral("moon"), QStringLiteral("teal"), true);
            desktop->editScenes([&](std::vector<SceneConfig>& scenes) { scenes.push_back(scene); });
            expected->scenes[uuidString(scene.id)] = {scene.name, scene.colorName};
        }
        if (order == Order::together) {
            a.orvo = std::make_unique<Orvo>(a.environment());
            b.orvo = std::make_unique<Orvo>(b.environment());
            ASSERT_TRUE(a.orvo->waitUntilRunning()) << a.orvo->err().toStdString();
            ASSERT_TRUE(b.orvo->waitUntilRunning()) << b.orvo->err().toStdString();
        } else {
            start(order == Order::aFirst ? a : b);
            start(order == Order::aFirst ? b : a);
        }
        EXPECT_TRUE(holds(a, *expected));
        EXPECT_TRUE(holds(b, *expected));
        stop(a);
        stop(b);
        EXPECT_TRUE(holds(a, *expected));
        EXPECT_TRUE(holds(b, *expected));
    }
}

// However many changes B made before, a change made on A after them wins on both.
TEST_F(OrvoSettingsSyncTest, OneLaterChangeWinsOverThirtyEarlierOnes)
{
    setUpDesktops();
    if (IsSkipped() || HasFatalFailure())
        return;
    start(a);
    start(b);
    auto expected = agreed();
    ASSERT_TRUE(expected) << a.orvo->err().toStdString() << b.orvo->err().toStdString();
    for (int i = 1; i <= 30; ++i) {
        b.editSettings([i](Json& d) { d["quitTimeout"] = 100.0 + i; });
        // Each change goes out on its own, so each gets a revision of its own.
        ASSERT_TRUE(runEventsWithin(kTravel, [&] {
            const auto profile = b.written();
            return profile && profile->preferences.quitTimeout == 100.0 + i;
        })) << i << "\n" << b.orvo->err().toStdString();
    }
    expected->quitTimeout = 130;
    ASSERT_TRUE(holds(a, *expected)) << "A has seen B's changes";
    a.editSettings([](Json& d) { d["quitTimeout"] = 777.0; });
    expected->quitTimeout = 777;
    EXPECT_TRUE(holds(a, *expected));
    EXPECT_TRUE(holds(b, *expected));
    stop(a);
    stop(b);
    EXPECT_TRUE(holds(a, *expected));
    EXPECT_TRUE(holds(b, *expected));
}

} // namespace
} // namespace orvo::test::sync
