#pragma once

// The real orvo executable as a child process of a test.
#include "platform/UserDefaults.h"
#include "platform/x11/X11Connection.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>
#include <functional>
#include <sys/types.h>

namespace orvo::test {

// Generous: this only catches a hang, it measures nothing. A sanitizer-built orvo on a loaded
// two-core machine takes tens of seconds to start, and as long again to end: the leak check at exit
// symbolizes the stacks of every leak it must match against the suppressions.
constexpr int kPatienceMs = 180'000;
const char* const kRunningLine = "Orvo is running";

inline QString settingsPath() { return configHome() + QStringLiteral("/Orvo/com.brumix.Orvo.json"); }

// The mapped top-level windows with that title, as a user would see them.
inline std::vector<xcb_window_t> windowsTitled(X11Connection& x, const QString& title)
{
    std::vector<xcb_window_t> found;
    const auto list = x.property(x.root(), x.atom("_NET_CLIENT_LIST"), 4096).words();
    for (const std::uint32_t window : list) {
        if (x.property(window, x.atom("_NET_WM_NAME"), 256).text(x.atom("UTF8_STRING")) != title)
            continue;
        auto* attributes = xcb_get_window_attributes_reply(x.xcb(), xcb_get_window_attributes(x.xcb(), window), nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            found.push_back(window);
        std::free(attributes);
    }
    return found;
}

// Presses and releases each key through XTEST, waiting until the server has taken each one.
inline void typeKeys(X11Connection& x, const std::vector<std::uint32_t>& keysyms)
{
    for (const auto keysym : keysyms) {
        const auto codes = x.keycodesFor(keysym);
        if (codes.empty())
            continue;
        xcb_test_fake_input(x.xcb(), XCB_KEY_PRESS, codes.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
        xcb_test_fake_input(x.xcb(), XCB_KEY_RELEASE, codes.front(), XCB_CURRENT_TIME, x.root(), 0, 0, 0);
        std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
    }
}

// Writes the file (and its folder) with these bytes.
inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A returning user: the settings file records that onboarding was completed, so an orvo on a display
// where windows can be seen starts its services without waiting for the onboarding window.
inline void markOnboardingCompleted()
{
    UserDefaults defaults(settingsPath());
    defaults.setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
    defaults.synchronize();
}

// Changes the stored settings before an orvo starts, and writes them at once.
inline void storeSettings(const std::function<void(UserSettings&)>& change)
{
    auto settings = UserSettings::load(std::make_shared<UserDefaults>(settingsPath()));
    change(*settings);
    settings->save();
    settings->flush();
}
// The environment of an orvo run on the private display and bus, with a home of its own: a real X
// client, so its windows are on the display as a user would see them. Read when the process starts.
inline QProcessEnvironment desktopEnvironment(const QString& home)
{
    auto values = QProcessEnvironment::systemEnvironment();
    values.insert(QStringLiteral("HOME"), home);
    values.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return values;
}

// A returning user with a home of its own, on a private session bus: orvo starts straight to work.
class ReturningUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startPrivateSessionBus());
        home = dataHome() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home));
        markOnboardingCompleted();
    }
    // Read when a process starts: the private display and bus are in the environment by then.
    QProcessEnvironment environment() const { return desktopEnvironment(home); }

    QString home;
};

// Asks a window to close, as its close button does (WM_DELETE_WINDOW, straight to the client). Waits
// until the server has handled it: the callers disconnect at once, and on a loaded server a request
// sent just before the disconnect was seen never to arrive.
inline void requestClose(X11Connection& x, xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x.atom("WM_PROTOCOLS");
    event.data.data32[0] = x.atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.xcb(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

class Orvo {
public:
    // With an errorFile, standard error is appended to that file rather than read through a pipe:
    // a process started in this one's place inherits it and keeps writing there after this one ends.
    explicit Orvo(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), const QStringList& arguments = {},
                  const QString& program = QStringLiteral(ORVO_BINARY), const QString& errorFile = {})
        : errorFile_(errorFile)
    {
        process_.setProcessEnvironment(environment);
        if (!errorFile_.isEmpty())
            process_.setStandardErrorFile(errorFile_, QIODevice::Append);
        process_.start(program, arguments);
    }
    ~Orvo()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Reads until the start-up line; false if the process ends or hangs first.
    bool waitUntilRunning()
    {
        return waitUntil([this] { return out_.contains(kRunningLine); });
    }
    // The exit status, or -1 when it did not end in time or crashed.
    int waitForExit()
    {
        const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(kPatienceMs);
        collect();
        if (!ended || process_.exitStatus() != QProcess::NormalExit)
            return -1;
        return process_.exitCode();
    }
    int stop(int signal = SIGTERM)
    {
        ::kill(pid_t(process_.processId()), signal);
        return waitForExit();
    }
    // Reads standard error until it holds the text; false if the process ends or hangs first.
    bool waitForError(const QByteArray& text)
    {
        return waitUntil([&] { return err_.contains(text); });
    }
    // Reads until the error output holds `text`; false if the process ends or hangs first.
    bool waitForLog(const QByteArray& text) { return waitForError(text); }
    // Reads standard error until `seen` holds for all of it.
    bool waitForError(const std::function<bool(const QByteArray&)>& seen)
    {
        return waitUntil([&] { return seen(err_); });
    }
    // Reads until the error output holds `text` `times` times.
    bool waitForLog(const QByteArray& text, qsizetype times)
    {
        return waitUntil([&] { return err_.count(text) >= times; });
    }
    // Whether standard error holds the text by now; waits for nothing, so a caller that runs the
    // event loop meanwhile (to answer the program's calls to the test's own services) can ask it.
    bool hasLogged(const QByteArray& text)
    {
        collect();
        return err_.contains(text);
    }
    qint64 pid() const { return process_.processId(); }
    const QByteArray& out() const { return out_; }
    const QByteArray& err() const { return err_; }

private:
    bool waitUntil(const std::function<bool()>& seen)
    {
        QElapsedTimer clock;
        clock.start();
        while (!seen()) {
            if (process_.state() == QProcess::NotRunning || clock.elapsed() > kPatienceMs)
                return false;
            process_.waitForReadyRead(200);
            collect();
        }
        return true;
    }
    void collect()
    {
        out_ += process_.readAllStandardOutput();
        if (errorFile_.isEmpty()) {
            err_ += process_.readAllStandardError();
        } else {
            QFile file(errorFile_);
            if (file.open(QIODevice::ReadOnly))
                err_ = file.readAll();
        }
    }

    QString errorFile_;
    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

} // namespace orvo::test
