/*
 * Shows the switcher's list in a Qt Quick window that is made once and then shown and hidden
 * again. showPanel() lets the bridge prepare its content, sizes and places the window, then asks
 * for activation and the keyboard grab. Window signals do the rest: gaining activation retries the
 * grab, losing it while visible is reported to the controller, and becoming hidden tells the
 * bridge. The bridge and controller are held by reference and must outlive the window.
 */
#include "switcherpanel/SwitcherPanelWindow.h"

#include "presentation/AppIconSources.h"
#include "platform/x11/X11PanelWindow.h"
#include "style/ViewHost.h"
#include "switcher/SwitcherLog.h"
#include "switcherpanel/WindowSwitcherBridge.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace orvo {

SwitcherPanelWindow::SwitcherPanelWindow(WindowSwitcherBridge& bridge, WindowHUDController& controller)
    : bridge_(bridge), controller_(controller)
{
    view_.reset(ViewHost::create({.source = QUrl(QStringLiteral("qrc:/Orvo/Switcher/qml/WindowListHUD.qml")),
                                  .fixedTitle = QStringLiteral("Orvo"),
                                  .properties = {{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(&bridge_)}},
                                  .flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint,
                                  .deleteOnClose = false}));
    // Without a compositing manager the panel is drawn opaque, in the desktop's colour.
    view_->setColor(x11panel::isCompositing() ? QColor(Qt::transparent) : QGuiApplication::palette().color(QPalette::Window));

    QObject::connect(view_.get(), &QWindow::activeChanged, view_.get(), [this] {
        // Losing activation counts only while the panel is visible; when it is already hidden, the
        // controller is not told.
        if (view_->isActive())
            grabKeyboard();
        else if (view_->isVisible())
            controller_.panelDeactivated();
    });
    QObject::connect(view_.get(), &QWindow::visibleChanged, view_.get(), [this](bool visible) {
        // Tied to the signal and not to hidePanel(), so the bridge hears of it however the window
        // came to be hidden.
        if (!visible) {
            keyboardGrabbed_ = false;
            bridge_.disappear();
        }
    });
}

SwitcherPanelWindow::~SwitcherPanelWindow() = default;

void SwitcherPanelWindow::place(bool followMouse)
{
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return; // placed where it was last
    const QRect v = screen->availableGeometry();
    // Before the view has a usable size, 380 x 300 stands in so that the centring below still
    // works.
    const QSize size = view_->size().isValid() && !view_->size().isEmpty() ? view_->size() : QSize(380, 300);
    QPoint wanted = followMouse ? pointer - QPoint(size.width() / 2, size.height() / 2)
                                : v.topLeft() + QPoint((v.width() - size.width()) / 2, (v.height() - size.height()) / 2);
    // A panel larger than the screen keeps its top left corner on it.
    wanted.setX(std::max(v.left(), std::min(wanted.x(), v.right() + 1 - size.width())));
    // QRect's right() and bottom() are one short of the edge, hence the + 1. On a screen 1080 high
    // with a 300 high panel and the pointer at y 1000, the wanted 850 is held to 780.
    wanted.setY(std::max(v.top(), std::min(wanted.y(), v.bottom() + 1 - size.height())));
    view_->setScreen(screen);
    view_->setPosition(wanted);
}

void SwitcherPanelWindow::showPanel(bool followMouse)
{
    // How long from the trigger to the first frame on screen, for the log.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Shared with the lambda so that it can disconnect itself: frameSwapped comes for each frame,
    // and only the first is logged.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(view_.get(), &QQuickWindow::frameSwapped, view_.get(), [this, clock, connection] {
        QObject::disconnect(*connection);
        qCInfo(log::windowHUD(), "[WindowHUD] first frame after %.1f ms (%d windows listed)", double(clock->nsecsElapsed()) / 1e6, bridge_.rowCount());
    });
    // Comes before the measuring below, so that content changed by appear() counts in the implicit
    // height. The resize in turn comes before place(), which centres by the view's size.
    bridge_.appear();
    if (auto* root = view_->rootObject())
        view_->resize(int(root->width()), int(std::max<qreal>(root->implicitHeight(), 1)));
    place(followMouse);
    x11panel::skipTaskbarAndPager(*view_);
    view_->show();
    view_->raise();
    x11panel::requestActivation(*view_);
    grabKeyboard();
}

void SwitcherPanelWindow::grabKeyboard()
{
    // Called from both showPanel() and the activation signal, so a grab already held is left as it
    // is.
    if (keyboardGrabbed_ || !view_->isVisible())
        return;
    keyboardGrabbed_ = view_->setKeyboardGrabEnabled(true);
    if (!keyboardGrabbed_) {
        // The window may not be mapped yet: once more when it is.
        QTimer::singleShot(30, view_.get(), [this] {
            if (!keyboardGrabbed_ && view_->isVisible())
                keyboardGrabbed_ = view_->setKeyboardGrabEnabled(true);
        });
    }
}

void SwitcherPanelWindow::hidePanel()
{
    // Released while the window is still shown; hide() then leads to bridge_.disappear() through
    // visibleChanged.
    if (keyboardGrabbed_)
        view_->setKeyboardGrabEnabled(false);
    keyboardGrabbed_ = false;
    view_->hide();
}

bool SwitcherPanelWindow::isPanelVisible() const { return view_->isVisible(); }

} // namespace orvo
