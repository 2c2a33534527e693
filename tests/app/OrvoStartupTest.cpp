// Starts the real orvo executable: how it begins, how it ends, and what it does with a damaged
// settings file.
#include "settings/UserSettings.h"
#include "support/DamagedSettingsFiles.h"
#include "support/FakeNotificationServer.h"
#include "support/FileModeOverride.h"
#include "support/OutsideEdit.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"
#include "OrvoProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::test {
namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file. Callers
// comparing with non-empty text fail in both cases, so a missing file never passes as a match.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether some regular file under the folder holds exactly these bytes.
bool someFileHolds(const QString& folder, const QByteArray& bytes)
{
    // Hidden files count, because a copy set aside may be one. Links to files do not: a link with
    // the same content behind it is not a second copy of the bytes. Linked folders are not entered
    // either, since the iterator is not told to follow them.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The length is compared first, so a large file is loaded only when it could match at all.
        if (QFileInfo(path).size() == bytes.size() && readAll(path) == bytes)
            return true;
    }
    return false;
}

// Works on a copy taken at the moment of the call, so the test process keeps its own variables and
// later tests are not affected. Removing a name that is not set does nothing.
QProcessEnvironment environmentWithout(std::initializer_list<const char*> names)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : names)
        environment.remove(QString::fromLatin1(name));
    return environment;
}

class OrvoStartupTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no orvo is started
    // in these tests unless the bus came up.
    void SetUp() override { ASSERT_TRUE(startPrivateSessionBus()); }
};

TEST_F(OrvoStartupTest, WithoutAnyDisplayItSaysSoAndFails)
{
    // Both variables have to go: with either one left, orvo takes another path and gives another
    // message, as the next two tests show.
    Orvo orvo(environmentWithout({"DISPLAY", "WAYLAND_DISPLAY"}));
    // The exit codes are a contract for scripts. Here 1 means that Orvo could not start or lost
    // what it needs, 2 that the command line was refused, and 0 that it did what was asked.
    EXPECT_EQ(orvo.waitForExit(), 1);
    EXPECT_TRUE(orvo.err().contains("no display")) << orvo.err().toStdString();
}

// Qt would try the Wayland platform and abort; Orvo says it needs X11 and ends with 1.
TEST_F(OrvoStartupTest, AWaylandSessionWithoutXWaylandIsReportedAndEndsWithOne)
{
    // QT_QPA_PLATFORM is dropped as well, since a value inherited from whoever runs the tests
    // would choose Qt's platform plugin and hide the decision under test.
    auto environment = environmentWithout({"DISPLAY", "QT_QPA_PLATFORM"});
    // The test starts no compositor under this name, so the report has to come without a working
    // Wayland connection.
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-4093"));
    Orvo orvo(environment);
    EXPECT_EQ(orvo.waitForExit(), 1);
    EXPECT_TRUE(orvo.err().contains("Orvo needs an X11 display")) << orvo.err().toStdString();
    EXPECT_TRUE(orvo.err().contains("XWayland")) << orvo.err().toStdString();
    // Qt's own fatal message about platform plugins suggests reinstalling the application. Its
    // absence shows that Orvo ended before Qt got as far as that.
    EXPECT_FALSE(orvo.err().contains("Reinstalling")) << orvo.err().toStdString();
}

TEST_F(OrvoStartupTest, AnUnreachableXDisplayIsReportedAsSuch)
{
    auto environment = environmentWithout({"WAYLAND_DISPLAY"});
    // The test starts no server on this number, which is far above what desktops use, so the
    // variable is set but opening the display fails. That must read differently from having no
    // display at all.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4093"));
    Orvo orvo(environment);
    EXPECT_EQ(orvo.waitForExit(), 1);
    EXPECT_TRUE(orvo.err().contains("cannot open the X display :4093")) << orvo.err().toStdString();
}

// A working display is started first, so that start-up gets past the display check and the lock
// folder is the one thing left to fail.
TEST_F(OrvoStartupTest, AnUnusableDataFolderIsReportedNotMistakenForARunningInstance)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    // A file where the data folder should be: refused even to root, unlike a read-only mode.
    const QString blocker = dataHome() + QStringLiteral("-file");
    ASSERT_TRUE(writeBytes(blocker, "x"));
    auto environment = QProcessEnvironment::systemEnvironment();
    // Only the child sees this value. In the test process dataHome() still names the usual folder.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), blocker);
    Orvo orvo(environment);
    EXPECT_EQ(orvo.waitForExit(), 1);
    EXPECT_FALSE(orvo.err().contains("Already Running")) << orvo.err().toStdString();
    // encodeName gives the path in the file system's byte encoding, the form in which it can be
    // compared with the raw bytes the child wrote.
    EXPECT_TRUE(orvo.err().contains("cannot use the single-instance lock in " + QFile::encodeName(blocker)))
        << orvo.err().toStdString();
    EXPECT_TRUE(orvo.err().contains("lockDirectoryUnavailable")) << orvo.err().toStdString();
}

// The options are answered before anything starts: no display is needed, and none is opened.
TEST_F(OrvoStartupTest, HelpAndVersionArePrintedWithoutStartingAndUnknownArgumentsAreRefused)
{
    const auto environment = environmentWithout({"DISPLAY", "WAYLAND_DISPLAY"});
    for (const char* option : {"--help", "-h"}) {
        Orvo orvo(environment, {QString::fromLatin1(option)});
        EXPECT_EQ(orvo.waitForExit(), 0) << option;
        EXPECT_TRUE(orvo.out().startsWith("Usage: orvo")) << orvo.out().toStdString();
        // External Control is offered only once Advanced Mode is on.
        EXPECT_TRUE(orvo.out().contains("turn on Advanced\nMode in Settings, General, then Allow External Agent Control"))
            << orvo.out().toStdString();
        // Help that was asked for goes to standard output alone. A stray warning on standard error
        // fails the test too.
        EXPECT_TRUE(orvo.err().isEmpty()) << orvo.err().toStdString();
    }
    Orvo version(environment, {QStringLiteral("--version")});
    EXPECT_EQ(version.waitForExit(), 0);
    // ORVO_VERSION is a string literal joined to its neighbours at compile time. The whole output
    // is compared, so nothing may be printed around the version line.
    EXPECT_EQ(version.out(), "Orvo " ORVO_VERSION "\n");
    // A valid command stands before the unknown option: one bad argument refuses the whole line,
    // and the good command in front of it produces no output.
    Orvo unknown(environment, {QStringLiteral("orvo://status"), QStringLiteral("--frobnicate")});
    EXPECT_EQ(unknown.waitForExit(), 2);
    EXPECT_TRUE(unknown.err().startsWith("orvo: unknown option --frobnicate\nUsage: orvo")) << unknown.err().toStdString();
    EXPECT_TRUE(unknown.out().isEmpty());
    // Neither an option nor a command: refused alike, not taken for "show the menu".
    for (const char* stray : {"not a url", "status", "http://example.org"}) {
        Orvo orvo(environment, {QString::fromLatin1(stray)});
        EXPECT_EQ(orvo.waitForExit(), 2) << stray;
        EXPECT_TRUE(orvo.err().startsWith("orvo: not an option nor an orvo:// command: " + QByteArray(stray) + "\nUsage: orvo"))
            << orvo.err().toStdString();
        EXPECT_TRUE(orvo.out().isEmpty()) << stray;
    }
}

// With no Orvo running, a command that could never run is refused before anything starts.
TEST_F(OrvoStartupTest, AnUnknownCommandWithNoneRunningIsRefusedBeforeStartUp)
{
    // With a display present, the refusal cannot be put down to a missing one.
    ORVO_START_PRIVATE_X_DISPLAY(display);
    Orvo orvo(QProcessEnvironment::systemEnvironment(), {QStringLiteral("orvo://bogus/thing")});
    EXPECT_EQ(orvo.waitForExit(), 2);
    EXPECT_TRUE(orvo.err().contains("Orvo: unknown command: bogus/thing")) << orvo.err().toStdString();
    // A normal start writes this line, as the test of the start-up order checks, so its absence
    // shows that launching was never completed.
    EXPECT_FALSE(orvo.err().contains("applicationDidFinishLaunching END")) << orvo.err().toStdString();
    EXPECT_FALSE(orvo.out().contains(kRunningLine));
}

// Started from an AppImage while Orvo is installed, it starts the installed copy with the same
// arguments, without the AppImage's environment, and ends.
TEST_F(OrvoStartupTest, AnAppImageCopyStartsTheInstalledOneAndEnds)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString installedFolder = dataHome() + QStringLiteral("/installed/bin");
    const QString record = dataHome() + QStringLiteral("/installed/started");
    // A shell script plays the installed copy. It writes its arguments on one line and its
    // APPIMAGE on the next, so one record shows both what was handed over and whether the variable
    // was dropped.
    ASSERT_TRUE(writeBytes(installedFolder + QStringLiteral("/orvo"),
                           "#!/bin/sh\n{ echo \"$@\"; echo \"APPIMAGE=$APPIMAGE\"; } > '" + QFile::encodeName(record) + "'\n"));
    // The script needs read permission besides execute, because the kernel hands it to /bin/sh,
    // which has to open it.
    ASSERT_TRUE(QFile::setPermissions(installedFolder + QStringLiteral("/orvo"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPIMAGE"), dataHome() + QStringLiteral("/Orvo-x86_64.AppImage"));
    // The AppImage runtime sets APPIMAGE to the image file and APPDIR to the folder it is mounted
    // on. Pointing APPDIR at the tested binary's own folder makes that binary look as if it ran
    // from inside the image.
    environment.insert(QStringLiteral("APPDIR"), QFileInfo(QStringLiteral(ORVO_BINARY)).absolutePath());
    // The folder goes in front of the inherited PATH, so that the script is found before any orvo
    // installed on the machine running the tests.
    environment.insert(QStringLiteral("PATH"), installedFolder + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    Orvo copy(environment, {QStringLiteral("orvo://status")});
    EXPECT_EQ(copy.waitForExit(), 0) << copy.err().toStdString();
    EXPECT_TRUE(copy.out().contains("the installed Orvo (" + QFile::encodeName(installedFolder) + "/orvo) runs in its place"))
        << copy.out().toStdString();
    EXPECT_FALSE(copy.out().contains(kRunningLine));
    // The copy may end before the script has written anything. The wait is for content and not for
    // existence, since the shell creates the file empty when it sets up the redirection.
    ASSERT_TRUE(runEventsWithin(30, [&] { return QFileInfo(record).size() > 0; }));
    // The first line is the single argument passed on; the second ends after the equals sign
    // because the variable is unset or empty in the script.
    EXPECT_EQ(readAll(record), "orvo://status\nAPPIMAGE=\n");
}

// A second copy that cannot reach the first over the bus (another session bus) meets the lock.
TEST_F(OrvoStartupTest, ASecondInstanceRefusesToRun)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    Orvo first;
    ASSERT_TRUE(first.waitUntilRunning()) << first.err().toStdString();
    auto elsewhere = QProcessEnvironment::systemEnvironment();
    // Nothing listens at this address, so the second copy cannot hand its request to the first. It
    // still shares the data folder, and so the lock, which is what has to stop it.
    elsewhere.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dataHome() + QStringLiteral("/no-bus"));
    Orvo second(elsewhere);
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_TRUE(second.err().contains("Orvo Is Already Running")) << second.err().toStdString();
    EXPECT_TRUE(second.err().contains("pid " + QByteArray::number(first.pid()))) << "it names the running one";
    EXPECT_EQ(first.stop(), 0) << first.err().toStdString();
}

// Tests read the owner record here and also plant files and links here, so this has to stay the
// path orvo itself uses; otherwise the planted obstacles would stand where nobody looks.
QString lockPath() { return dataHome() + QStringLiteral("/Orvo/instance.lock"); }

TEST_F(OrvoStartupTest, ItTakesTheLockStartsItsServicesInOrderAndListsTheDesktopsApplications)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString applications = dataHome() + QStringLiteral("/applications");
    // Holding the applications here keeps their windows open beyond the loop, until orvo has
    // listed them.
    std::vector<std::unique_ptr<TestWindowApp>> apps;
    for (const char* name : {"Alpha", "Beta"}) {
        const QString wmClass = QStringLiteral("OrvoStart") + QLatin1String(name);
        // StartupWMClass is what ties a window to its desktop entry. For "Alpha" the window has
        // the class OrvoStartAlpha, the entry with that class is org.orvo.start.Alpha.desktop, and
        // the log is expected to show org.orvo.start.Alpha, the file name without its suffix.
        ASSERT_TRUE(writeBytes(applications + QStringLiteral("/org.orvo.start.") + QLatin1String(name) + QStringLiteral(".desktop"),
                               QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-start\nStartupWMClass=%1\n")
                                   .arg(wmClass)
                                   .toUtf8()));
        apps.push_back(startTestWindowApp({QStringLiteral("--wm-class"), wmClass.toLower(), wmClass}));
        ASSERT_TRUE(apps.back()->isReady()) << apps.back()->error().toStdString();
    }

    Orvo orvo;
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("org.orvo.start.Alpha, org.orvo.start.Beta")) << orvo.err().toStdString();
    const QByteArray& log = orvo.err();
    const char* const inOrder[] = {
        "applicationDidFinishLaunching START", "single-instance lock held", "applicationDidFinishLaunching END",
        "starting background services...",    "authorized startup services started",
    };
    qsizetype at = 0;
    for (const char* line : inOrder) {
        // Each search starts where the previous line was found, so a line that appears only
        // earlier counts as missing.
        const qsizetype found = log.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << line << "\n" << log.toStdString();
        // A missing line gives -1, and the maximum then keeps the old position. With at = 500 and
        // found = -1 it stays 500, so one missing line is reported without upsetting the checks of
        // those after it.
        at = std::max(at, found);
    }
    // The record is searched as raw text, so the key must be followed by the colon and the number
    // without a space.
    EXPECT_TRUE(readAll(lockPath()).contains("\"processIdentifier\":" + QByteArray::number(orvo.pid()))) << readAll(lockPath()).toStdString();
    // Each line says its level and category.
    EXPECT_TRUE(log.contains("info com.brumix.Orvo.Shell: 🚀 [AppDelegate] applicationDidFinishLaunching START\n")) << log.toStdString();
    // The program links no sound library; it finds the module that has them beside itself.
    EXPECT_TRUE(orvo.waitForLog("sound module loaded")) << orvo.err().toStdString();
    EXPECT_EQ(orvo.stop(), 0);
    // Read after stop(), because the line is written on the way out.
    EXPECT_TRUE(orvo.err().contains("App is terminating!"));
}

// At login Orvo may come up before the window manager: that is "not yet", not a lost permission.
// It waits for the manager, asks for no help, and quits an idle application on time once it lists.
TEST_F(OrvoStartupTest, StartedBeforeTheWindowManagerItWaitsForItWithoutAskingForHelp)
{
    markOnboardingCompleted();
    // A short timeout lets the idle application run out of time within the wait below. It is
    // stored before orvo starts, as are the desktop entries, so that the first load already sees
    // it.
    storeSettings([](UserSettings& settings) { settings.quitTimeout = 5; });
    const QString applications = dataHome() + QStringLiteral("/applications");
    for (const char* name : {"Idle", "Front"})
        ASSERT_TRUE(writeBytes(applications + QStringLiteral("/org.orvo.late.") + QLatin1String(name) + QStringLiteral(".desktop"),
                               QStringLiteral("[Desktop Entry]\nType=Application\nName=OrvoLate%1\nExec=orvo-late\nStartupWMClass=OrvoLate%1\n")
                                   .arg(QLatin1String(name))
                                   .toUtf8()));
    // The delays let the manager appear at different stages of the start. Each turn has its own
    // display, applications and orvo; the display is declared first, so it is destroyed last and
    // the others never lose it early.
    for (double delay : {0.5, 2.0, 5.0}) {
        SCOPED_TRACE(delay);
        auto display = startPrivateXDisplayWithoutWindowManager();
        // A machine that cannot provide the X server skips the test, while a server that is
        // available but did not come up is a failure.
        if (!display->isReady()) {
            if (display->isUnavailable())
                GTEST_SKIP() << display->error().toStdString();
            FAIL() << display->error().toStdString();
        }
        // This window exists before any manager does, so it has to be picked up when the manager
        // starts and lists the windows already there.
        auto idle = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("orvolateidle"), QStringLiteral("OrvoLateIdle")});
        ASSERT_TRUE(idle->isReady()) << idle->error().toStdString();
        Orvo orvo;
        ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
        // The condition is never true, so this is a plain pause of the given length that keeps
        // handling events meanwhile.
        runEventsWithin(delay, [] { return false; });
        ASSERT_TRUE(display->startWindowManager()) << display->error().toStdString();
        // Mapped after the manager came, so it is the one in front.
        auto front = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("orvolatefront"), QStringLiteral("OrvoLateFront")});
        ASSERT_TRUE(front->isReady()) << front->error().toStdString();
        // The application's own process is watched, so the quit is seen from outside and not only
        // claimed in the log.
        EXPECT_TRUE(runEventsWithin(60, [&] { return idle->hasExited(); })) << orvo.err().toStdString();
        EXPECT_TRUE(orvo.waitForLog("app OrvoLateIdle terminated")) << orvo.err().toStdString();
        EXPECT_FALSE(orvo.err().contains("Showing Rescue Window")) << orvo.err().toStdString();
        // The application in front is in use and must survive the same timeout that ended the idle
        // one.
        EXPECT_FALSE(front->hasExited());
        EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
    }
}

TEST_F(OrvoStartupTest, ALockFileLeftBehindNeverBlocksTheNextStart)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    {
        Orvo killed;
        ASSERT_TRUE(killed.waitUntilRunning()) << killed.err().toStdString();
        // SIGKILL cannot be caught, so orvo gets no chance to tidy up. stop() gives -1 here, where
        // an orderly end gives the program's exit code.
        EXPECT_EQ(killed.stop(SIGKILL), -1);
    }
    // Without a leftover record the next start would have nothing to replace, and the rest of the
    // test would prove nothing.
    ASSERT_FALSE(readAll(lockPath()).isEmpty()) << "the killed instance left its record";
    Orvo next;
    ASSERT_TRUE(next.waitUntilRunning()) << next.err().toStdString();
    EXPECT_TRUE(next.err().contains("replacing the stale owner record")) << next.err().toStdString();
    EXPECT_EQ(next.stop(), 0);

    // Neither content names an owner: the first is not JSON, the second is valid JSON without the
    // process identifier. Orvo reports that differently from the stale but readable record above,
    // and starts all the same.
    for (const QByteArray& garbage : {QByteArray("\x7f\x00garbage"), QByteArray(R"({"holder":"someone else"})")}) {
        ASSERT_TRUE(writeBytes(lockPath(), garbage));
        Orvo orvo;
        ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
        EXPECT_TRUE(orvo.err().contains("held no owner record")) << orvo.err().toStdString();
        EXPECT_EQ(orvo.stop(), 0);
    }
}

TEST_F(OrvoStartupTest, ALockPathThatIsASymlinkIsRefusedNotFollowed)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString target = dataHome() + QStringLiteral("/outside/created-by-orvo");
    // The folder exists but the link's target does not. Opening the lock through the link with
    // permission to create would therefore succeed and leave the file behind, which is what makes
    // its later absence meaningful.
    QDir().mkpath(dataHome() + QStringLiteral("/outside"));
    QDir().mkpath(dataHome() + QStringLiteral("/Orvo"));
    ASSERT_TRUE(QFile::link(target, lockPath()));
    Orvo orvo;
    EXPECT_EQ(orvo.waitForExit(), 1);
    EXPECT_TRUE(orvo.err().contains("lockTargetNotRegularFile")) << orvo.err().toStdString();
    EXPECT_TRUE(orvo.err().contains("Orvo Cannot Use Its Lock File")) << orvo.err().toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));

    // A script's `orvo orvo://...` on a desktop where the window could be seen: it never waits on
    // it, and what it prints names the file and what to do.
    const QString home = dataHome() + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    Orvo sender(desktopEnvironment(home), {QStringLiteral("orvo://status")});
    EXPECT_EQ(sender.waitForExit(), 1) << sender.err().toStdString();
    EXPECT_TRUE(sender.err().contains("Orvo Cannot Use Its Lock File: Orvo did not start: " + QFile::encodeName(lockPath())
                                      + " is not a plain file"))
        << sender.err().toStdString();
    EXPECT_TRUE(sender.err().contains("Remove it, then open Orvo again")) << sender.err().toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    // The link is still there after both attempts: removing it is left to the user, as the printed
    // advice says.
    EXPECT_TRUE(QFileInfo(lockPath()).isSymLink());
}

TEST_F(OrvoStartupTest, EveryEndingSignalEndsItCleanly)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    // Each signal gets a fresh process. Left to their default action these signals would kill it,
    // and it would not end with 0, so the result shows that orvo handled the signal and finished
    // by itself.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Orvo orvo;
        ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
        EXPECT_EQ(orvo.stop(signal), 0) << orvo.err().toStdString();
    }
}

TEST_F(OrvoStartupTest, ItExitsWhenTheXServerGoesAway)
{
    // The display is held directly rather than through the macro, because the test has to take the
    // server away itself while orvo is running.
    auto display = startPrivateXDisplay();
    if (!display->isReady()) {
        if (display->isUnavailable())
            GTEST_SKIP() << display->error().toStdString();
        FAIL() << display->error().toStdString();
    }
    Orvo orvo;
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    display.reset();
    EXPECT_EQ(orvo.waitForExit(), 1) << orvo.err().toStdString();
    // A failed start ends with 1 as well, so it is this message that shows the lost connection was
    // recognised.
    EXPECT_TRUE(orvo.err().contains("connection to the X server was lost")) << orvo.err().toStdString();
}

// A dotfile manager keeps the settings file elsewhere and links it in: Orvo reads the user's
// settings through the link and writes through it, and the link stays.
TEST_F(OrvoStartupTest, ASettingsFileKeptAsALinkIsReadAndWrittenThroughIt)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    markOnboardingCompleted();
    // An unusual value, so that finding it again afterwards cannot be mistaken for a default.
    storeSettings([](UserSettings& settings) { settings.quitTimeout = 1234; });
    const QString target = dataHome() + QStringLiteral("/dotfiles/orvo/com.brumix.Orvo.json");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
    // The order matters: the target folder must exist before the move, and the link can be made
    // only once the file has left its old place.
    ASSERT_TRUE(QFile::rename(settingsPath(), target));
    ASSERT_TRUE(QFile::link(target, settingsPath()));

    Orvo orvo;
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();

    EXPECT_FALSE(orvo.err().contains("No saved settings found")) << orvo.err().toStdString();
    EXPECT_FALSE(orvo.err().contains("unreadable")) << orvo.err().toStdString();
    // Replacing the file by renaming a new one over it would turn the link into a plain file, and
    // there would be no link target to read here.
    EXPECT_EQ(QFileInfo(settingsPath()).symLinkTarget(), target);
    EXPECT_EQ(storedDocument(target, QStringLiteral("userSettings"))["quitTimeout"], 1234.0);
    EXPECT_EQ(parseJson(readAll(target))["hasCompletedOnboarding_v2"], true);
    EXPECT_FALSE(storedDocument(target, QStringLiteral("savedScenes")).empty()) << "what orvo stored went through the link";
    // Settings that could not be read are set aside under names of this pattern. A healthy file
    // behind a link must not be treated that way.
    EXPECT_TRUE(QDir(configHome() + QStringLiteral("/Orvo")).entryList({QStringLiteral("*.unreadable-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// A damaged or hostile settings file: orvo starts, stops on request, keeps the original bytes
// and says which file was the problem.
struct DamagedSettings {
    // Also becomes part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // Puts the damage in place; returns the bytes that must survive (empty: none to check).
    std::function<QByteArray(const QString& path)> prepare;
    // Extra check afterwards.
    std::function<void(const QString& path)> verify = {};
};

// GoogleTest finds this by its name and argument type. Without it a failing row would be printed
// as the raw bytes of the struct.
void PrintTo(const DamagedSettings& damage, std::ostream* os) { *os << damage.name; }

// The result is well-formed JSON that is harmful only by its depth: nested(2) gives {"deep":[[]]}.
// A parser that calls itself for each level needs as many stack frames as there are brackets.
QByteArray nested(int depth)
{
    return "{\"deep\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

// Handing the bytes back lets a row place its file and name what must survive in one expression.
// The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value.
QByteArray placeFile(const QString& path, const QByteArray& bytes)
{
    EXPECT_TRUE(writeBytes(path, bytes));
    return bytes;
}

QString outsideFolder() { return dataHome() + QStringLiteral("/outside"); }

// The rows hold functions, not paths or contents, so the damage is made inside the running test,
// when its folders are known. A row without a second function relies on the common checks alone.
const DamagedSettings kDamagedSettings[] = {
    {"NotJson", [](const QString& p) { return placeFile(p, "this is not JSON at all\n"); }},
    {"Truncated", [](const QString& p) { return placeFile(p, "{\"com.brumix.Orvo.settings\":{\"$data\":\"eyJxdWl0VGlt"); }},
    {"TrailingComma", [](const QString& p) { return placeFile(p, "{\"AppleLanguages\":[\"en\"],}"); }},
    {"NestedAHundredThousandDeep", [](const QString& p) { return placeFile(p, nested(100'000)); }},
    {"Fifo",
     [](const QString& p) {
         QDir().mkpath(QFileInfo(p).absolutePath());
         // Opening a FIFO for reading normally blocks until a writer comes, and none does here: an
         // orvo that simply opened its settings would hang and never report that it runs.
         EXPECT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
         return QByteArray();
     },
     [](const QString& p) {
         struct stat info {};
         // lstat looks at the entry itself without opening or following it, so the check cannot
         // block on the FIFO and would notice a plain file put in its place.
         EXPECT_EQ(::lstat(QFile::encodeName(p).constData(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode));
     }},
    {"SymlinkToAFolderInPlaceOfTheFile",
     [](const QString& p) {
         const QString target = outsideFolder() + QStringLiteral("/elsewhere");
         QDir().mkpath(QFileInfo(p).absolutePath());
         // A symbolic link may be made before its target exists; the folder appears when the file
         // is placed inside it on the next line.
         EXPECT_TRUE(QFile::link(target, p));
         return placeFile(target + QStringLiteral("/inside"), "keep me");
     },
     [](const QString& p) {
         EXPECT_EQ(QFileInfo(p).symLinkTarget(), outsideFolder() + QStringLiteral("/elsewhere"));
         // Exactly one entry, hidden ones included: orvo must not have written settings, locks or
         // temporary files into the folder behind the link.
         EXPECT_EQ(QDir(outsideFolder() + QStringLiteral("/elsewhere")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                   QStringList{QStringLiteral("inside")});
     }},
    {"SymlinkInPlaceOfItsLock",
     [](const QString& p) {
         QDir().mkpath(outsideFolder());
         QDir().mkpath(QFileInfo(p).absolutePath());
         // The settings are intact in this row; only the lock beside them is a link. Its target
         // does not exist, so a lock created through it would show up as a new file outside the
         // settings folder.
         EXPECT_TRUE(QFile::link(outsideFolder() + QStringLiteral("/created-by-orvo"), p + QStringLiteral(".lock")));
         return placeFile(p, "{\"AppleLanguages\":[\"en\"]}");
     },
     [](const QString&) { EXPECT_FALSE(QFileInfo::exists(outsideFolder() + QStringLiteral("/created-by-orvo"))); }},
    {"DirectoryInPlaceOfTheFile",
     [](const QString& p) {
         // Creates the settings path itself as a folder, so that opening it as a file fails. The
         // file inside shows whether the folder was emptied or replaced.
         EXPECT_TRUE(QDir().mkpath(p));
         return placeFile(p + QStringLiteral("/inside"), "keep me");
     },
     [](const QString& p) { EXPECT_TRUE(QFileInfo(p).isDir()); }},
};

class DamagedSettingsTest : public OrvoStartupTest, public ::testing::WithParamInterface<DamagedSettings> {};

TEST_P(DamagedSettingsTest, StartsStopsAndKeepsTheOriginal)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString path = settingsPath();
    // The damage has to be in place before orvo is started, since the first load is what is being
    // tested.
    const QByteArray original = GetParam().prepare(path);

    Orvo orvo;
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();

    if (!original.isEmpty()) {
        // The search goes by content, not by name: the bytes may have stayed where they were, been
        // moved to another name, or lie in the folder behind a link.
        EXPECT_TRUE(someFileHolds(configHome(), original) || someFileHolds(outsideFolder(), original))
            << "the original bytes are gone";
    }
    if (GetParam().verify)
        GetParam().verify(path);
    // Checked for every row, so a user can always find the file concerned. Only the printed
    // excerpt is cut to 4000 bytes; the search covers the whole log.
    EXPECT_TRUE(orvo.err().contains("com.brumix.Orvo.json")) << "no log line names the file:\n"
                                                             << orvo.err().left(4000).toStdString();
}

// The name function replaces the running number, so a row shows as
// Corpus/DamagedSettingsTest.StartsStopsAndKeepsTheOriginal/Fifo and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedSettingsTest, ::testing::ValuesIn(kDamagedSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// A returning user's settings file, damaged, missing or kept from Orvo by what stands in its place:
// the program keeps the user's last settings, sync folder and onboarding state but for the damaged
// part, writes them back (beside what it could not read, which it leaves alone), and tells the user
// once in a notification with its own icon.
class DamagedSettingsFileRunTest : public OrvoStartupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedSettingsFileRunTest, KeepsWhatTheUserHadButTheDamagedPart)
{
    namespace damaged = test::damaged;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    FakeNotificationServer notifications;
    // The server must be on the bus before orvo starts, or the notice sent during start-up would
    // find no receiver.
    ASSERT_TRUE(notifications.start());
    damaged::placeOlderBackup();
    QDir().mkpath(damaged::syncFolder());
    const auto& row = damaged::row(GetParam());
    const QByteArray bytes = damaged::placeDamage(row, settingsPath());
    // As root, orvo would read a file of mode 0 all the same: it runs without that power, as a user does.
    const QStringList command = row.inPlace == damaged::InPlace::unreadable ? withoutFileModeOverride(QStringLiteral(ORVO_BINARY))
                                                                            : QStringList{QStringLiteral(ORVO_BINARY)};
    // An empty command means that the mode override cannot be dropped. Going on would let root
    // read the file and test something else, so the test stops here.
    ASSERT_FALSE(command.isEmpty()) << "setpriv is needed to start orvo as root without reading every file";

    // The list holds the program first and its arguments after it. With the plain binary mid(1) is
    // empty; with a wrapper in front, the binary is among the arguments.
    Orvo orvo(QProcessEnvironment::systemEnvironment(), command.mid(1), command.first());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    const auto notice = [&] {
        // Searches anew at each call, because a notification arriving in between may move the
        // list's elements and make an iterator kept from before invalid.
        return std::find_if(notifications.notifyCalls.begin(), notifications.notifyCalls.end(),
                            [&](const auto& call) { return call.summary == damaged::noticeTitle(row); });
    };
    // The outcome is kept instead of asserted, so that orvo is still stopped and the stored
    // settings are still checked when no notice came.
    const bool told = runEventsWithin(120, [&] { return notice() != notifications.notifyCalls.end(); });
    EXPECT_TRUE(told) << orvo.err().toStdString();
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();

    EXPECT_FALSE(orvo.err().contains("onboarding window shown")) << "onboarding was done";
    // Counted after orvo has ended, so a notice repeated later in the run is caught too.
    EXPECT_EQ(std::count_if(notifications.notifyCalls.begin(), notifications.notifyCalls.end(),
                            [&](const auto& call) { return call.summary == damaged::noticeTitle(row); }),
              1);
    // Without a notice the search gives the end iterator, which must not be dereferenced.
    if (told) {
        const auto call = *notice();
        EXPECT_EQ(call.appIcon, QStringLiteral("com.brumix.Orvo"));
        EXPECT_TRUE(call.hints.contains(QStringLiteral("image-data"))) << "Orvo's own icon";
        // The notice has to match what happened: damaged bytes are kept under a new name, and the
        // text says where; in the other cases nothing could be salvaged from the file, and the
        // text names the backup used.
        if (row.inPlace == damaged::InPlace::bytes)
            EXPECT_TRUE(call.body.contains(QStringLiteral("The original file is kept as ") + settingsPath() + QStringLiteral(".unreadable-")))
                << call.body.toStdString();
        else
            EXPECT_TRUE(call.body.contains(QStringLiteral("Your settings come from the backup UserSettings_Backup_"))) << call.body.toStdString();
    }
    if (row.inPlace == damaged::InPlace::bytes) {
        EXPECT_TRUE(someFileHolds(configHome(), bytes)) << "the original bytes are gone";
    }
    EXPECT_TRUE(damaged::leftAlone(row, settingsPath(), bytes)) << "what orvo could not read is as it was";

    // The settings are not always back at the usual path: where something orvo cannot read still
    // stands there, they are kept beside it. The checks below read whichever file the row calls
    // for.
    const QString kept = damaged::keptIn(row, settingsPath());
    const Json stored = parseJson(readAll(kept));
    const Json settings = storedDocument(kept, QStringLiteral("userSettings"));
    EXPECT_EQ(settings["quitTimeout"], row.timeout);
    const auto& whitelist = settings["whitelist"];
    // Presence is compared with the row's expectation, so the check works both ways: an
    // application lost with the damage must not turn up again, and one that could be saved must
    // not be missing.
    EXPECT_EQ(std::find(whitelist.begin(), whitelist.end(), damaged::kLastAddedApp.toStdString()) != whitelist.end(), row.lastAppKept);
    EXPECT_EQ(settings["enableExternalControl"], true);
    EXPECT_EQ(stored.value("hasCompletedOnboarding_v2", false), true);
    // A missing key reads as an empty string and so counts as not kept. The row fails if the
    // folder is lost when it could be saved, and also if it is there when the row says it is lost.
    EXPECT_EQ(stored.value("OrvoSyncFolder", std::string()) == damaged::syncFolder().toStdString(), row.syncFolderKept);
    EXPECT_EQ(stored.value("OrvoSyncDeviceID", std::string()) == damaged::kDeviceID.toStdString(), row.deviceIDKept);
}

// Each string is used twice, to look up the row and as the test's name, so it has to match the
// row's name exactly and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, DamagedSettingsFileRunTest,
                         ::testing::Values("ByteInAnotherProgramsKey", "ByteInTheSyncFolder", "ByteInTheDeviceID", "ByteInTheOnboardingFlag",
                                           "Truncated", "FiftyMegabytesWithAnotherProgramsKey", "FortyMegabyteRecord", "AnArray",
                                           "RecordWrittenTwice", "MillionUnclosedBracketsBeforeTheRecord", "UnendedStringBeforeTheRecord",
                                           "NulBeforeTheRecord", "StaleCopiesInADamagedObjectAfterTheRecord",
                                           "StaleCopiesInAnArrayElementAfterTheRecord", "RecordCutByAnUnendedStringBeforeAStaleCopy", "Missing",
                                           "AFolderInItsPlace", "CannotBeOpened"),
                         [](const auto& info) { return std::string(info.param); });

// The window a user asks for as Orvo comes up (a launcher, a login script): Orvo's own settings
// window asked for over the bus as soon as Orvo answers there, or another application's window.
enum class AskedWindow { settings, application };

class OrvoStartupFocusTest : public ReturningUserTest, public ::testing::WithParamInterface<AskedWindow> {};

// Orvo opens its menu by itself at start-up: never over a window the user asked for meanwhile,
// which keeps the keyboard.
TEST_P(OrvoStartupFocusTest, AWindowAskedForWithinTheFirstSecondKeepsTheKeyboard)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    storeSettings([](UserSettings& settings) { settings.enableExternalControl = true; });
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    // Asked for as soon as Orvo runs: its own open comes 0.8 s after that.
    Orvo orvo(environment());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();

    const QString title = GetParam() == AskedWindow::settings ? QStringLiteral("Settings") : QStringLiteral("Asked For At Start");
    // Declared outside the branch so that the application's window stays open until the end of the
    // test.
    std::unique_ptr<TestWindowApp> app;
    if (GetParam() == AskedWindow::settings) {
        Orvo asking(environment(), {QStringLiteral("orvo://ui/settings")});
        ASSERT_EQ(asking.waitForExit(), 0) << asking.err().toStdString();
    } else {
        app = startTestWindowApp({QStringLiteral("--title"), title});
        ASSERT_TRUE(app->isReady()) << app->error().toStdString();
    }
    xcb_window_t asked = XCB_NONE;
    // The asking process may be gone before the window is shown, so its exit is not enough: the
    // window itself is awaited and its identifier kept for the focus check.
    ASSERT_TRUE(runEventsWithin(60, [&] {
        const auto shown = windowsTitled(*x, title);
        asked = shown.empty() ? XCB_NONE : shown.front();
        return asked != XCB_NONE;
    })) << orvo.err().toStdString();

    // Orvo has shown its menu, or left it out.
    ASSERT_TRUE(orvo.waitForError([](const QByteArray& log) {
        // Either outcome is accepted, but one of them must have happened. Checking the focus
        // earlier would pass simply because the menu had not had its turn yet.
        return log.contains("the start-up's open is left out") || log.contains("[menubar] first frame after");
    })) << orvo.err().toStdString();
    // Asks the server each time, so the answer is current. xcb hands over the reply for the caller
    // to free; a failed request gives null, which reads as no window and is harmless to free.
    const auto focused = [&] {
        auto* reply = xcb_get_input_focus_reply(x->xcb(), xcb_get_input_focus(x->xcb()), nullptr);
        const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focus;
    };
    // Both conditions must hold in the same look: the keyboard on the requested window and no menu
    // window present. Polling allows for a focus change that is still under way.
    EXPECT_TRUE(runEventsWithin(30, [&] { return focused() == asked && windowsTitled(*x, QStringLiteral("Orvo Menu Bar")).empty(); }))
        << "the keyboard is on " << focused() << ", not on " << asked << "\n"
        << orvo.err().toStdString();
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
}

// The enum has no printable name of its own, so the two cases are named here for the test report.
INSTANTIATE_TEST_SUITE_P(Windows, OrvoStartupFocusTest, ::testing::Values(AskedWindow::settings, AskedWindow::application),
                         [](const auto& info) { return std::string(info.param == AskedWindow::settings ? "OrvosSettings" : "AnotherApplications"); });

} // namespace
} // namespace orvo::test
