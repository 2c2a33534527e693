// Qt Quick Test runner for the settings window's views: the views get a real bridge over live
// settings (in memory), and the tests reach the model behind it through `settingsModel`.

#include "appcore/AppState.h"
#include "platform/AppLanguage.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"
#include "settingswindow/GeneralSettingsBridge.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQuickTest>

#include <memory>

namespace orvo {

// What a test does to the model, as the rest of the application would, and reads back from it.
class SettingsModelProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString renderDirectory READ renderDirectory CONSTANT)

public:
    // A fresh settings object, installed the way the application replaces it (the bridge rebinds).
    Q_INVOKABLE void reset()
    {
        auto settings = std::make_shared<UserSettings>();
        settings->attach(std::make_shared<UserDefaults>());
        AppState::shared().useSettings(std::move(settings));
    }
    Q_INVOKABLE void setQuitTimeout(double seconds) { settings().quitTimeout = seconds; }
    Q_INVOKABLE void setEnableAutoQuit(bool enabled) { settings().enableAutoQuit = enabled; }
    Q_INVOKABLE void setAppLanguage(const QString& code)
    {
        if (auto language = fromRawValue<AppLanguage>(code))
            settings().appLanguage = *language;
    }
    Q_INVOKABLE double quitTimeout() { return settings().quitTimeout; }
    Q_INVOKABLE bool enableAutoQuit() { return settings().enableAutoQuit; }
    Q_INVOKABLE QString appLanguage() { return rawValue(settings().appLanguage.get()); }
    Q_INVOKABLE bool hasPendingSave() { return settings().hasPendingSave(); }

    static QString renderDirectory() { return QStringLiteral(ORVO_RENDER_DIR); }

private:
    static UserSettings& settings() { return *AppState::shared().settings.get(); }
};

class SettingsWindowQuickTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        // Drawn in software: the tests need neither a GPU nor a display server.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        probe_.reset();
        bridge_ = std::make_unique<GeneralSettingsBridge>();
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("generalSettings"), bridge_.get());
        engine->rootContext()->setContextProperty(QStringLiteral("settingsModel"), &probe_);
    }
    void cleanupTestCase()
    {
        // The bridge follows AppState's field, so it goes before the root does.
        bridge_.reset();
        AppState::resetShared();
    }

private:
    SettingsModelProbe probe_;
    std::unique_ptr<GeneralSettingsBridge> bridge_;
};

} // namespace orvo

QUICK_TEST_MAIN_WITH_SETUP(SettingsWindow, orvo::SettingsWindowQuickTestSetup)

#include "SettingsWindowQuickTest.moc"
