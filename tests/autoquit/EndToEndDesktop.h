#pragma once

// What the engine's end-to-end tests on a private desktop share: a clock in step with the wall
// clock, test applications whose own process runs a shell script, the application's service graph
// over the real desktop, and what the engine and the history say of the applications.

#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "history/ActivityHistoryStore.h"
#include "platform/Workspace.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "settings/UserSettings.h"
#include "support/FullPasses.h"
#include "support/ManualScheduler.h"
#include "support/TestAppGraph.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orvo::test::desktop {

using Event = ActivityHistoryEvent;
using R = ProtectionReason;

// Wall-time bounds for servers and applications to come up and go; nothing here measures time.
constexpr double kStartBound = 30;
constexpr double kQuitBound = 60;

// The engine's clock: in step with the wall clock while real processes make the signals, so that
// their bursts, pauses and restarts fall between the engine's passes as they would; far ahead of
// it once nothing plays, records or moves any more.
class EngineClock {
public:
    // False once `seconds` of wall time have passed without the condition.
    bool runUntil(double seconds, const std::function<bool()>& condition)
    {
        QElapsedTimer wall;
        wall.start();
        qint64 moved = 0;
        return runEventsWithin(seconds, [&] {
            const qint64 now = wall.elapsed();
            scheduler.advance(double(now - moved) / 1000.0);
            moved = now;
            return condition();
        });
    }
    // Stops the engine and lets a pass that is under way end: one still waiting on the desktop's
    // processes or buses when the test ends would never be resumed.
    void settle(AppState& state)
    {
        AutoQuitEngine& engine = *state.autoQuitEngine;
        const bool underWay = engine.refreshState().runningKind == AutoQuitScanKind::full;
        FullPasses passes(engine);
        engine.stop();
        if (underWay) {
            EXPECT_TRUE(runUntil(kStartBound, [&] { return passes.ended() > 0; })) << "the pass under way did not end";
        }
    }
    // Moves the clock `seconds` ahead in half-second steps, each with a moment of events.
    void fastForward(double seconds)
    {
        for (double left = seconds; left > 0; left -= 0.5) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            scheduler.advance(std::min(0.5, left));
        }
    }

    ManualScheduler scheduler;
};

struct TestApp {
    QString id;
    QString wmClass;
    std::optional<AppConfig> rule;
    // What the application's own process does: a shell script, its arguments after it.
    QString script;
    QStringList arguments;
    // A terminal's stand-in in place of the script: its entry says TerminalEmulator, and it runs a
    // shell on a pty of its own (TestWindowApp.cpp, --pty-shell), typed into through its standard
    // input.
    bool terminal = false;
    // More options of the test window application (TestWindowApp.cpp), such as --withdraw-on-line.
    QStringList windowArguments{};
    // A real program in place of the test window application, by its command line: its window's
    // class must be wmClass (most X programs take -class).
    QStringList program{};
    // Whether a desktop entry names it; without one it is listed under the key Orvo gives it.
    bool hasEntry = true;
};

inline AppConfig ruleFor(const QString& id, bool audio, bool microphone, bool download)
{
    AppConfig rule(id, id);
    rule.enableAudioGuard = audio;
    rule.enableMicrophoneGuard = microphone;
    rule.enableDownloadGuard = download;
    if (download)
        rule.downloadThreshold = 51'200;
    return rule;
}

inline QString idOf(const char* name) { return QStringLiteral("org.orvo.e2e.") + QLatin1String(name); }

// The applications of one test on a private display, each started as the test window application
// whose own process becomes a shell, or as the real program it names, and one last application
// that stays frontmost.
class Desktop {
public:
    ~Desktop()
    {
        for (auto& [id, process] : programs) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    bool start(const std::vector<TestApp>& apps)
    {
        const QString entries = dataHome() + QStringLiteral("/applications");
        if (!QDir().mkpath(entries))
            return false;
        std::vector<TestApp> all = apps;
        all.push_back({idOf("Front"), QStringLiteral("OrvoFront"), std::nullopt, QStringLiteral("exec sleep 100000"), {}});
        for (const TestApp& a : all) {
            if (!a.hasEntry)
                continue;
            QFile entry(entries + QLatin1Char('/') + a.id + QStringLiteral(".desktop"));
            if (!entry.open(QIODevice::WriteOnly))
                return false;
            entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(a.wmClass).toUtf8());
            if (a.terminal)
                entry.write("Categories=System;TerminalEmulator;\n");
        }
        const auto listedAsItself = [&](const TestApp& a) {
            const auto app = listed(a.id);
            return app && app->processIdentifier() == pidOf(a.id) && (a.hasEntry || !app->bundleURL());
        };
        for (const TestApp& a : all) {
            if (!a.program.isEmpty()) {
                auto process = std::make_unique<QProcess>();
                process->setProgram(a.program.front());
                process->setArguments(a.program.mid(1));
                process->setProcessEnvironment(programEnvironment());
                process->start();
                if (!process->waitForStarted()) {
                    error = QStringLiteral("%1 did not start").arg(a.program.front());
                    return false;
                }
                programs.emplace(a.id, std::move(process));
                // Mapped before the next one, so that the last one started is the one in front.
                if (!runEventsWithin(kStartBound, [&] { return listedAsItself(a); })) {
                    error = QStringLiteral("the workspace did not list %1 under its own process").arg(a.program.front());
                    return false;
                }
                continue;
            }
            QStringList arguments{QStringLiteral("--wm-class"), a.wmClass.toLower(), a.wmClass};
            arguments << a.windowArguments;
            if (a.terminal)
                arguments << QStringLiteral("--pty-shell");
            else
                arguments << QStringLiteral("--exec") << QStringLiteral("/bin/sh") << QStringLiteral("-c") << a.script << QStringLiteral("sh")
                          << a.arguments;
            auto started = startTestWindowApp(arguments);
            if (!started->isReady()) {
                error = started->error();
                return false;
            }
            running.emplace(a.id, std::move(started));
        }
        if (!runEventsWithin(kStartBound, [&] { return std::all_of(all.begin(), all.end(), listedAsItself); })) {
            error = QStringLiteral("the workspace did not list every test application under its own process");
            return false;
        }
        if (!runEventsWithin(kStartBound, [&] { return listed(idOf("Front"))->isActive(); })) {
            error = QStringLiteral("the last application did not become frontmost");
            return false;
        }
        return true;
    }

    pid_t pidOf(const QString& id) const
    {
        if (const auto it = programs.find(id); it != programs.end())
            return pid_t(it->second->processId());
        return running.at(id)->pid();
    }
    // The listed application: by its entry's key, or by its process when no entry names it.
    RunningApplicationRef listed(const QString& id) const
    {
        if (const auto it = programs.find(id); it != programs.end())
            return Workspace::shared().runningApplication(pid_t(it->second->processId()));
        const auto found = Workspace::shared().runningApplications(id);
        return found.empty() ? nullptr : found.front();
    }
    bool gone(const QString& id)
    {
        if (const auto it = programs.find(id); it != programs.end()) {
            QCoreApplication::processEvents();
            return it->second->state() == QProcess::NotRunning;
        }
        return running.at(id)->hasExited();
    }

    std::map<QString, std::unique_ptr<TestWindowApp>> running;
    std::map<QString, std::unique_ptr<QProcess>> programs;
    QString error;

private:
    // Real programs start a user's shell in a home of the test's own, without the machine's files.
    static QProcessEnvironment programEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dataHome());
        environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
        return environment;
    }
};

// The graph as the program wires it, over the real desktop; the rules and other settings are the
// test's.
inline AppState& buildGraph(TestAppGraph& graph, const std::vector<TestApp>& apps, bool popoverOpen, double quitTimeout,
                            const std::function<void(UserSettings&)>& edit = {})
{
    graph.layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    graph.settings = std::make_shared<UserSettings>();
    graph.settings->quitTimeout = quitTimeout;
    if (edit)
        edit(*graph.settings);
    graph.settings->appConfigs.modify([&](auto& rules) {
        for (const TestApp& a : apps)
            if (a.rule)
                rules.insert_or_assign(a.id, *a.rule);
    });
    AppState& state = graph.build();
    state.isMenuBarVisible = popoverOpen;
    state.startBackgroundServices();
    return state;
}

class Outcomes {
public:
    explicit Outcomes(AppState& state) : state_(state) {}

    // Asked to quit for being idle, with the attempt's ending recorded. An application that a loaded
    // machine lets end only after the attempt's fifteen polls is recorded as a failed quit, though
    // it has gone; the callers check that it has.
    bool quit(const QString& id) const
    {
        return has(id, Event::Action::quitSucceeded, Event::ReasonCode::idleTimeoutReached)
            || has(id, Event::Action::quitFailed, Event::ReasonCode::idleTimeoutReached);
    }
    bool protectedFor(const QString& id, R reason) const
    {
        const auto reasons = state_.autoQuitEngine->protectionReasons.get();
        const auto it = reasons.find(id);
        return it != reasons.end() && it->second.count(reason);
    }

private:
    bool has(const QString& id, Event::Action action, Event::ReasonCode reasonCode) const
    {
        const auto& events = state_.activityHistoryStore->events.get();
        return std::any_of(events.begin(), events.end(),
                           [&](const Event& e) { return e.bundleId == id && e.action == action && e.reasonCode == reasonCode; });
    }

    AppState& state_;
};

inline QString stopFile(const char* name) { return dataHome() + QStringLiteral("/stop-") + QLatin1String(name); }

inline void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace orvo::test::desktop
