/*
 * Covers switching start at login on and off at two levels. With a FakeAutostartService the
 * manager is tested alone: when it calls the service and how it prints a failure. With a real
 * XdgAutostartEntry the tests write, read and remove the desktop file itself. These share the one
 * path given by entryPath, and the register test needs that path to be empty when it begins.
 */
#include "platform/AtomicFile.h"
#include "settings/LaunchAtLoginManager.h"
#include "settings/XdgAutostartEntry.h"
#include "support/FakeAutostartService.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeAutostartService;

namespace {

// A file that cannot be opened reads as empty, so this does not tell a missing entry from an empty
// one; QFile::exists or status() does.
QByteArray readEntry()
{
    QFile f(XdgAutostartEntry::entryPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and returns from this helper alone: after a failed write the
// test is marked as failed, but the caller carries on.
void writeEntry(const QByteArray& bytes) { ASSERT_TRUE(writeFileAtomically(XdgAutostartEntry::entryPath(), bytes)); }

} // namespace

TEST(LaunchAtLoginManager, RegistersOrUnregistersOnlyWhenTheStatusCallsForIt)
{
    struct Case {
        LoginItemStatus status;
        bool wanted;
        int registers, unregisters;
    };
    // Switching on registers from every status but enabled, and switching off unregisters from
    // every status but notRegistered. An entry that is disabled or belongs to another program is
    // therefore rewritten or removed on request, while the states that already match cost no call.
    const Case cases[] = {
        {LoginItemStatus::enabled, true, 0, 0},
        {LoginItemStatus::notRegistered, true, 1, 0},
        {LoginItemStatus::requiresApproval, true, 1, 0},
        {LoginItemStatus::notFound, true, 1, 0},
        {LoginItemStatus::notRegistered, false, 0, 0},
        {LoginItemStatus::enabled, false, 0, 1},
        {LoginItemStatus::requiresApproval, false, 0, 1},
        {LoginItemStatus::notFound, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "status " << int(c.status) << " wanted " << c.wanted);
        auto fake = std::make_shared<FakeAutostartService>();
        fake->currentStatus = c.status;
        LaunchAtLoginManager manager(fake);
        // Only enabled reads as on. With requiresApproval an entry exists, but it is switched off,
        // so the answer is no.
        EXPECT_EQ(manager.isLaunchAtLoginEnabled(), c.status == LoginItemStatus::enabled);
        ::testing::internal::CaptureStdout();
        manager.setLaunchAtLogin(c.wanted);
        // Failures are reported by printing, so empty output is the sign of success.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(fake->registerCalls, c.registers);
        EXPECT_EQ(fake->unregisterCalls, c.unregisters);
    }
}

TEST(LaunchAtLoginManager, FailurePrintsOneLineAndReturnsNormally)
{
    auto fake = std::make_shared<FakeAutostartService>();
    fake->failure = QStringLiteral("Operation not permitted");
    LaunchAtLoginManager manager(fake);
    ::testing::internal::CaptureStdout();
    manager.setLaunchAtLogin(true);
    // The service's message follows a constant prefix and ends in one newline. The caller gets no
    // exception, so this line is the notice of the failure.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to update launch at login status: Operation not permitted\n");
    EXPECT_EQ(fake->registerCalls, 1);
    EXPECT_FALSE(manager.isLaunchAtLoginEnabled()) << "the system keeps its previous state";

    // Set by hand so that switching off has something to do; from notRegistered the manager would
    // make no call and print nothing.
    fake->currentStatus = LoginItemStatus::enabled;
    fake->failure = QStringLiteral("gone");
    ::testing::internal::CaptureStdout();
    manager.setLaunchAtLogin(false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to update launch at login status: gone\n");
    EXPECT_EQ(fake->unregisterCalls, 1) << "nothing is retried";
}

TEST(XdgAutostartEntry, RegisterWritesOurEntryAndUnregisterRemovesIt)
{
    // The space makes the quotes in Exec matter: without them the command would end at /opt/Orvo.
    const QString program = QStringLiteral("/opt/Orvo Apps/bin/orvo");
    auto entry = std::make_shared<XdgAutostartEntry>(program);
    LaunchAtLoginManager manager(entry);
    EXPECT_EQ(XdgAutostartEntry::entryPath(), test::configHome() + QStringLiteral("/autostart/com.brumix.Orvo.desktop"));
    EXPECT_EQ(entry->status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(manager.isLaunchAtLoginEnabled());

    manager.setLaunchAtLogin(true);
    // The whole file is compared, so the order of the keys and the last newline count as well.
    EXPECT_EQ(readEntry(), QByteArray("[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Orvo\n"
                                      "Exec=\"/opt/Orvo Apps/bin/orvo\"\n"
                                      "X-GNOME-Autostart-enabled=true\n"));
    EXPECT_TRUE(manager.isLaunchAtLoginEnabled());
    // Hidden files are listed too, so a temporary file left behind by the atomic write would show
    // up here.
    EXPECT_EQ(QDir(test::configHome() + QStringLiteral("/autostart")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("com.brumix.Orvo.desktop")});

    manager.setLaunchAtLogin(false);
    EXPECT_FALSE(QFile::exists(XdgAutostartEntry::entryPath()));
    EXPECT_EQ(entry->status(), LoginItemStatus::notRegistered);
}

TEST(XdgAutostartEntry, DefaultsToTheRunningExecutable)
{
    XdgAutostartEntry entry;
    EXPECT_EQ(entry.executablePath(), QCoreApplication::applicationFilePath());
    // An empty optional means there was no error. ASSERT stops the test here, since the status
    // says nothing about an entry that was not written.
    ASSERT_EQ(entry.registerService(), std::nullopt);
    EXPECT_EQ(entry.status(), LoginItemStatus::enabled);
}

TEST(XdgAutostartEntry, StatusReadsWhatTheDesktopOrTheUserLeftThere)
{
    const QString program = QStringLiteral("/usr/bin/orvo");
    XdgAutostartEntry entry(program);
    struct Case {
        const char* content;
        LoginItemStatus status;
    };
    // An entry is enabled when its own group has an Exec for this very program and no key switches
    // it off. Arguments after the program are ignored, as in the row with --hidden %U, and so are
    // spaces around the equals sign. The program is compared whole, not as a prefix, so orvo-other
    // is another program.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/usr/bin/orvo\n", LoginItemStatus::enabled},
        {"# comment\n[Desktop Entry]\nExec = \"/usr/bin/orvo\" --hidden %U\n", LoginItemStatus::enabled},
        // Switched off in the desktop's start-up settings.
        {"[Desktop Entry]\nExec=/usr/bin/orvo\nHidden=true\n", LoginItemStatus::requiresApproval},
        {"[Desktop Entry]\nExec=/usr/bin/orvo\nX-GNOME-Autostart-enabled=false\n", LoginItemStatus::requiresApproval},
        {"[Desktop Entry]\nExec=/usr/bin/orvo\nHidden=false\nX-GNOME-Autostart-enabled=true\n", LoginItemStatus::enabled},
        // Not ours: another program, no command, no entry group, a broken quote.
        {"[Desktop Entry]\nExec=/old/place/orvo\n", LoginItemStatus::notFound},
        {"[Desktop Entry]\nExec=/usr/bin/orvo-other\n", LoginItemStatus::notFound},
        {"[Desktop Entry]\nName=Orvo\n", LoginItemStatus::notFound},
        {"[Other Group]\nExec=/usr/bin/orvo\n", LoginItemStatus::notFound},
        {"[Desktop Entry]\nExec=\"/usr/bin/orvo\n", LoginItemStatus::notFound},
        {"", LoginItemStatus::notFound},
        // Keys of another group do not count for the entry.
        {"[Desktop Entry]\nExec=/usr/bin/orvo\n[Desktop Action x]\nHidden=true\n", LoginItemStatus::enabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Each row overwrites the one before while the entry object stays the same, so status()
        // has to read the file on every call; a remembered answer would fail from the first row
        // whose status differs.
        writeEntry(c.content);
        EXPECT_EQ(entry.status(), c.status);
    }

    // Registering again repairs an entry the user switched off or that points elsewhere.
    LaunchAtLoginManager manager(std::make_shared<XdgAutostartEntry>(program));
    // This file gives requiresApproval and the next one notFound. Both make the manager register,
    // which puts the proper content in place of what was there.
    writeEntry("[Desktop Entry]\nExec=/usr/bin/orvo\nHidden=true\n");
    manager.setLaunchAtLogin(true);
    EXPECT_TRUE(manager.isLaunchAtLoginEnabled());
    writeEntry("[Desktop Entry]\nExec=/old/place/orvo\n");
    manager.setLaunchAtLogin(true);
    EXPECT_TRUE(manager.isLaunchAtLoginEnabled());
}

TEST(XdgAutostartEntry, ExecArgumentIsQuotedAndEscapedAndReadsBackTheSame)
{
    // Two layers of escaping add up. Inside the quotes a backslash goes before a quote, dollar or
    // backtick, and the file's own string escaping then doubles that backslash, so $x is stored
    // with two in front. A percent sign is doubled instead, because a single one starts a field
    // code. The surrounding quotes are added even where the path does not need them.
    EXPECT_EQ(desktopEntryExecArgument(QStringLiteral("/usr/bin/orvo")), QStringLiteral("\"/usr/bin/orvo\""));
    EXPECT_EQ(desktopEntryExecArgument(QStringLiteral("/a b/\"q\"/$x/`c`/100%")),
              QStringLiteral("\"/a b/\\\\\"q\\\\\"/\\\\$x/\\\\`c\\\\`/100%%\""));
    // A literal backslash takes four in the file.
    EXPECT_EQ(desktopEntryExecArgument(QStringLiteral("/a\\b")), QStringLiteral("\"/a\\\\\\\\b\""));

    // Each path holds something a layer could spoil: a space, shell characters, a backslash, a %U
    // that must stay plain text, a raw newline and tab, a non-ASCII letter, or separators.
    const QString awkward[] = {
        QStringLiteral("/usr/bin/orvo"),          QStringLiteral("/opt/My Apps/orvo"),   QStringLiteral("/x/\"quoted\"/orvo"),
        QStringLiteral("/x/$HOME/`id`/orvo"),     QStringLiteral("/x/back\\slash/orvo"), QStringLiteral("/x/100%/%U/orvo"),
        QStringLiteral("/x/new\nline\ttab/orvo"), QStringLiteral("/x/caf\u00e9/orvo"),   QStringLiteral("/x/semi;colon&amp/orvo"),
    };
    for (const QString& path : awkward) {
        SCOPED_TRACE(path.toStdString());
        // The added flag shows that reading stops at the closing quote and returns the program
        // without its arguments.
        EXPECT_EQ(desktopEntryExecProgram(desktopEntryExecArgument(path) + QStringLiteral(" --flag")), path);
        XdgAutostartEntry entry(path);
        // The file must come out as the group header and four keys, five newlines in all. A
        // newline from the path that was not escaped would make it six.
        ASSERT_EQ(entry.registerService(), std::nullopt);
        EXPECT_EQ(entry.status(), LoginItemStatus::enabled);
        // The file stays one line per key.
        EXPECT_EQ(readEntry().count('\n'), 5);
    }
}

TEST(XdgAutostartEntry, FailuresAreReportedThroughTheManager)
{
    // A folder where the entry should be: it can be neither replaced nor removed as a file.
    ASSERT_TRUE(QDir().mkpath(XdgAutostartEntry::entryPath()));
    auto entry = std::make_shared<XdgAutostartEntry>(QStringLiteral("/usr/bin/orvo"));
    // Something exists at the path but has no readable entry, which gives notFound, not
    // notRegistered. The test needs that: from this status both calls below reach the service, one
    // to register and one to unregister.
    EXPECT_EQ(entry->status(), LoginItemStatus::notFound);
    LaunchAtLoginManager manager(entry);
    ::testing::internal::CaptureStdout();
    manager.setLaunchAtLogin(true);
    manager.setLaunchAtLogin(false);
    const std::string output = ::testing::internal::GetCapturedStdout();
    const std::string prefix = "Failed to update launch at login status: ";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    ASSERT_EQ(output.rfind(prefix, 0), 0u) << output;
    // The search begins behind the first prefix, so a hit is the second message. Two newlines in
    // all then mean one line for each failure.
    const auto second = output.find(prefix, prefix.size());
    EXPECT_NE(second, std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
}
