#include "maintenance/MaintenanceWindow.h"

#include "maintenance/MaintenanceScreenBridge.h"
#include "style/ViewHost.h"

#include <QPointer>
#include <QQuickView>

namespace orvo {

void showMaintenanceWindow()
{
    // One window at a time: a second request brings the open one forward as it is.
    static QPointer<QQuickView> open;
    MaintenanceScreenBridge* bridge = nullptr;
    ViewHost::openOrRaise(open, [&bridge] {
        bridge = new MaintenanceScreenBridge(std::make_shared<MaintenanceScreenModel>());
        return ViewWindow{.source = QUrl(QStringLiteral("qrc:/Orvo/Maintenance/qml/MaintenanceScreenView.qml")),
                          .titleKey = QStringLiteral("Deep Clean"),
                          .properties = {{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}}};
    });
    if (!bridge)
        return;
    if (!open) {
        delete bridge;
        return;
    }
    bridge->setParent(open);
    QObject::connect(bridge, &MaintenanceScreenBridge::dismissRequested, open, &QQuickView::close);
    // The screen scans when it is shown.
    bridge->startScan();
}

} // namespace orvo
