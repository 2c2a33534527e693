// URLs handed to a second orvo reach the running one over the session bus.
#include "OrvoProcess.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "platform/x11/X11Connection.h"
#include "settings/FocusDistributionBoundary.h"
#include "settings/SceneConfig.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace orvo::test {
namespace {

class OrvoURLCommandTest : public ReturningUserTest {
protected:

    // The settings and the shared scenes as the running instance will find them on disk.
    void prepare(bool externalControl)
    {
        auto defaults = std::make_shared<UserDefaults>(settingsPath());
        auto settings = UserSettings::load(defaults);
        settings->enableExternalControl = externalControl;
        // The switch has no save of its own: ask for one and write it now.
        settings->save();
        settings->flush();
        auto suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
        ASSERT_TRUE(suite);
        std::vector<SceneConfig> scenes = SceneConfig::defaultScenes();
        scenes.push_back(SceneConfig::make(QUuid::createUuid(), QStringLiteral("Deep Focus"), QStringLiteral("moon.fill"),
                                           QStringLiteral("blue"), true));
        suite->setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJson(encodeJson(scenes)));
    }
    // Starts the first instance and waits until it answers on the bus.
    void startFirst()
    {
        first = std::make_unique<Orvo>(environment());
        ASSERT_TRUE(first->waitUntilRunning()) << first->err().toStdString();
        ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.brumix.Orvo")).value();
        }));
    }
    // A second orvo with a URL: it hands the URL over and ends at once, with the status and the
    // standard error it ended with.
    std::pair<int, QByteArray> openWithSecond(const QString& url, int expectedStatus = 0)
    {
        Orvo second(environment(), {url});
        const int status = second.waitForExit();
        EXPECT_EQ(status, expectedStatus) << second.err().toStdString();
        EXPECT_FALSE(second.out().contains(kRunningLine));
        // It prints what the user needs alone: nothing when the running one took the URL, else the
        // one line that says why, and no log line of its own start or of the running one it saw.
        const QList<QByteArray> lines = second.err().split('\n');
        if (status == 0)
            EXPECT_EQ(second.err(), QByteArray()) << second.err().toStdString();
        else
            EXPECT_TRUE(lines.size() == 2 && lines[0].startsWith("Orvo: ") && lines[1].isEmpty()) << second.err().toStdString();
        return {status, second.err()};
    }
    QString statusPath() const { return home + QStringLiteral("/.orvo_status.json"); }
    std::optional<nlohmann::json> status() const
    {
        QFile file(statusPath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto document = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        return document.is_discarded() ? std::nullopt : std::optional<nlohmann::json>(document);
    }

    std::unique_ptr<Orvo> first;
};

TEST_F(OrvoURLCommandTest, ASecondOrvoMakesTheRunningOneWriteItsStatusSwitchScenesAndSaveAListEdit)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(true);
    startFirst();

    openWithSecond(QStringLiteral("orvo://status"));
    ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] { return status().has_value(); })) << first->err().toStdString();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(statusPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ((*status())["activeScene"], "Standard Mode");

    openWithSecond(QStringLiteral("orvo://scene/activate?name=Deep%20Focus"));
    ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] {
        const auto document = status();
        return document && (*document)["activeScene"] == "Deep Focus";
    })) << first->err().toStdString();

    // A list edit is saved: the settings file holds it while Orvo still runs.
    openWithSecond(QStringLiteral("orvo://blacklist/add?bundleid=org.example.Listed"));
    const auto storedBlacklist = [] {
        auto settings = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()));
        return settings ? settings->blacklist.get() : std::vector<QString>{};
    };
    EXPECT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] { return storedBlacklist() == std::vector<QString>{QStringLiteral("org.example.Listed")}; }))
        << first->err().toStdString();
    EXPECT_EQ(first->stop(), 0) << first->err().toStdString();
}

// What the running copy answers as done is on disk when the sender hears it: killed at once after
// a loop of commands (as a crash or a power cut would), it has lost none of them.
TEST_F(OrvoURLCommandTest, AKillRightAfterTheAnswersLosesNoAcknowledgedChange)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(true);
    startFirst();
    std::vector<std::pair<bool, QString>> acknowledged;
    for (int i = 0; i < 4; ++i) {
        const bool blacklist = i % 2 == 0;
        const QString id = QStringLiteral("org.example.Acknowledged%1").arg(i);
        const QString url = QStringLiteral("orvo://%1/add?bundleid=%2").arg(blacklist ? QStringLiteral("blacklist") : QStringLiteral("whitelist"), id);
        if (openWithSecond(url).first == 0)
            acknowledged.emplace_back(blacklist, id);
    }
    const bool videoLockWas = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()))->enableFullScreenVideoLock.get();
    const int protect = openWithSecond(QStringLiteral("orvo://protect/video?on=%1").arg(videoLockWas ? QStringLiteral("false") : QStringLiteral("true"))).first;
    ::kill(pid_t(first->pid()), SIGKILL);
    first->waitForExit();

    const auto settings = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()));
    ASSERT_TRUE(settings);
    ASSERT_EQ(acknowledged.size(), 4u);
    for (const auto& [blacklist, id] : acknowledged) {
        const auto& list = blacklist ? settings->blacklist.get() : settings->whitelist.get();
        EXPECT_NE(std::find(list.begin(), list.end(), id), list.end()) << id.toStdString();
    }
    ASSERT_EQ(protect, 0);
    EXPECT_NE(settings->enableFullScreenVideoLock.get(), videoLockWas);
}

TEST_F(OrvoURLCommandTest, WithoutExternalControlTheRunningOneRefusesAndTheSenderSaysWhy)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(false);
    startFirst();

    const auto [status, err] = openWithSecond(QStringLiteral("orvo://scene/activate?name=Deep%20Focus"), 2);
    EXPECT_TRUE(err.contains("External Control is off: turn on Advanced Mode in Settings \xE2\x86\x92 General, then Settings \xE2\x86\x92 Advanced \xE2\x86\x92 Allow External Agent Control")) << err.toStdString();
    EXPECT_TRUE(first->waitForError("Blocked external command 'scene/activate' \xE2\x80\x94 External Control is disabled."))
        << first->err().toStdString();
    EXPECT_FALSE(QFileInfo::exists(statusPath()));
    EXPECT_EQ(first->stop(), 0) << first->err().toStdString();
    const auto suite = UserDefaults(UserDefaults::suite(FocusDistributionBoundary::current().suiteName)->filePath());
    EXPECT_FALSE(suite.string(QString::fromLatin1(SceneConfigManager::activeKey)).has_value());
}

// The program as built shows the popover's own view: its views are linked in, whatever the linker
// drops, and there is no stand-in to fall back to.
TEST_F(OrvoURLCommandTest, TheToggleURLOpensThePopoversRealView)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(true);
    startFirst();

    openWithSecond(QStringLiteral("orvo://ui/toggle"));
    EXPECT_TRUE(first->waitForError("menu bar view loaded: menuBarContent")) << first->err().toStdString();
    EXPECT_EQ(first->stop(), 0) << first->err().toStdString();
}

// Installed (here into a staging root), orvo finds its interface and sound modules in its install
// folder and shows the real view (a HUD panel here, where no status area is).
TEST_F(OrvoURLCommandTest, AnInstalledOrvoLoadsItsInterfaceModule)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(false);
    const QString staging = dataHome() + QStringLiteral("/staging");
    QProcess install;
    auto variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("DESTDIR"), staging);
    install.setProcessEnvironment(variables);
    install.start(QStringLiteral(ORVO_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(ORVO_BUILD_DIR), QStringLiteral("--component"), QStringLiteral("Unspecified")});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    Orvo installed(environment(), {}, staging + QStringLiteral(ORVO_INSTALLED_PROGRAM));
    ASSERT_TRUE(installed.waitUntilRunning()) << installed.err().toStdString();
    EXPECT_TRUE(installed.waitForError("interface module loaded: " + staging.toUtf8())) << installed.err().toStdString();
    EXPECT_TRUE(installed.waitForError("sound module loaded: " + staging.toUtf8())) << installed.err().toStdString();
    EXPECT_TRUE(installed.waitForError("menu bar view loaded: menuBarContent")) << installed.err().toStdString();
    EXPECT_EQ(installed.stop(), 0) << installed.err().toStdString();
}

TEST_F(OrvoURLCommandTest, WithNoInstanceRunningTheURLRunsAfterStartUp)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(true);
    first = std::make_unique<Orvo>(environment(), QStringList{QStringLiteral("orvo://status")});
    ASSERT_TRUE(first->waitUntilRunning()) << first->err().toStdString();
    ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] { return status().has_value(); })) << first->err().toStdString();
    EXPECT_EQ(first->stop(), 0);
}

// Whether a window of that title is on the display (mapped), as a user would see it.
bool windowShown(const QString& title)
{
    auto connection = X11Connection::open(qEnvironmentVariable("DISPLAY"));
    return connection && !windowsTitled(*connection, title).empty();
}

TEST_F(OrvoURLCommandTest, ASecondOrvoWithoutAURLShowsTheRunningOnesPopoverAndEnds)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(true);
    startFirst();
    // The start-up opens it (in the panel: this desktop has no tray); the URL closes it again.
    const QString title = QStringLiteral("Orvo Menu Bar");
    ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] { return windowShown(title); })) << first->err().toStdString();
    openWithSecond(QStringLiteral("orvo://ui/toggle"));
    ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] { return !windowShown(title); })) << first->err().toStdString();

    // It has done what it was started for: it ends at once, with no window of its own.
    Orvo second(environment());
    EXPECT_EQ(second.waitForExit(), 0) << second.err().toStdString();
    EXPECT_TRUE(second.out().contains("Orvo is already running; its menu is shown.")) << second.out().toStdString();
    EXPECT_EQ(second.err(), QByteArray()) << second.err().toStdString();
    EXPECT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] { return windowShown(title); })) << first->err().toStdString();
    EXPECT_FALSE(windowShown(QStringLiteral("Orvo Is Already Running")));
    EXPECT_EQ(first->stop(), 0) << first->err().toStdString();
}

// Commands the running one judges at once come back refused with the reason, which the sender
// prints before it ends with 2; the running one logs the refusal and does nothing.
TEST_F(OrvoURLCommandTest, ACommandThatCannotRunIsRefusedWithItsReason)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(true);
    startFirst();
    const QString outside = dataHome() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("orvo://bogus/thing"), "Orvo: unknown command: bogus/thing"},
        {QStringLiteral("orvo://demo/scenario?id=99"), "Orvo: no demo scenario 99"},
        {QStringLiteral("orvo://whitelist/add?id=%01"), "Orvo: the application id cannot be taken: it holds a control character"},
        {QStringLiteral("orvo://whitelist/add?bundleId=x"), "Orvo: whitelist/add needs the application: bundleid=, id= or app="},
        {QStringLiteral("orvo://demo/batch?lang=en&out=../.."), "Orvo: batch capture refused:"},
        {QStringLiteral("orvo://demo/batch?lang=en&out=") + outside, "Orvo: batch capture refused:"},
        {QStringLiteral("orvo://demo/batch?lang=en&out=a%2F..%2F..%2Fx"), "Orvo: batch capture refused:"},
    };
    for (const auto& [url, said] : cases) {
        SCOPED_TRACE(url.toStdString());
        const auto [status, err] = openWithSecond(url, 2);
        EXPECT_TRUE(err.contains(said)) << err.toStdString();
    }
    EXPECT_TRUE(first->waitForError("refused a handed-over command: unknown command: bogus/thing")) << first->err().toStdString();
    EXPECT_TRUE(first->waitForLog("[OrvoURL] refused a handed-over command", qsizetype(std::size(cases)))) << first->err().toStdString();
    EXPECT_FALSE(QFileInfo::exists(statusPath()));
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_EQ(first->stop(), 0) << first->err().toStdString();
    const auto stored = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()));
    ASSERT_TRUE(stored);
    for (const QString& entry : stored->whitelist.get())
        EXPECT_FALSE(entry.contains(QChar(1)));
}

// Asks the window manager to close a window, as its title bar, taskbar or a script (wmctrl -c) do.
void closeThroughWindowManager(X11Connection& x, xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x.atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // a pager or a user's tool
    xcb_send_event(x.xcb(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

// A copy that cannot reach the running one (here: on another session bus) meets its lock and
// says so in a window; closing that window in any way ends it.
TEST_F(OrvoURLCommandTest, ACopyThatCannotReachTheRunningOneShowsWhyAndEndsWhenThatWindowCloses)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare(false);
    startFirst();
    auto elsewhere = environment();
    elsewhere.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dataHome() + QStringLiteral("/no-bus"));
    const QString blocked = QStringLiteral("Orvo Is Already Running");
    for (const char* how : {"window manager", "Escape"}) {
        SCOPED_TRACE(how);
        Orvo second(elsewhere);
        ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] { return windowShown(blocked); })) << second.err().toStdString();
        {
            auto x = X11Connection::open(qEnvironmentVariable("DISPLAY"));
            ASSERT_TRUE(x);
            const auto window = windowsTitled(*x, blocked).front();
            if (how == std::string_view("Escape")) {
                ASSERT_TRUE(runEventsWithin(kPatienceMs / 1000, [&] {
                    auto* focus = xcb_get_input_focus_reply(x->xcb(), xcb_get_input_focus(x->xcb()), nullptr);
                    const bool focused = focus && focus->focus == window;
                    std::free(focus);
                    return focused;
                }));
                typeKeys(*x, {0xff1b}); // XK_Escape
            } else {
                closeThroughWindowManager(*x, window);
            }
        }
        EXPECT_EQ(second.waitForExit(), 1) << second.err().toStdString();
        EXPECT_TRUE(second.err().contains("Orvo Is Already Running")) << second.err().toStdString();
        EXPECT_FALSE(windowShown(blocked));
    }
    EXPECT_EQ(first->stop(), 0) << first->err().toStdString();
}

} // namespace
} // namespace orvo::test
