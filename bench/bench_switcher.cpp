// The window switcher from its hot key to the panel's first frame, on a real X11 desktop (a private
// Xvfb with openbox) with 100 windows of 10 applications: Alt+W is typed through XTEST, reaches the
// switcher's key grab, and the clock stops when the panel has drawn its first frame. "Cold" is the
// first show in the process (the panel's window, its view and QML, and the scene graph are made
// then, as the program makes them); run it alone in fresh processes for a user's first press
// (bench/switcher_first_show.sh). "Warm" is every later press. Resident memory is read before the
// first show, while shown and after dismissal. Beside them, the anchor: `rofi -show window` from
// its launch to its window mapped.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCH=ON
//   cmake --build build/bench --target bench_switcher && build/bench/bench/bench_switcher
#include "BenchWorkspace.h"
#include "BenchQuick.h"

#include "menubar/MenuBarContentWindow.h"
#include "platform/Observable.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11GlobalKeyGrab.h"
#include "platform/x11/X11KeySimulator.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "settings/UserSettings.h"
#include "switcher/WindowHUDController.h"
#include "switcher/WindowSwitcherModel.h"
#include "switcherpanel/SwitcherPanelWindow.h"
#include "switcherpanel/WindowSwitcherBridge.h"
#include "windows/WindowManager.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Orvo_SwitcherPlugin)
Q_IMPORT_QML_PLUGIN(Orvo_MenuBarPlugin)

using namespace orvo;
using namespace orvo::bench;

namespace {

constexpr int kSwitcherApplications = 10;
constexpr int kSwitcherWindowsEach = 10;

Desktop* switcherDesktop = nullptr;

struct SwitcherSettingsRoot : ObservableObject {
    Published<std::shared_ptr<UserSettings>> settings{*this, std::make_shared<UserSettings>()};
    Published<bool> recording{*this, false};
};

// The panel as the program's shell keeps it: its window, view and QML are made at the first show.
struct PanelMadeOnFirstShow final : SwitcherPanel {
    std::function<std::unique_ptr<SwitcherPanelWindow>()> make;
    // Told of the window once it is made, before it first shows.
    std::function<void(SwitcherPanelWindow&)> made;
    std::unique_ptr<SwitcherPanelWindow> window;

    void showPanel(bool followMouse) override
    {
        if (!window) {
            window = make();
            made(*window);
        }
        window->showPanel(followMouse);
    }
    void hidePanel() override
    {
        if (window)
            window->hidePanel();
    }
    bool isPanelVisible() const override { return window && window->isPanelVisible(); }
};

// The switcher as the running program builds it (SwitcherShell), over the desktop's windows.
struct SwitcherSession : BenchWorkspace {
    std::unique_ptr<WindowManager> manager;
    SwitcherSettingsRoot root;
    std::unique_ptr<WindowHUDController> controller;
    std::unique_ptr<WindowSwitcherModel> model;
    std::unique_ptr<WindowSwitcherBridge> bridge;
    PanelMadeOnFirstShow panel;
    std::unique_ptr<X11KeySimulator> typist;
    // Called at each frame the panel draws.
    std::function<void()> frameDrawn;
    double rssBeforeFirstShow = 0;
    bool softwareSceneGraph = false;

    SwitcherSession() : BenchWorkspace(switcherDesktop, /*withServer=*/true)
    {
        if (!failure.empty())
            return;
        const QString display = QString::fromStdString(switcherDesktop->display);
        manager = std::make_unique<WindowManager>(
            WindowManager::Services{.server = server.get(), .workspace = workspace.get(), .scheduler = nullptr, .settings = {}, .cpuUsage = {}});
        manager->refresh();
        for (int i = 0; i < 800 && listed() < kSwitcherApplications * kSwitcherWindowsEach; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
        if (listed() < kSwitcherApplications * kSwitcherWindowsEach) {
            failure = "only " + std::to_string(listed()) + " windows were listed";
            return;
        }

        WindowHUDController::Services services;
        services.settings = &root.settings;
        services.isRecordingShortcut = &root.recording;
        services.keyGrab = std::make_unique<X11GlobalKeyGrab>(X11Connection::forDisplay(display));
        services.refreshWindows = [this] { manager->refresh(); };
        controller = std::make_unique<WindowHUDController>(std::move(services));
        WindowSwitcherModel::Services modelServices;
        modelServices.manager = manager.get();
        auto* hud = controller.get();
        modelServices.closePanel = [hud] { hud->close(); };
        modelServices.suppressAutoDismiss = [hud](double seconds) { hud->suppressAutoDismiss(seconds); };
        model = std::make_unique<WindowSwitcherModel>(std::move(modelServices));
        bridge = std::make_unique<WindowSwitcherBridge>(*model, controller.get());
        // As the program does at its start: the software scene graph where GL would draw on the CPU.
        softwareSceneGraph = MenuBarContentWindow::chooseSceneGraphBackend();
        // In the program the start-up popover has loaded Qt Quick and drawn a frame before the
        // first Alt+W: with ORVO_BENCH_QUICK_LOADED set, a small Quick window does that here and
        // goes, so the first show is timed as a user meets it.
        if (qEnvironmentVariableIsSet("ORVO_BENCH_QUICK_LOADED")) {
            QQuickView loaded;
            QQmlComponent component(loaded.engine());
            component.setData("import QtQuick\nRectangle { width: 40; height: 40; color: \"gray\" }", QUrl());
            std::unique_ptr<QObject> content(component.create());
            if (auto* item = qobject_cast<QQuickItem*>(content.get()))
                item->setParentItem(loaded.contentItem());
            loaded.resize(40, 40);
            loaded.show();
            for (int i = 0; i < 400 && !loaded.isExposed(); ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
            // Drawn at once, whether or not the window manager has shown it yet.
            if (loaded.grabWindow().isNull()) {
                failure = "the Quick window that loads Qt Quick drew nothing";
                return;
            }
        }
        rssBeforeFirstShow = residentMB();
        panel.make = [this] { return std::make_unique<SwitcherPanelWindow>(*bridge, *controller); };
        panel.made = [this](SwitcherPanelWindow& window) {
            QObject::connect(&window.view(), &QQuickWindow::frameSwapped, &window.view(), [this] {
                if (frameDrawn)
                    frameDrawn();
            });
        };
        controller->setPanel(&panel);
        controller->setupHotKey();
        if (controller->hotKeyStatus() != WindowHUDController::HotKeyStatus::registered) {
            failure = "Alt+W could not be grabbed";
            return;
        }
        // Typed on a connection of its own, as another client's keyboard would.
        QString typistFailure;
        typist = std::make_unique<X11KeySimulator>(X11Connection::open(display, &typistFailure));
    }

    int listed() const
    {
        int windows = 0;
        for (const AppGroup& group : manager->appGroups.get())
            windows += group.totalWindows();
        return windows;
    }

    // Alt+W through the X server to the panel's first frame; seconds, 0 when it did not come.
    double pressUntilFirstFrame()
    {
        bool drawn = false;
        QElapsedTimer clock;
        QEventLoop loop;
        frameDrawn = [&] {
            drawn = true;
            loop.quit();
        };
        clock.start();
        if (!typist->postKeystroke(13, 0x80000))
            return 0;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        frameDrawn = nullptr;
        return drawn ? double(clock.nsecsElapsed()) / 1e9 : 0;
    }

    void dismiss()
    {
        controller->close();
        runEventsFor(150);
    }
};

std::unique_ptr<SwitcherSession> theSession;

SwitcherSession* switcherSession()
{
    if (!theSession)
        theSession = std::make_unique<SwitcherSession>();
    return theSession.get();
}

bool switcherShown = false;

void BM_SwitcherHotKeyToFirstFrameCold(benchmark::State& state)
{
    SwitcherSession* session = switcherSession();
    if (!session->failure.empty()) {
        state.SkipWithError(session->failure.c_str());
        return;
    }
    const bool cold = !switcherShown;
    for (auto _ : state) {
        const double seconds = session->pressUntilFirstFrame();
        if (seconds <= 0) {
            state.SkipWithError("no frame within 10 s");
            return;
        }
        switcherShown = true;
        state.SetIterationTime(seconds);
        state.counters["rss_shown_mb"] = residentMB();
        session->dismiss();
    }
    state.counters["cold"] = cold ? 1 : 0;
    state.counters["rows"] = session->bridge->rowCount();
    state.counters["rss_before_mb"] = session->rssBeforeFirstShow;
    state.counters["software_scene_graph"] = session->softwareSceneGraph ? 1 : 0;
    state.counters["rss_dismissed_mb"] = residentMB();
}
BENCHMARK(BM_SwitcherHotKeyToFirstFrameCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SwitcherHotKeyToFirstFrameWarm(benchmark::State& state)
{
    SwitcherSession* session = switcherSession();
    if (!session->failure.empty()) {
        state.SkipWithError(session->failure.c_str());
        return;
    }
    if (!switcherShown) {
        session->pressUntilFirstFrame();
        session->dismiss();
        switcherShown = true;
    }
    for (auto _ : state) {
        const double seconds = session->pressUntilFirstFrame();
        if (seconds <= 0) {
            state.SkipWithError("no frame within 10 s");
            return;
        }
        state.SetIterationTime(seconds);
        session->dismiss();
    }
    state.counters["rows"] = session->bridge->rowCount();
    state.counters["rss_dismissed_mb"] = residentMB();
    state.counters["rss_anon_mb"] = statusMB("RssAnon");
}
BENCHMARK(BM_SwitcherHotKeyToFirstFrameWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

// The anchor: `rofi -show window` over the same windows, a new process each time, from its launch
// to its window mapped on the desktop (rofi draws as it maps).
void BM_RofiShowWindowToMap(benchmark::State& state)
{
    if (!switcherDesktop || !switcherDesktop->failure.empty()) {
        state.SkipWithError(switcherDesktop ? switcherDesktop->failure.c_str() : "no desktop");
        return;
    }
    xcb_connection_t* c = xcb_connect(switcherDesktop->display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        state.SkipWithError("no connection to the desktop");
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    for (auto _ : state) {
        while (xcb_generic_event_t* stale = xcb_poll_for_event(c))
            std::free(stale);
        QElapsedTimer clock;
        clock.start();
        const pid_t pid = spawnWith({"rofi", "-show", "window"}, -1);
        bool mapped = false;
        while (pid > 0 && !mapped && clock.elapsed() < 10000) {
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&p, 1, 100);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                mapped = mapped || (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
            }
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (!mapped) {
            state.SkipWithError("rofi showed no window within 10 s (is rofi installed?)");
            break;
        }
        state.SetIterationTime(seconds);
    }
    xcb_disconnect(c);
}
BENCHMARK(BM_RofiShowWindowToMap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

} // namespace

int main(int argc, char** argv)
{
    Desktop started;
    started.applicationCount = kSwitcherApplications;
    started.windowsPerApplication = kSwitcherWindowsEach;
    started.defaultIdleProcesses = 0;
    // The desktop comes up before any Qt object exists; Qt then draws on this display.
    started.start();
    switcherDesktop = &started;
    // The panel and its engine go while the application object is still there.
    return runWindowBenchmarks(argc, argv, [] { theSession.reset(); });
}
