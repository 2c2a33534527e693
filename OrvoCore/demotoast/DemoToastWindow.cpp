/*
 * Shows and hides a small window as showScreenshotToast changes. The view is built at the first
 * showing and reused for as long as it exists, and each showing places it anew on the primary
 * screen. The subscription made in the constructor drives follow, and the manager is held by
 * reference, so it must outlive this object.
 */
#include "demotoast/DemoToastWindow.h"

#include "demo/DemoModeManager.h"
#include "demotoast/DemoToastBridge.h"
#include "style/ViewHost.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

namespace orvo {

namespace {

// Below the top edge, where a desktop's panel usually is.
constexpr int kTopMargin = 48;

} // namespace

DemoToastWindow::DemoToastWindow(DemoModeManager& demo) : demo_(demo)
{
    toast_ = demo.showScreenshotToast.subscribeAfterChange([this](bool shown) { follow(shown); });
}

DemoToastWindow::~DemoToastWindow()
{
    if (view_)
        ViewHost::dismiss(view_);
}

bool DemoToastWindow::isShown() const { return view_ && view_->isVisible(); }

void DemoToastWindow::follow(bool shown)
{
    if (!shown) {
        if (view_)
            ViewHost::dismiss(view_);
        return;
    }
    if (!view_) {
        auto* bridge = new DemoToastBridge(demo_);
        view_ = ViewHost::create({.source = QUrl(QStringLiteral("qrc:/Orvo/DemoToast/qml/DemoToastView.qml")),
                                  .objectName = QStringLiteral("demoToast"),
                                  .titleKey = QStringLiteral("Screenshot Saved"),
                                  .properties = {{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}},
                                  .flags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint,
                                  .transparent = true,
                                  .takesFocus = false});
        if (!view_) {
            // No view has taken the bridge yet, so nothing else would delete it.
            delete bridge;
            return;
        }
        // From here on the view owns the bridge and deletes it along with itself.
        bridge->setParent(view_);
        setDemoCaptureIdentifier(view_, DemoCaptureWindowIdentifiers::toast);
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred across the free area: with x 0 and width 1920, a toast 320 wide lands at x 800.
        view_->setPosition(area.x() + (area.width() - view_->width()) / 2, area.y() + kTopMargin);
    }
    ViewHost::present(view_, false);
}

} // namespace orvo
