#include "maintenance/MaintenanceWindow.h"

#include "maintenance/MaintenanceScreenBridge.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QPointer>
#include <QQuickView>

namespace orvo {

void showMaintenanceWindow()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // One window at a time: a second request brings the open one forward as it is.
    static QPointer<QQuickView> open;
    if (open) {
        open->show();
        open->raise();
        open->requestActivate();
        return;
    }
    auto* view = new QQuickView;
    open = view;
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    auto* bridge = new MaintenanceScreenBridge(std::make_shared<MaintenanceScreenModel>(), view);
    const auto retitle = [view] { view->setTitle(MaintenanceScreenBridge::text(QStringLiteral("Deep Clean"))); };
    retitle();
    QObject::connect(bridge, &MaintenanceScreenBridge::languageRevisionChanged, view, retitle);
    QObject::connect(bridge, &MaintenanceScreenBridge::dismissRequested, view, &QQuickView::close);
    // Closed by the user or by "Cancel": the window and its screen go.
    QObject::connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
        if (!visible)
            view->deleteLater();
    });
    // Drawn light or dark as the desktop is, like the settings window.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    view->setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}, {QStringLiteral("dark"), dark}});
    view->setSource(QUrl(QStringLiteral("qrc:/Orvo/Maintenance/qml/MaintenanceScreenView.qml")));
    view->show();
    // The screen scans when it is shown.
    bridge->startScan();
}

} // namespace orvo
