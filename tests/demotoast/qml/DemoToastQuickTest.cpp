// Qt Quick Test runner for the demo capture toast: the view gets a real bridge over a demo mode
// manager of the test's own, whose last saved picture the tests set through `toast`.

#include "demo/DemoModeManager.h"
#include "demotoast/DemoToastBridge.h"
#include "platform/StringTables.h"

#include "QuickRender.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQuickTest>

#include <memory>

namespace orvo {

class DemoToastFixture : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE QObject* bridge()
    {
        if (!bridge_) {
            bridge_ = std::make_unique<DemoToastBridge>(demo_);
            QQmlEngine::setObjectOwnership(bridge_.get(), QQmlEngine::CppOwnership);
        }
        return bridge_.get();
    }
    // The path of the picture the last capture saved; "" for none.
    Q_INVOKABLE void setSaved(const QString& path)
    {
        demo_.lastScreenshotPath = path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
    // The interface language of the views ("en": the base one).
    Q_INVOKABLE void setLanguage(const QString& languageCode) const
    {
        StringTables::setOverrideLanguage(languageCode == QLatin1String("en") ? std::nullopt : std::optional<QString>(languageCode),
                                        QStringLiteral("AppLanguageDidChange"));
    }

private:
    DemoModeManager demo_;
    std::unique_ptr<DemoToastBridge> bridge_;
};

class DemoToastQuickTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        fixture_ = std::make_unique<DemoToastFixture>();
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        test::QuickRender::install(engine, QStringLiteral(ORVO_RENDER_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("toast"), fixture_.get());
    }
    void cleanupTestCase() { fixture_.reset(); }

private:
    std::unique_ptr<DemoToastFixture> fixture_;
};

} // namespace orvo

QUICK_TEST_MAIN_WITH_SETUP(DemoToast, orvo::DemoToastQuickTestSetup)

#include "DemoToastQuickTest.moc"
