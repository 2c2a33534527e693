/*
 * Checks what the maintenance window's bridge gives its view: fields read by string key, and the
 * calls and writes that come back from the view. The tests that need a screen stack a fake helper
 * client, a model over it and a bridge over the model, then read the bridge and, in places, the
 * model behind it. The fake answers within the call, so expectations follow startScan and
 * terminateSelected directly. Steps in a test build on the selection, view mode and field values
 * left by earlier ones, so their order matters.
 */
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

// A pgid left at 0 means no process group. The path is assigned even when empty, so it replaces
// whatever makeProcess set.
MaintenanceProcess proc(std::int32_t pid, std::int32_t ppid, std::int32_t uid, Type type, std::int32_t pgid = 0, QString path = {})
{
    auto p = test::makeProcess(pid, ppid, uid, type, pgid);
    p.path = std::move(path);
    return p;
}

// Neither index is checked here: the caller must know that the section and the row exist.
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
    // Creates an empty file, so that pid 10's path exists on disk while pid 12's does not.
    QFile(exe).open(QIODevice::WriteOnly);
    // Three owners give three sections: uid 1000 with pids 10 to 13, root with 20, and 54321 with
    // 30.
    fake.scanResult = {proc(10, 1, 1000, Type::parent, 10, exe), proc(11, 10, 1000, Type::zombie), proc(12, 1, 1000, Type::orphan, 12, QStringLiteral("/gone/app")),
                       proc(13, 1, 1000, Type::orphan, 0), proc(20, 1, 0, Type::zombie), proc(30, 1, 54321, Type::running)};
    // The model is given the fake's address, so the fake is declared first and destroyed after it.
    auto model = std::make_shared<MaintenanceScreenModel>(&fake);
    model->setCurrentUid(1000);
    MaintenanceScreenBridge bridge(model);
    int changes = 0;
    QObject::connect(&bridge, &FieldTable::valuesChanged, [&] { ++changes; });
    EXPECT_EQ(bridge.value(QStringLiteral("content")), QStringLiteral("list")) << "the list shows, empty, while the first scan runs";
    EXPECT_EQ(bridge.value(QStringLiteral("canTerminate")), false);

    bridge.startScan();
    EXPECT_GT(changes, 0);
    EXPECT_EQ(bridge.value(QStringLiteral("selectedCount")), 2);
    EXPECT_EQ(bridge.value(QStringLiteral("canTerminate")), true);
    const auto sections = bridge.value(QStringLiteral("sections")).toList();
    // ASSERT stops the test here if a section is missing, before the lines below index into the
    // list.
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
    // Only part of the section is selected after the scan, so its toggle still offers to select
    // the rest.
    EXPECT_EQ(sections[0].toMap()[QStringLiteral("toggleText")], QStringLiteral("Select All"));

    bridge.toggleSection(0);
    EXPECT_EQ(bridge.value(QStringLiteral("sections")).toList()[0].toMap()[QStringLiteral("toggleText")], QStringLiteral("Deselect All"));
    bridge.toggleRow(0, 2); // the parent's subtree
    // The section toggle had added 10, 11, 12 and 13; toggling row 2 then took out 10 together
    // with its child 11. Pid 20 is in another section and stays from the scan's own selection.
    EXPECT_EQ(model->selectedPids(), (std::set<std::int32_t>{12, 13, 20}));

    bridge.setValue(QStringLiteral("viewMode"), 1);
    EXPECT_EQ(row(bridge.value(QStringLiteral("sections")).toList(), 0, 1)[QStringLiteral("pid")], 11) << "the list view is by pid, flat";
    // In the flat list row 1 is pid 11 alone, so its parent 10 stays unselected.
    bridge.toggleRow(0, 1);
    EXPECT_EQ(model->selectedPids(), (std::set<std::int32_t>{11, 12, 13, 20}));

    bridge.terminateSelected();
    EXPECT_EQ(bridge.value(QStringLiteral("content")), QStringLiteral("success"));
    // Four pids are selected, yet 0 is expected: the number shown is not the size of the
    // selection.
    EXPECT_EQ(bridge.value(QStringLiteral("successText")), QStringLiteral("Successfully cleaned 0 processes"));
    bridge.finish();
    EXPECT_EQ(bridge.value(QStringLiteral("content")), QStringLiteral("list"));

    fake.onScan = [](auto reply) { reply(std::nullopt, std::make_exception_ptr(HelperToolError::notInstalled())); };
    bridge.startScan();
    EXPECT_EQ(bridge.value(QStringLiteral("content")), QStringLiteral("error"));
    EXPECT_EQ(bridge.value(QStringLiteral("errorText")), QStringLiteral("The helper tool is not installed"));
}

// The texts follow a change of the interface language while the window is open, the ones built
// into the rows included.
TEST(MaintenanceScreenBridgeTest, ALanguageChangeReachesTheTexts)
{
    test::ManualScheduler scheduler;
    test::FakeHelperToolClient fake;
    fake.scanResult = {proc(12, 1, 1000, Type::orphan, 12)};
    auto model = std::make_shared<MaintenanceScreenModel>(&fake);
    model->setCurrentUid(1000);
    MaintenanceScreenBridge bridge(model);
    bridge.startScan();
    // Counting starts after the scan, so that the exact counts below cover language changes alone.
    int changes = 0;
    QObject::connect(&bridge, &FieldTable::valuesChanged, [&] { ++changes; });
    // Reads the sections anew on each call, since a row kept from before the change would still
    // hold the old text.
    const auto typeText = [&] { return row(bridge.value(QStringLiteral("sections")).toList(), 0, 0)[QStringLiteral("typeText")]; };
    const QVariant englishTitles = bridge.value(QStringLiteral("viewTitles"));
    const QVariant englishType = typeText();

    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ(changes, 1);
    EXPECT_NE(bridge.value(QStringLiteral("viewTitles")), englishTitles);
    EXPECT_NE(typeText(), englishType);
    // The override is shared by the whole process, so it is cleared for the tests that follow. The
    // checks above are EXPECTs, so a failure there does not skip this.
    StringTables::setOverrideLanguage(std::nullopt, AppNotifications::appLanguageDidChange);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(bridge.value(QStringLiteral("viewTitles")), englishTitles);
    EXPECT_EQ(typeText(), englishType);
}

// A mode or switch from the view is taken only as the value it names: anything else changes nothing.
TEST(MaintenanceScreenBridgeTest, WritesFromTheViewAreChecked)
{
    test::ManualScheduler scheduler;
    test::FakeHelperToolClient fake;
    auto model = std::make_shared<MaintenanceScreenModel>(&fake);
    MaintenanceScreenBridge bridge(model);
    struct Case {
        const char* key;
        QVariant value;
        QVariant expected;
    };
    // The cases run in order on one bridge, and a refused write must leave the last accepted
    // value. After 2 is taken, filterMode refuses 3, -1, 1.5 and the text "1", then takes 1.0 as
    // 1.
    const Case cases[] = {
        {"filterMode", 2, 2},
        {"filterMode", 3, 2},
        {"filterMode", -1, 2},
        {"filterMode", 1.5, 2},
        {"filterMode", QStringLiteral("1"), 2},
        {"filterMode", 1.0, 1},
        {"viewMode", 1, 1},
        {"viewMode", 2, 1},
        {"viewMode", true, 1},
        {"showSystemProcesses", true, true},
        {"showSystemProcesses", 0, true},
        {"showSystemProcesses", QStringLiteral("false"), true},
        {"showSystemProcesses", false, false},
    };
    for (const auto& c : cases) {
        bridge.setValue(QString::fromLatin1(c.key), c.value);
        EXPECT_EQ(bridge.value(QString::fromLatin1(c.key)), c.expected) << c.key << " <- " << c.value.toString().toStdString();
    }
    // The model must hold the last accepted values too, not just the bridge's fields.
    EXPECT_EQ(int(model->filterMode()), 1);
    EXPECT_EQ(int(model->viewMode()), 1);
    // A shown-only field takes no write.
    const QVariant content = bridge.value(QStringLiteral("content"));
    bridge.setValue(QStringLiteral("content"), QStringLiteral("success"));
    EXPECT_EQ(bridge.value(QStringLiteral("content")), content);
}

TEST(MaintenanceScreenBridgeTest, GroupTitles)
{
    EXPECT_EQ(MaintenanceScreenBridge::groupTitle({0, QStringLiteral("root"), {}}), QStringLiteral("System (root)"));
    EXPECT_EQ(MaintenanceScreenBridge::groupTitle({1000, QStringLiteral("alice"), {}}), QStringLiteral("alice"));
    // 4000000000 is above the signed 32-bit maximum of 2147483647; passed through a signed int it
    // would show as -294967296.
    EXPECT_EQ(MaintenanceScreenBridge::groupTitle({4000000000u, QString(), {}}), QStringLiteral("UID: 4000000000"));
}

} // namespace
} // namespace orvo
