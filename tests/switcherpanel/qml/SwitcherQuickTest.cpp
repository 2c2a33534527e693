// Qt Quick Test runner for the switcher panel: each test builds a window manager (over a scripted
// window server) with the windows it asks for, and a real model and bridge over it.

#include "platform/StringTables.h"
#include "switcher/WindowSwitcherModel.h"
#include "switcherpanel/SpaceFeedbackBridge.h"
#include "switcherpanel/SpaceFeedbackWindow.h"
#include "switcherpanel/WindowSwitcherBridge.h"
#include "windows/WindowManager.h"

#include "support/FakeWindowServer.h"
#include "support/ManualScheduler.h"

#include "QuickRender.h"

#include <QQmlContext>
#include <QQuickView>
#include <QScreen>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Orvo_SwitcherPlugin)

namespace orvo {

class SwitcherFixture : public QObject {
    Q_OBJECT

public:
    SwitcherFixture()
    {
        // The row menus' hover delays run on this clock alone; everything else keeps Qt's.
        menuClock_ = std::make_unique<test::ManualScheduler>();
        Scheduler::setMain(nullptr);
    }
    // Moves the row menus' clock.
    Q_INVOKABLE void advance(double seconds) { menuClock_->advance(seconds); }
    // Close requests the last panel's windows got.
    Q_INVOKABLE int closeRequests() const { return int(worlds_.back()->server.closeRequests.size()); }
    // Whether a panel's bridge says the windows are still loading.
    // The panel shown again, as its window does at each opening.
    Q_INVOKABLE void appear(QObject* bridge) { qobject_cast<WindowSwitcherBridge*>(bridge)->appear(); }
    Q_INVOKABLE void setLoading(QObject* bridge, bool loading) { qobject_cast<WindowSwitcherBridge*>(bridge)->setLoading(loading); }


    // The interface language of the views made after this call.
    Q_INVOKABLE void setLanguage(const QString& code) { StringTables::setPresentationScopeBundle(StringTables::languageBundle(code)); }

    // A panel's bridge over `count` windows of three applications on desktop 1 of four (some
    // protected, one blacklisted, one without a title, one with markup, one right to left).
    Q_INVOKABLE QObject* make(int count, int desktops = 4)
    {
        auto world = std::make_unique<World>();
        world->manager = std::make_unique<WindowManager>(WindowManager::Services{.server = &world->server});
        DisplayInfo display{QStringLiteral("screen"), QStringLiteral("Screen"), {}};
        for (int i = 1; i <= desktops; ++i) {
            Space space;
            space.id = i;
            space.type = Space::User{i};
            // Desktops 2 and 3 as a window manager names them; the others are numbered.
            if (i == 2 || i == 3)
                space.name = i == 2 ? QStringLiteral("Mail") : QStringLiteral("Code");
            display.spaces.push_back(space);
        }
        world->manager->displayGroups = {display};
        world->manager->currentSpaceByDisplay = {{QStringLiteral("screen"), 1}};
        const QString names[] = {QStringLiteral("Files"), QStringLiteral("Terminal"), QStringLiteral("Web Browser")};
        const QString titles[] = {QStringLiteral("Downloads"), QStringLiteral("~/src/orvo: make"), QStringLiteral("<b>Release notes</b> & <i>more</i>"),
                                  QStringLiteral(""), QStringLiteral("مرحبا بالعالم — صفحة"), QStringLiteral("A very long window title that does not fit in the row at all")};
        std::vector<AppGroup> groups;
        for (int g = 0; g < 3; ++g) {
            AppInstance instance;
            instance.pid = 100 + g;
            instance.appName = names[g];
            instance.bundleIdentifier = QStringLiteral("org.example.app%1").arg(g);
            groups.push_back(AppGroup{*instance.bundleIdentifier, names[g], std::nullopt, {instance}});
        }
        for (int i = 0; i < count; ++i) {
            WindowItem w;
            w.id = std::uint32_t(1000 + i);
            w.title = i < 6 ? titles[i] : QStringLiteral("Window %1").arg(i);
            w.spaceIDs = {1};
            w.isProtected = i % 7 == 1;
            w.isBlacklisted = i == 2;
            groups[std::size_t(i % 3)].instances[0].windows.push_back(w);
        }
        world->manager->appGroups = groups;
        world->model = std::make_unique<WindowSwitcherModel>(
            WindowSwitcherModel::Services{.manager = world->manager.get(), .helperInstalled = [] { return true; }});
        world->bridge = std::make_unique<WindowSwitcherBridge>(*world->model, nullptr);
        world->bridge->setMenuScheduler(*menuClock_);
        QQmlEngine::setObjectOwnership(world->bridge.get(), QQmlEngine::CppOwnership);
        world->bridge->appear();
        auto* bridge = world->bridge.get();
        worlds_.push_back(std::move(world));
        return bridge;
    }
    Q_INVOKABLE void clear()
    {
        worlds_.clear();
        feedback_.reset();
    }

    // The feedback panel of a desktop switch, as a switch shows it (on the primary screen); its
    // bridge alone for a view the test makes itself.
    Q_INVOKABLE QObject* showFeedback(const QString& label)
    {
        feedback_ = SpaceFeedbackWindow::show(QString(), label);
        return feedback_ ? feedback_->view() : nullptr;
    }
    Q_INVOKABLE QObject* feedbackBridge(const QString& label) { return new SpaceFeedbackBridge(label, this); }
    Q_INVOKABLE bool feedbackShown() const { return feedback_ && feedback_->view() && feedback_->view()->isVisible(); }
    Q_INVOKABLE QRect feedbackScreen() const
    {
        return feedback_ && feedback_->view() && feedback_->view()->screen() ? feedback_->view()->screen()->geometry() : QRect();
    }
    // The panel's endings and its fade run on the manual clock.
    Q_INVOKABLE void fadeFeedback() { onClock([this] { feedback_->fadeOutAndClose(); }); }
    Q_INVOKABLE void closeFeedback() { feedback_->close(); }
    Q_INVOKABLE void advanceFeedback(double seconds) { onClock([&] { menuClock_->advance(seconds); }); }

private:
    struct World {
        test::FakeWindowServer server;
        std::unique_ptr<WindowManager> manager;
        std::unique_ptr<WindowSwitcherModel> model;
        std::unique_ptr<WindowSwitcherBridge> bridge;
    };
    std::vector<std::unique_ptr<World>> worlds_;
    std::unique_ptr<test::ManualScheduler> menuClock_;
    std::unique_ptr<SpaceFeedbackWindow> feedback_;

    void onClock(const std::function<void()>& work)
    {
        Scheduler::setMain(menuClock_.get());
        work();
        Scheduler::setMain(nullptr);
    }
};

class SwitcherQuickTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &fixture_);
        test::QuickRender::install(engine, QStringLiteral(ORVO_RENDER_DIR));
    }
    void cleanupTestCase()
    {
        fixture_.clear();
        StringTables::setPresentationScopeBundle(std::nullopt);
    }

private:
    SwitcherFixture fixture_;
};

} // namespace orvo

QUICK_TEST_MAIN_WITH_SETUP(Switcher, orvo::SwitcherQuickTestSetup)

#include "SwitcherQuickTest.moc"
