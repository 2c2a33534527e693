#pragma once

#include "support/EventPump.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace orvo::test {

// A private X display for one test: Xvfb on a free display number with openbox managing it (or
// another window manager the test starts in its place, and a panel). DISPLAY points at it while the
// object lives; the processes stop when it goes.
class PrivateXDisplay {
public:
    enum class WindowManager { openbox, xfwm4, fluxbox };
    static const char* programOf(WindowManager manager);
    // Whether its program is installed here.
    static bool isInstalled(WindowManager manager);

    ~PrivateXDisplay();
    PrivateXDisplay(const PrivateXDisplay&) = delete;
    PrivateXDisplay& operator=(const PrivateXDisplay&) = delete;

    bool isReady() const { return error_.isEmpty(); }
    // The tools are not installed: the test should skip rather than fail.
    bool isUnavailable() const { return unavailable_; }
    const QString& error() const { return error_; }
    const QString& name() const { return name_; } // ":N"
    pid_t windowManagerPid() const { return windowManager_; }
    // Kills the X server at once, as a crash would; its clients lose their connection.
    void killServer();
    // Starts the window manager (openbox unless told; none when one runs) and waits, as at the
    // start, until it manages windows; false (and error() says why) when it does not come up.
    // openbox gives new windows the focus and has no mouse bindings, unless `asInstalled` (then a
    // press on a window focuses it, as users have it); xfwm4 runs without its compositor; fluxbox
    // with its own toolbar (a panel at the bottom) and no wallpaper.
    bool startWindowManager(WindowManager manager = WindowManager::openbox, bool asInstalled = false);
    // Ends the window manager and waits until it has gone (its server grabs and redirections go
    // with it).
    void stopWindowManager();
    // Starts tint2 (its panel at the bottom, with a tray) and waits until the window manager keeps
    // its room free; false (and error() says why) when it does not come up.
    bool startPanel();
    // Ends it and waits until it has gone.
    void stopPanel();
    // The part of the screen a panel keeps for itself (the root's work area left out), at its
    // bottom edge; empty when no panel keeps any.
    QRect panelArea() const;

private:
    friend std::unique_ptr<PrivateXDisplay> startXDisplay(const QStringList&, bool, bool);
    PrivateXDisplay() = default;
    void stop();

    QString name_;
    QString error_;
    bool unavailable_ = false;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    pid_t panel_ = -1;
    QString directory_;
    QByteArray previousDisplay_;
    bool hadDisplay_ = false;
    bool exported_ = false;
};

// Starts Xvfb and openbox and waits (at most about 10 s) for the window manager to announce
// itself with _NET_SUPPORTING_WM_CHECK. extraServerArguments go to Xvfb (e.g. "-extension", "XTEST").
std::unique_ptr<PrivateXDisplay> startPrivateXDisplay(const QStringList& extraServerArguments = {});
// The same display without a window manager; startWindowManager() brings one up later.
std::unique_ptr<PrivateXDisplay> startPrivateXDisplayWithoutWindowManager(const QStringList& extraServerArguments = {});
// A further display beside the test's own: the same, but DISPLAY is left as it is.
std::unique_ptr<PrivateXDisplay> startAnotherPrivateXDisplay(const QStringList& extraServerArguments = {});

// Waiting for X servers and child processes: runEventsUntil and runEventsWithin (EventPump.h).
// Runs the event loop until it has nothing left to do at once: no posted event, no ready socket, no
// timer due. What the code would still do in answer to what has happened so far is done by then.
// False if the loop still has work after `turns` turns (something keeps waking it).
bool runEventsUntilIdle(int turns = 10000);

// The test window application as a child process (see tests/support/window_app). Stopped with
// SIGKILL when the object goes.
class TestWindowApp {
public:
    ~TestWindowApp();
    bool isReady() const { return ready_; }
    const QString& error() const { return error_; }
    pid_t pid() const { return pid_; }
    QProcess& process() { return *process_; }
    // Whether the process has ended, after letting Qt reap it.
    bool hasExited();

private:
    friend std::unique_ptr<TestWindowApp> startTestWindowApp(const QStringList&, const QProcessEnvironment&,
                                                             const QStringList&, const QString&);
    TestWindowApp() = default;

    std::unique_ptr<QProcess> process_;
    pid_t pid_ = 0;
    bool ready_ = false;
    QString error_;
};

// Starts the app with these arguments and waits (at most about 10 s) until it prints "ready".
// With a launcher (a program and its arguments), the launcher is started with the app's path and
// arguments after its own; it must exec the app so that the pid stays the app's.
// program: a copy of the app elsewhere (empty: the app itself).
std::unique_ptr<TestWindowApp> startTestWindowApp(const QStringList& arguments = {},
                                                  const QProcessEnvironment& environment
                                                  = QProcessEnvironment::systemEnvironment(),
                                                  const QStringList& launcher = {}, const QString& program = {});

} // namespace orvo::test

// Starts a private display into `var`; skips the test when Xvfb or openbox is missing and fails it
// when they are there but do not come up.
#define ORVO_START_PRIVATE_X_DISPLAY(var)                                                                    \
    auto var = ::orvo::test::startPrivateXDisplay();                                                         \
    if (!var->isReady()) {                                                                                   \
        if (var->isUnavailable())                                                                            \
            GTEST_SKIP() << var->error().toStdString();                                                      \
        FAIL() << var->error().toStdString();                                                                \
    }
