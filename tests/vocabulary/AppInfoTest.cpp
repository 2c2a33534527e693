/*
 * Checks how an application's display name is found and how an application is judged to belong to
 * the system. Both tests describe a desktop through a fake workspace that is not passed to
 * AppInfo, so it must be alive when AppInfo is asked. Names come from a static lookup that caches
 * by base identifier; the system question goes to a record built from a set of facts. Identifiers
 * may carry a variant after '#', and the part before it is what both lookups use.
 */
#include "vocabulary/AppInfo.h"

#include "support/FakeWorkspace.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvo {
namespace {

using test::FakeWorkspace;

const QString kEditor = QStringLiteral("org.example.Editor");

// Display names are cached for the whole process, so each test starts from an empty cache.
class AppInfoTest : public ::testing::Test {
protected:
    void SetUp() override { AppInfo::clearNameCache(); }
    // Clearing afterwards as well keeps names from these fake entries out of later tests in the
    // same process.
    void TearDown() override { AppInfo::clearNameCache(); }
};

TEST_F(AppInfoTest, ResolvesADisplayNameFromTheInstalledEntryOrTheIdentifier)
{
    FakeWorkspace workspace;
    workspace.addDesktopEntry(kEditor, QStringLiteral("/usr/share/applications/org.example.Editor.desktop"), QStringLiteral("Editor"));
    // An empty name and no name are different inputs: QString() is a name that happens to be empty
    // and is returned as it is, while std::nullopt sends the lookup on to the file name.
    workspace.addDesktopEntry(QStringLiteral("org.example.Blank"), QStringLiteral("/usr/share/applications/blank.desktop"), QString());
    workspace.addDesktopEntry(QStringLiteral("tool"), QStringLiteral("/opt/apps/org.example.Tool.desktop"), std::nullopt);
    workspace.addDesktopEntry(QStringLiteral("com.apple.Safari"), QStringLiteral("/Applications/Safari.app"), std::nullopt);
    // The trailing slash is deliberate input: taking the text after the last slash would give
    // nothing, yet the expected name is "Maps".
    workspace.addDesktopEntry(QStringLiteral("com.apple.Maps"), QStringLiteral("/Applications/Maps.app/"), std::nullopt);

    // Only the last extension is cut, so org.example.Tool.desktop gives "org.example.Tool" and not
    // "org". An empty key gives "Unknown", but "#automation" is not empty; its base is, and that
    // empty base is what comes back.
    const struct {
        const char* what;
        QString key;
        QString expected;
    } cases[] = {
        {"empty key", QString(), QStringLiteral("Unknown")},
        {"the entry's name", kEditor, QStringLiteral("Editor")},
        {"a variant key takes its base's name", kEditor + QStringLiteral("#profile:Work"), QStringLiteral("Editor")},
        {"an empty name is still a name", QStringLiteral("org.example.Blank"), QString()},
        {"no name: the file name less its last extension", QStringLiteral("tool"), QStringLiteral("org.example.Tool")},
        {"no name: a bundle's name less its extension", QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")},
        {"no name: a bundle folder's name", QStringLiteral("com.apple.Maps#automation"), QStringLiteral("Maps")},
        {"not installed: the base identifier", QStringLiteral("org.example.Missing#automation"), QStringLiteral("org.example.Missing")},
        {"a key that starts with # has an empty base", QStringLiteral("#automation"), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppInfo::resolveName(c.key).toStdString(), c.expected.toStdString()) << c.what;

    // Resolved once per base identifier: a renamed entry shows only once the cache is cleared.
    workspace.addDesktopEntry(kEditor, QStringLiteral("/usr/share/applications/org.example.Editor.desktop"), QStringLiteral("Renamed"));
    // This exact key was not asked for before, yet it gives the old name, because the cached entry
    // belongs to the base org.example.Editor.
    EXPECT_EQ(AppInfo::resolveName(kEditor + QStringLiteral("#automation")), QStringLiteral("Editor"));
    AppInfo::clearNameCache();
    EXPECT_EQ(AppInfo::resolveName(kEditor), QStringLiteral("Renamed"));
}

TEST_F(AppInfoTest, SystemApplicationFollowsTheLocationThenTheRunningInstanceThenTheIdentifier)
{
    struct Running {
        QString bundleId;
        std::optional<QString> location;
    };
    // The rows follow the order of decision. The record's own location settles the matter if there
    // is one; then the location of the first running instance; then the identifier's prefix. The
    // folder prefix ends in a slash, so "/Library/AppleScript/" does not match "/Library/Apple/".
    // The identifier prefixes are narrower than "com.apple.", since com.apple.Finder is refused.
    const struct {
        const char* what;
        std::optional<QString> location; // the record's own application
        std::optional<QString> bundleId;
        std::vector<Running> running; // others running under the identifier's base, in desktop order
        bool expected;
    } cases[] = {
        {"own location under /System/", QStringLiteral("/System/Library/CoreServices/Tool.app"), QStringLiteral("org.example.Tool"), {}, true},
        {"own location under /Library/Apple/", QStringLiteral("/Library/Apple/System/Tool.app"), std::nullopt, {}, true},
        {"own location outside decides over a system identifier", QStringLiteral("/Applications/Dock.app"), QStringLiteral("com.apple.dock"), {}, false},
        {"/Library/Application Support is not a system folder", QStringLiteral("/Library/Application Support/Tool.app"), std::nullopt, {}, false},
        {"a plain prefix test on the path", QStringLiteral("/Library/AppleScript/Tool.app"), std::nullopt, {}, false},
        {"no location, a system prefix, nothing running", std::nullopt, QStringLiteral("com.apple.dock"), {}, true},
        {"a variant key tests its base", std::nullopt, QStringLiteral("com.apple.dock#profile:Work"), {}, true},
        {"prefixes are tested, not whole identifiers", std::nullopt, QStringLiteral("com.apple.systemuiserver"), {}, true},
        {"prefixes are case-sensitive", std::nullopt, QStringLiteral("com.apple.Finder"), {}, false},
        {"an ordinary identifier, nothing running", std::nullopt, QStringLiteral("org.example.Tool"), {}, false},
        {"a running instance's location alone decides",
         std::nullopt, QStringLiteral("com.apple.dock"), {{QStringLiteral("com.apple.dock"), QStringLiteral("/Applications/Dock.app")}}, false},
        {"a running instance under /System/",
         std::nullopt, QStringLiteral("org.example.Tool#automation"), {{QStringLiteral("org.example.Tool"), QStringLiteral("/System/Applications/Tool.app")}}, true},
        {"only the first running instance counts",
         std::nullopt, QStringLiteral("org.example.Tool"),
         {{QStringLiteral("org.example.Tool"), std::nullopt}, {QStringLiteral("org.example.Tool"), QStringLiteral("/System/Applications/Tool.app")}}, false},
        {"a first instance without a location leaves it to the prefixes",
         std::nullopt, QStringLiteral("com.apple.Spotlight"), {{QStringLiteral("com.apple.Spotlight"), std::nullopt}}, true},
        {"neither location nor identifier", std::nullopt, std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        // A new desktop for each row keeps the running applications of one row from deciding the
        // next.
        FakeWorkspace desktop;
        // Processes are added in the order of the row with rising ids from 100, which keeps "first
        // instance" well defined.
        pid_t pid = 100;
        for (const Running& other : c.running)
            desktop.addApp({.pid = pid++, .bundleIdentifier = other.bundleId, .bundleURL = other.location});
        RunningApplication::Facts facts;
        // Process 10 is not added to the desktop, so the record cannot be found there as its own
        // running instance.
        facts.processIdentifier = 10;
        facts.bundleIdentifier = c.bundleId;
        facts.bundleURL = c.location;
        const AppInfo record(std::make_shared<RunningApplication>(facts));
        EXPECT_EQ(record.isSystemApp(), c.expected) << c.what;
    }
}

} // namespace
} // namespace orvo
