/*
 * Shows a small panel naming a desktop and takes it away again, at once or after a fade. show()
 * builds the bridge and its view and returns a handle to them; fadeOutAndClose() or close() then
 * ends the panel. The handle only watches the view through QPointers, so either may go first.
 * ended_ records that an end has been asked for.
 */
#include "switcherpanel/SpaceFeedbackWindow.h"

#include "platform/Scheduler.h"
#include "platform/x11/X11PanelWindow.h"
#include "style/ViewHost.h"
#include "switcherpanel/SpaceFeedbackBridge.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

#include <utility>

namespace orvo {

namespace {

const QSize kPanelSize(220, 200);

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    // Null when there is no screen at all, which show() checks.
    return QGuiApplication::primaryScreen();
}

} // namespace

std::unique_ptr<SpaceFeedbackWindow> SpaceFeedbackWindow::show(const QString& displayID, const QString& label)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    QScreen* screen = screenNamed(displayID);
    if (!screen)
        return nullptr;
    auto* bridge = new SpaceFeedbackBridge(label);
    QQuickView* view = ViewHost::create({.source = QUrl(QStringLiteral("qrc:/Orvo/Switcher/qml/SpaceFeedbackView.qml")),
                                         .fixedTitle = QStringLiteral("OrvoSpaceFeedback"),
                                         .size = kPanelSize,
                                         .properties = {{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}},
                                         .flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                                                  | Qt::WindowDoesNotAcceptFocus,
                                         .transparent = true,
                                         .takesFocus = false});
    // The bridge has no parent yet, so a failed create must delete it here; afterwards the view
    // owns it and both go together.
    if (!view) {
        delete bridge;
        return nullptr;
    }
    bridge->setParent(view);
    const QRect frame = screen->geometry();
    view->setScreen(screen);
    // Centres within the screen's own origin: on a 1920 x 1080 screen at (0, 0) the corner lands
    // at (850, 440).
    view->setPosition(frame.topLeft() + QPoint((frame.width() - kPanelSize.width()) / 2, (frame.height() - kPanelSize.height()) / 2));
    // Made on the desktop being left, the panel would go with it at the switch it announces.
    x11panel::showOnEveryDesktop(*view);
    ViewHost::present(view, false);
    return std::unique_ptr<SpaceFeedbackWindow>(new SpaceFeedbackWindow(view, bridge));
}

SpaceFeedbackWindow::SpaceFeedbackWindow(QQuickView* view, SpaceFeedbackBridge* bridge) : view_(view), bridge_(bridge) {}

SpaceFeedbackWindow::~SpaceFeedbackWindow()
{
    // A switch that never ended (its owner went first) leaves nothing on screen.
    if (!ended_)
        close();
}

void SpaceFeedbackWindow::fadeOutAndClose()
{
    // Only the first call starts the timers, and a call after close() does nothing. With ended_
    // set, the destructor leaves the fading panel alone.
    if (std::exchange(ended_, true))
        return;
    // Outlives this handle: the switch is over for its owner, the panel still has its fade to do.
    Scheduler::main().after(kFadeDelay, [view = view_, bridge = bridge_] {
        if (!view || !bridge)
            return;
        // The view is dismissed 1 s after the fade starts, 1.8 s after the call. Each step checks
        // its QPointer again, since close() may have dismissed the view meanwhile.
        bridge->startFading();
        Scheduler::main().after(SpaceFeedbackBridge::kFadeMilliseconds / 1000.0, [view] {
            if (view)
                ViewHost::dismiss(view);
        });
    });
}

void SpaceFeedbackWindow::close()
{
    // Also cuts short a fade that is waiting or running.
    ended_ = true;
    if (view_)
        ViewHost::dismiss(view_);
}

} // namespace orvo
