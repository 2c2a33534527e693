#include "maintenance/MaintenanceScreenBridge.h"
#include "platform/StringTables.h"
#include "settings/AppNotifications.h"
#include "support/FakeHelperToolClient.h"
#include "support/MaintenanceProcessFixture.h"
#include "support/ManualScheduler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Type = MaintenanceProcess::ProcessType;

MaintenanceProcess proc(std::int32_t pid, std::int32_t ppid, std::int32_t uid, Type type, std::int32_t pgid = 0, QString path = {})
{
    auto p = test::makeProcess(pid, ppid, uid, type, pgid);
    p.path = std::move(path);
    return p;
}

QVariantMap row(const QVariantList& sections, int section, int index)
{
    return sections[section].toMap()[QStringLiteral("rows")].toList()[index].toMap();
}

TEST(MaintenanceScreenBridgeTest, RowsSectionsAndActions)
{
    test::ManualScheduler scheduler;
    test::FakeHelperToolClient fake;
    QTemporaryDir dir;
    const QString exe = dir.path() + QStringLiteral("/real-app");
    QFile(exe).open(QIODevice::WriteOnly);
    fake.scanResult = {proc(10, 1, 1000, Type::parent, 10, exe), proc(11, 10, 1000, Type::zombie), proc(12, 1, 1000, Type::orphan, 12, QStringLiteral("/gone/app")),
                       proc(13, 1, 1000, Type::orphan, 0), proc(20, 1, 0, Type::zombie), proc(30, 1, 54321, Type::running)};
    auto model = std::make_shared<MaintenanceScreenModel>(&fake);
    model->setCurrentUid(1000);
    MaintenanceScreenBridge bridge(model);
    int changes = 0;
    QObject::connect(&bridge, &MaintenanceScreenBridge::stateChanged, [&] { ++changes; });
    EXPECT_EQ(bridge.content(), QStringLiteral("list")) << "the list shows, empty, while the first scan runs";
    EXPECT_FALSE(bridge.canTerminate());

    bridge.startScan();
    EXPECT_GT(changes, 0);
    EXPECT_EQ(bridge.selectedCount(), 2);
    EXPECT_TRUE(bridge.canTerminate());
    const auto sections = bridge.sections();
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[1].toMap()[QStringLiteral("title")], QStringLiteral("System (root)"));
    EXPECT_EQ(sections[2].toMap()[QStringLiteral("title")], QStringLiteral("54321"));
    // Tree: orphans first, then the parent with its zombie one level down.
    const auto parent = row(sections, 0, 2);
    EXPECT_EQ(parent[QStringLiteral("pid")], 10);
    EXPECT_EQ(parent[QStringLiteral("name")], QStringLiteral("real-app")) << "an existing executable names the row";
    EXPECT_EQ(parent[QStringLiteral("typeText")], QStringLiteral("Active"));
    const auto zombie = row(sections, 0, 3);
    EXPECT_EQ(zombie[QStringLiteral("depth")], 1);
    EXPECT_EQ(zombie[QStringLiteral("showNuke")], false);
    EXPECT_FALSE(zombie[QStringLiteral("zombieNote")].toString().isEmpty());
    const auto orphan = row(sections, 0, 0);
    EXPECT_EQ(orphan[QStringLiteral("name")], QStringLiteral("p12")) << "a missing executable falls back to the name";
    EXPECT_EQ(orphan[QStringLiteral("showNuke")], true);
    EXPECT_EQ(orphan[QStringLiteral("nukeText")], QStringLiteral("Nuke Group (PGID: 12)"));
    EXPECT_EQ(row(sections, 0, 1)[QStringLiteral("showNuke")], false) << "an orphan without a group has no group button";
    EXPECT_EQ(sections[0].toMap()[QStringLiteral("toggleText")], QStringLiteral("Select All"));

    bridge.toggleSection(0);
    EXPECT_EQ(bridge.sections()[0].toMap()[QStringLiteral("toggleText")], QStringLiteral("Deselect All"));
    bridge.toggleRow(0, 2); // the parent's subtree
    EXPECT_EQ(model->selectedPids(), (std::set<std::int32_t>{12, 13, 20}));

    bridge.setViewMode(1);
    EXPECT_EQ(row(bridge.sections(), 0, 1)[QStringLiteral("pid")], 11) << "the list view is by pid, flat";
    bridge.toggleRow(0, 1);
    EXPECT_EQ(model->selectedPids(), (std::set<std::int32_t>{11, 12, 13, 20}));

    bridge.terminateSelected();
    EXPECT_EQ(bridge.content(), QStringLiteral("success"));
    EXPECT_EQ(bridge.successText(), QStringLiteral("Successfully cleaned 0 processes"));
    bridge.finish();
    EXPECT_EQ(bridge.content(), QStringLiteral("list"));

    fake.onScan = [](auto reply) { reply(std::nullopt, std::make_exception_ptr(HelperToolError::notInstalled())); };
    bridge.startScan();
    EXPECT_EQ(bridge.content(), QStringLiteral("error"));
    EXPECT_EQ(bridge.errorText(), QStringLiteral("Helper Tool 未安装"));
}

// The texts follow a change of the interface language while the window is open.
TEST(MaintenanceScreenBridgeTest, ALanguageChangeReachesTheTexts)
{
    test::ManualScheduler scheduler;
    test::FakeHelperToolClient fake;
    MaintenanceScreenBridge bridge(std::make_shared<MaintenanceScreenModel>(&fake));
    int revisions = 0;
    QObject::connect(&bridge, &MaintenanceScreenBridge::languageRevisionChanged, [&] { ++revisions; });
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(revisions, 1);
    EXPECT_EQ(bridge.languageRevision(), 1);
    EXPECT_EQ(MaintenanceScreenBridge::text(QStringLiteral("Cancel")), QStringLiteral("Abbrechen"));
    StringTables::setOverrideLanguage(std::nullopt, AppNotifications::appLanguageDidChange);
    EXPECT_EQ(revisions, 2);
    EXPECT_EQ(MaintenanceScreenBridge::text(QStringLiteral("Cancel")), QStringLiteral("Cancel"));
}

TEST(MaintenanceScreenBridgeTest, GroupTitles)
{
    EXPECT_EQ(MaintenanceScreenBridge::groupTitle({0, QStringLiteral("root"), {}}), QStringLiteral("System (root)"));
    EXPECT_EQ(MaintenanceScreenBridge::groupTitle({1000, QStringLiteral("alice"), {}}), QStringLiteral("alice"));
    EXPECT_EQ(MaintenanceScreenBridge::groupTitle({4000000000u, QString(), {}}), QStringLiteral("UID: 4000000000"));
}

} // namespace
} // namespace orvo
