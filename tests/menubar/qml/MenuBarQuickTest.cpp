// Qt Quick Test runner for the menu-bar popover's views. The views get a QML test double of the
// popover bridge; the tests reach the real string tables and the render folder through `fixture`.

#include "menubar/MenuBarFooterEntries.h"
#include "platform/StringTables.h"
#include "QuickRender.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <QVariantMap>
#include <QtQuickTest>

namespace orvo {

class MenuBarTestFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString dataUrl READ dataUrl CONSTANT)

public:
    // The interface language of the views ("en": the base one).
    Q_INVOKABLE void setLanguage(const QString& languageCode) const
    {
        StringTables::setOverrideLanguage(languageCode == QLatin1String("en") ? std::nullopt : std::optional<QString>(languageCode),
                                        QStringLiteral("AppLanguageDidChange"));
    }

    // The footer menu the popover bridge makes from these inputs: {altHeld, helperInstalled,
    // showHiddenApps, showBackgroundApps, canCheckForUpdates, windows: [ids of the windows that exist]}.
    Q_INVOKABLE QVariantList footerEntries(const QVariantMap& inputs) const
    {
        MenuBarFooterInputs footer{.altHeld = inputs.value(QStringLiteral("altHeld")).toBool(),
                                   .helperInstalled = inputs.value(QStringLiteral("helperInstalled")).toBool(),
                                   .showHiddenApps = inputs.value(QStringLiteral("showHiddenApps")).toBool(),
                                   .showBackgroundApps = inputs.value(QStringLiteral("showBackgroundApps")).toBool(),
                                   .canCheckForUpdates = inputs.value(QStringLiteral("canCheckForUpdates")).toBool()};
        for (const QVariant& id : inputs.value(QStringLiteral("windows")).toList())
            if (const auto window = shellWindowNamed(id.toString()))
                footer.windows.insert(*window);
        return menuBarFooterEntriesForView(menuBarFooterEntries(footer));
    }

    static QString dataUrl() { return QUrl::fromLocalFile(QStringLiteral(ORVO_TEST_DATA_DIR)).toString(); }
};

class MenuBarQuickTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        // Drawn in software: the tests need neither a GPU nor a display server.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &fixture_);
        test::QuickRender::install(engine, QStringLiteral(ORVO_RENDER_DIR));
    }

private:
    MenuBarTestFixture fixture_;
};

} // namespace orvo

QUICK_TEST_MAIN_WITH_SETUP(MenuBar, orvo::MenuBarQuickTestSetup)

#include "MenuBarQuickTest.moc"
