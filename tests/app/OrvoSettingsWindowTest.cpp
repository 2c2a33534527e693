// The settings window as a user meets it in the running orvo: opened by URL, raised by a second
// request, an application put on the whitelist through the view with the keyboard, closed again.
#include "OrvoProcess.h"

#include "history/ActivityHistoryStore.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "platform/x11/X11Connection.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRgb>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>

namespace orvo::test {
namespace {

constexpr std::uint32_t kReturn = 0xff0d;

class OrvoSettingsWindowTest : public ReturningUserTest {
protected:

    // Settings with External Control on and an empty whitelist; one installed application.
    void prepare()
    {
        auto defaults = std::make_shared<UserDefaults>(settingsPath());
        auto settings = UserSettings::load(defaults);
        settings->enableExternalControl = true;
        settings->whitelist = {};
        settings->save();
        settings->flush();
        const QString applications = dataHome() + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(applications));
        QFile entry(applications + QStringLiteral("/org.example.OrvoTestViewer.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Orvotest Viewer\nExec=true\n");
    }
    // Where the keyboard is in the settings window, as Orvo logs it for whoever drives it from outside.
    QProcessEnvironment environment() const
    {
        auto values = ReturningUserTest::environment();
        values.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.brumix.Orvo.UI.debug=true"));
        return values;
    }
    std::vector<QString> storedWhitelist() const
    {
        auto settings = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()));
        return settings ? settings->whitelist.get() : std::vector<QString>{};
    }
    void open(const QString& url)
    {
        Orvo second(environment(), {url});
        EXPECT_EQ(second.waitForExit(), 0) << second.err().toStdString();
    }

};

// The history file as the engine leaves it after two quits the applications refused today (one
// graceful, one forced), one it carried out, and one refused yesterday; "ui/history" lands on the history showing today's two.
TEST_F(OrvoSettingsWindowTest, TheHistoryRequestShowsTodaysQuitsThatWereNotClosed)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare();
    using E = ActivityHistoryEvent;
    // Orvo's clock reads noon of today, so that the day cannot turn between the events planted
    // here and the list it shows.
    const QDateTime noon(QDate::currentDate(), QTime(12, 0));
    const QString offsetFile = dataHome() + QStringLiteral("/clock-offset");
    {
        QFile offset(offsetFile);
        ASSERT_TRUE(offset.open(QIODevice::WriteOnly));
        ASSERT_GT(offset.write(QByteArray::number(double(QDateTime::currentDateTime().msecsTo(noon)) / 1000.0, 'f', 3)), 0);
    }
    auto running = environment();
    running.insert(QStringLiteral("ORVO_CLOCK_OFFSET_FILE"), offsetFile);
    const Date now = Date::fromQDateTime(noon);
    const QDateTime yesterdayNoon(QDate::currentDate().addDays(-1), QTime(12, 0));
    const auto quit = [](Date at, const char* id, E::Action action, E::Outcome outcome, const char* message) {
        return E{QUuid::createUuid(), at, QString::fromLatin1(id), QString::fromLatin1(id), E::Category::quit, action, outcome,
                 E::ReasonCode::gracefulQuitFailed, QString::fromLatin1(message), std::nullopt, E::Source::autoQuit, std::nullopt};
    };
    const std::vector<E> file{
        quit(now.addingSeconds(-60), "org.example.Player", E::Action::quitFailed, E::Outcome::failed, "Could not close Player"),
        quit(now.addingSeconds(-120), "org.example.Editor", E::Action::quitSucceeded, E::Outcome::success, "Closed Editor"),
        quit(now.addingSeconds(-180), "org.example.Mail", E::Action::forceQuitFailed, E::Outcome::failed, "Could not force close Mail"),
        quit(Date::fromQDateTime(yesterdayNoon), "org.example.Old", E::Action::quitFailed, E::Outcome::failed, "Could not close Old"),
    };
    {
        UserDefaults defaults(settingsPath());
        defaults.setData(QString::fromLatin1(ActivityHistoryStore::kDefaultsKey), dumpJson(encodeJson(file)));
        ASSERT_TRUE(defaults.flush());
    }
    Orvo orvo(running);
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(30, [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.brumix.Orvo")).value();
    }));
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);

    open(QStringLiteral("orvo://ui/history"));
    ASSERT_TRUE(orvo.waitForLog("settings window shown: activityHistory")) << orvo.err().toStdString();
    ASSERT_TRUE(orvo.waitForLog("activity history lists 2 of 4 events (section: notClosed, outcome: any, range: today)"))
        << orvo.err().toStdString();
    EXPECT_EQ(windowsTitled(*x, QStringLiteral("Settings")).size(), 1u);

    // Asked again with the tab already shown: the same filter, nothing else listed.
    open(QStringLiteral("orvo://ui/history"));
    ASSERT_TRUE(orvo.waitForLog("activity history lists 2 of 4 events (section: notClosed, outcome: any, range: today)", 2))
        << orvo.err().toStdString();
}

TEST_F(OrvoSettingsWindowTest, OpensByURLAddsToTheWhitelistThroughTheViewAndClosesWithoutEndingOrvo)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    prepare();
    Orvo orvo(environment());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(30, [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.brumix.Orvo")).value();
    }));
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);

    open(QStringLiteral("orvo://ui/settings?tab=whitelist"));
    ASSERT_TRUE(orvo.waitForLog("settings window shown: whitelist")) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Settings")).size() == 1; })) << orvo.err().toStdString();
    const xcb_window_t window = windowsTitled(*x, QStringLiteral("Settings")).front();
    auto* geometry = xcb_get_geometry_reply(x->xcb(), xcb_get_geometry(x->xcb(), window), nullptr);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 900);
    EXPECT_EQ(geometry->height, 520);
    std::free(geometry);
    // The window carries Orvo's icon for the taskbar and title bar: width, height, then pixels.
    const std::vector<std::uint32_t> icon = x->property(window, x->atom("_NET_WM_ICON"), 64 * 64 + 2).words();
    ASSERT_GE(icon.size(), 2u);
    EXPECT_EQ(icon.size(), 2 + std::size_t(icon[0]) * icon[1]);
    // Orvo's own, a white leaf on green, and not a grey stand-in: a good part of it is green.
    const auto green = std::count_if(icon.begin() + 2, icon.end(), [](std::uint32_t pixel) {
        return qAlpha(pixel) > 200 && qGreen(pixel) > qRed(pixel) + 32;
    });
    EXPECT_GT(std::size_t(green), (icon.size() - 2) / 4) << "icon " << icon[0] << "x" << icon[1];

    // A second request raises the same window.
    open(QStringLiteral("orvo://ui/settings"));
    open(QStringLiteral("orvo://ui/about"));
    ASSERT_TRUE(orvo.waitForLog("settings window raised (requested tab: about)")) << orvo.err().toStdString();
    EXPECT_EQ(orvo.err().count("settings window raised"), 2);
    EXPECT_EQ(windowsTitled(*x, QStringLiteral("Settings")), std::vector<xcb_window_t>{window});
    EXPECT_EQ(orvo.err().count("Opening settings window"), 1) << orvo.err().toStdString();
    // Back to the whitelist, which the about request left.
    open(QStringLiteral("orvo://ui/settings?tab=whitelist"));
    ASSERT_TRUE(orvo.waitForLog("settings tab shown: whitelist", 2)) << orvo.err().toStdString();

    // The add button has the focus: Return opens the menu, typing narrows it, Return adds.
    xcb_window_t focused = 0;
    ASSERT_TRUE(runEventsWithin(30, [&] {
        auto* focus = xcb_get_input_focus_reply(x->xcb(), xcb_get_input_focus(x->xcb()), nullptr);
        focused = focus ? focus->focus : 0;
        std::free(focus);
        return focused == window;
    })) << "the focus is on " << focused << " \""
        << x->property(focused, x->atom("_NET_WM_NAME"), 256).text(x->atom("UTF8_STRING")).toStdString() << "\"\n"
        << orvo.err().toStdString();
    typeKeys(*x, {kReturn});
    ASSERT_TRUE(orvo.waitForLog("settings window focus: addMenuSearch")) << orvo.err().toStdString();
    // The keys reach the search field in order, each handled before the next: Return picks from
    // the list as the typed text narrowed it.
    typeKeys(*x, {'o', 'r', 'v', 'o', 't', 'e', 's', 't', kReturn});
    ASSERT_TRUE(runEventsWithin(30, [&] { return storedWhitelist() == std::vector<QString>{QStringLiteral("org.example.OrvoTestViewer")}; }))
        << orvo.err().toStdString();

    // The rules tab loads in the real program, with the editor's shortcut recorder.
    open(QStringLiteral("orvo://ui/settings?tab=appRules"));
    ASSERT_TRUE(orvo.waitForLog("settings tab shown: appRules")) << orvo.err().toStdString();
    // The tab's view is made in the turn that shows it: its errors are written before Orvo answers
    // a later request.
    open(QStringLiteral("orvo://ui/settings?tab=appRules"));
    ASSERT_TRUE(orvo.waitForLog("settings window raised (requested tab: appRules)", 2)) << orvo.err().toStdString();
    EXPECT_FALSE(orvo.err().contains("AppRulesBody.qml")) << orvo.err().toStdString();

    // Closing frees the window; Orvo keeps running.
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = window;
    close.type = x->atom("_NET_CLOSE_WINDOW");
    close.data.data32[0] = XCB_CURRENT_TIME;
    close.data.data32[1] = 2;
    xcb_send_event(x->xcb(), 0, x->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&close));
    xcb_flush(x->xcb());
    ASSERT_TRUE(orvo.waitForLog("settings window closed")) << orvo.err().toStdString();
    EXPECT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Settings")).empty(); }));
    open(QStringLiteral("orvo://ui/settings"));
    ASSERT_TRUE(orvo.waitForLog("settings window shown: general")) << orvo.err().toStdString();
    EXPECT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Settings")).size() == 1; }));
    EXPECT_EQ(orvo.err().count("Opening settings window"), 2);
    EXPECT_EQ(orvo.stop(), 0) << orvo.err().toStdString();
}

} // namespace
} // namespace orvo::test
