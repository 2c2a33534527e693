// Qt Quick Test runner for the maintenance window: the view gets a real bridge over a model whose
// helper client answers from a script, and the tests set the machine through `machine`.

#include "maintenance/MaintenanceScreenBridge.h"
#include "support/FakeHelperToolClient.h"
#include "support/MaintenanceProcessFixture.h"

#include "QuickRender.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQuickTest>

#include <memory>

namespace orvo {

class MachineProbe : public QObject {
    Q_OBJECT

public:
    explicit MachineProbe(test::FakeHelperToolClient& fake) : fake_(fake) {}

    // A machine with a parent and its zombie, two orphans and a root daemon with a long command line.
    Q_INVOKABLE void reset()
    {
        using Type = MaintenanceProcess::ProcessType;
        const auto make = [](std::int32_t pid, std::int32_t ppid, std::int32_t uid, Type type, std::int32_t pgid, const char* name, const char* args) {
            auto p = test::makeProcess(pid, ppid, uid, type, pgid);
            p.name = QString::fromUtf8(name);
            p.pname = QStringLiteral("init");
            p.args = QString::fromUtf8(args);
            p.path = QStringLiteral("/usr/bin/") + p.name;
            return p;
        };
        fake_.onScan = nullptr;
        fake_.scanResult = {make(400, 1, 1000, Type::parent, 400, "build-watcher", "build-watcher --watch src"),
                            make(401, 400, 1000, Type::zombie, 400, "<b>cc1plus</b>", ""),
                            make(502, 1, 1000, Type::orphan, 502, "node", "node server.js --port 8080"),
                            make(503, 1, 1000, Type::orphan, 0, "sleep", "sleep 1000"),
                            make(601, 1, 0, Type::zombie, 601, "defunct-daemon", "")};
        fake_.onTerminateProcesses = nullptr;
    }
    Q_INVOKABLE void failScans() { fake_.onScan = [](auto reply) { reply(std::nullopt, std::make_exception_ptr(HelperToolError::notInstalled())); }; }
    Q_INVOKABLE int terminateCalls() const { return int(fake_.terminateProcessesCalls.size()); }
    Q_INVOKABLE int groupCalls() const { return int(fake_.terminateGroupCalls.size()); }


private:
    test::FakeHelperToolClient& fake_;
};

class MaintenanceQuickTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        fake_ = std::make_unique<test::FakeHelperToolClient>();
        probe_ = std::make_unique<MachineProbe>(*fake_);
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        test::QuickRender::install(engine, QStringLiteral(ORVO_RENDER_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("machine"), probe_.get());
        engine->rootContext()->setContextProperty(QStringLiteral("bridges"), this);
    }
    void cleanupTestCase()
    {
        bridges_.clear();
        probe_.reset();
        fake_.reset();
    }

public:
    // A new screen: a fresh model and bridge, as each opening of the window makes.
    Q_INVOKABLE QObject* make()
    {
        auto model = std::make_shared<MaintenanceScreenModel>(fake_.get());
        model->setCurrentUid(1000);
        bridges_.push_back(std::make_unique<MaintenanceScreenBridge>(model));
        auto* bridge = bridges_.back().get();
        // Kept here, not by QML's collector.
        QQmlEngine::setObjectOwnership(bridge, QQmlEngine::CppOwnership);
        connect(bridge, &MaintenanceScreenBridge::dismissRequested, this, [this] { ++dismissals; });
        return bridge;
    }
    Q_INVOKABLE int dismissCount() const { return dismissals; }

private:
    std::unique_ptr<test::FakeHelperToolClient> fake_;
    std::unique_ptr<MachineProbe> probe_;
    std::vector<std::unique_ptr<MaintenanceScreenBridge>> bridges_;
    int dismissals = 0;
};

} // namespace orvo

QUICK_TEST_MAIN_WITH_SETUP(Maintenance, orvo::MaintenanceQuickTestSetup)

#include "MaintenanceQuickTest.moc"
