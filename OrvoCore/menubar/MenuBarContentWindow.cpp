#include "menubar/MenuBarContentWindow.h"

#include "appcore/AppState.h"
#include "demo/DemoCaptureAcknowledgement.h"
#include "demo/DemoCaptureWindows.h"
#include "demo/DemoModeManager.h"
#include "menubar/MenuBarListController.h"
#include "menubar/SceneSwitchBridge.h"
#include "presentation/AppIconSources.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "menubar/MenuBarIcon.h"
#include "platform/Logging.h"
#include "platform/StringTables.h"
#include "platform/SoftwareRendering.h"
#include "platform/x11/X11PanelWindow.h"
#include "platform/x11/X11PopupWatch.h"
#include "style/ViewHost.h"

#include <QFile>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcessEnvironment>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

const char* contentViewUrl = "qrc:/Orvo/MenuBar/qml/MenuBarContentView.qml";

std::optional<bool>& assumedCompositing()
{
    static std::optional<bool> assumed;
    return assumed;
}

} // namespace

MenuBarContentWindow::MenuBarContentWindow(AppState& state, Kind kind, QObject* parent)
    : QObject(parent), state_(state), kind_(kind)
{
    if (!qGuiApp)
        return;
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        followScreens();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { followScreens(); }, Qt::QueuedConnection);
}

MenuBarContentWindow::~MenuBarContentWindow()
{
    release_.cancel();
    popupWatch_.reset();
    focusWatch_.reset();
    if (view_)
        view_->removeEventFilter(this);
}

void MenuBarContentWindow::assumeCompositingForTesting(std::optional<bool> compositing) { assumedCompositing() = compositing; }

bool MenuBarContentWindow::chooseSceneGraphBackend()
{
    static const bool software = [] {
        const auto environment = QProcessEnvironment::systemEnvironment();
        if (environment.contains(QStringLiteral("QT_QUICK_BACKEND")) || environment.contains(QStringLiteral("QSG_RHI_BACKEND")))
            return false;
        const bool chosen = QGuiApplication::platformName() == QLatin1String("offscreen") || rendersInSoftwareOnly();
        // Once, before the first window: asked again after the scene graph is up, Qt only warns.
        if (chosen) {
            qCInfo(log::ui(), "no GPU renderer: Qt Quick draws in software");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        }
        return chosen;
    }();
    return software;
}

void MenuBarContentWindow::build()
{
    ensureMenuBarResources();
    if (!bridge_) {
        bridge_ = new MenuBarPopoverBridge(&state_, this);
        new DemoCaptureAcknowledgement(demoPopoverSurface, this);
    }
    chooseSceneGraphBackend();
    if (!sceneSwitch_) {
        sceneSwitch_ = new SceneSwitchBridge(MenuBarListController::shownScenes(state_), this);
        demoMode_ = DemoModeManager::shared().isDemoModeActive.subscribeAfterChange([this](const bool&) {
            sceneSwitch_->setManager(MenuBarListController::shownScenes(state_));
        });
    }
    // The search field needs the keyboard: the popover and the panel both take the focus.
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool;
    // The popover opens at its tray icon as its menus do: the server maps it at once. A window the
    // window manager has to take in first waits behind everything else that manager has to do,
    // which on a desktop that has just received a thousand windows is half a minute. It takes the
    // keyboard focus itself (x11panel::requestActivation).
    if (kind_ == Kind::popover)
        flags |= Qt::X11BypassWindowManagerHint;
    view_.reset(ViewHost::create({.source = QUrl(QString::fromLatin1(contentViewUrl)),
                                  .titleKey = QStringLiteral("Orvo Menu Bar"),
                                  .properties = {{QStringLiteral("bridge"), QVariant::fromValue(bridge_)},
                                                 {QStringLiteral("sceneSwitch"), QVariant::fromValue<QObject*>(sceneSwitch_)}},
                                  .flags = flags,
                                  .transparent = true,
                                  .deleteOnClose = false}));
    if (view_)
        setDemoCaptureIdentifier(view_.get(), DemoCaptureWindowIdentifiers::popover); // the popover and the panel alike
    // The views are compiled in; a view that does not load is a broken build, not a mode to run in.
    if (!view_ || view_->status() != QQuickView::Ready || !view_->rootObject())
        qFatal("the menu bar's view %s did not load", contentViewUrl);
    qCInfo(log::ui(), "menu bar view loaded: %s", qUtf8Printable(view_->rootObject()->objectName()));
    if (auto* root = view_->rootObject()) {
        connect(root, &QQuickItem::implicitHeightChanged, this, [this] { applySize(); });
        connect(root, &QQuickItem::implicitWidthChanged, this, [this] { applySize(); });
    }
    view_->installEventFilter(this);
    focusWatch_ = std::make_unique<x11panel::FocusInWatch>(*view_, [this] { focusedSinceShow_ = true; });
    // A press on the desktop or a panel moves no focus on most window managers: it is watched for.
    // The HUD panel, a managed window, is the window manager's to keep on top.
    popupWatch_ = std::make_unique<x11panel::PopupWatch>(
        *view_, kind_ == Kind::popover,
        x11panel::PopupWatch::Handlers{.pressedOutside = [this](std::uint32_t time) { closeWith(time); }, .covered = [this] { close(); }});
    connect(view_.get(), &QWindow::activeChanged, this, [this] {
        // A click elsewhere takes the focus away: that closes it, as a transient popover does. A
        // window shown again soon after a close is told inactive for the close once Qt stops
        // waiting for a FocusIn (0.4 s), though the server's FocusIn for the new show may still
        // come: that says nothing about this show, and closing on it hid the popover at once.
        if (!shown_ || !view_ || view_->isActive())
            return;
        if (focusedSinceShow_)
            close();
        else
            x11panel::requestActivation(*view_); // still this show's to have
    });
    connect(view_.get(), &QQuickWindow::frameSwapped, this, [this] { frameSwapped.emit(); }, Qt::DirectConnection);
}

QSize MenuBarContentWindow::currentSize() const
{
    const auto* root = view_ ? view_->rootObject() : nullptr;
    const QSizeF fitting = root ? QSizeF(root->implicitWidth(), root->implicitHeight()) : QSizeF(width, 400);
    return kind_ == Kind::popover ? popoverSize(fitting) : panelSize(fitting);
}

void MenuBarContentWindow::applySize()
{
    if (!view_)
        return;
    const QSize size = currentSize();
    if (auto* root = view_->rootObject()) {
        root->setWidth(size.width());
        root->setHeight(size.height());
    }
    view_->resize(size);
    updateShape();
    if (shown_ && place_)
        view_->setPosition(place_(size));
}

bool MenuBarContentWindow::isShown() const { return shown_; }

QPoint MenuBarContentWindow::position() const { return view_ ? view_->position() : QPoint(); }

// Without a compositing manager the corners are cut out (and the glass is drawn opaque), and so is
// what the window holds below its card: the panel keeps its least height when its card is lower.
void MenuBarContentWindow::updateShape()
{
    if (bridge_->compositing()) {
        if (!view_->mask().isEmpty())
            view_->setMask(QRegion());
        return;
    }
    const auto* root = view_->rootObject();
    const int cardHeight = root ? int(std::ceil(root->implicitHeight())) : 0;
    const QSize size(view_->width(), cardHeight > 0 ? std::min(view_->height(), cardHeight) : view_->height());
    QRegion shape(0, 0, size.width(), size.height());
    // Each corner loses what lies outside its quarter circle, row by row.
    const int r = cornerRadius;
    for (int y = 0; y < r; ++y) {
        const double dy = r - y - 0.5;
        const int cut = int(r - std::sqrt(std::max(0.0, double(r * r) - dy * dy)) + 0.5);
        if (cut <= 0)
            continue;
        for (const int row : {y, size.height() - 1 - y}) {
            shape -= QRegion(0, row, cut, 1);
            shape -= QRegion(size.width() - cut, row, cut, 1);
        }
    }
    view_->setMask(shape);
}

void MenuBarContentWindow::show(const std::function<QPoint(QSize)>& place)
{
    release_.cancel();
    // How long from the show request (building the view, when it has to be) to the first frame, for
    // the log.
    QElapsedTimer clock;
    clock.start();
    const bool built = view_ != nullptr;
    if (!view_)
        build();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(view_.get(), &QQuickWindow::frameSwapped, this, [this, clock, built, connection] {
        disconnect(*connection);
        qCInfo(log::ui(), "[menubar] first frame after %.1f ms (%s view, %d rows)", double(clock.nsecsElapsed()) / 1e6,
               built ? "kept" : "new", bridge_->appCount());
    });
    released_ = false;
    place_ = place;
    shown_ = true;
    focusedSinceShow_ = !focusWatch_->isWatching();
    bridge_->setOptionPressed(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
    bridge_->setVisible(true);
    bridge_->setCompositing(assumedCompositing().value_or(x11panel::isCompositing()));
    // A row that opens under a resting pointer is not hovered by the user.
    holdStillHover();
    applySize();
    restoreScroll();
    // No taskbar or pager entry.
    x11panel::skipTaskbarAndPager(*view_);
    focusBeforeShow_ = kind_ == Kind::popover ? x11panel::focusedWindow() : 0;
    if (focusBeforeShow_ == std::uint32_t(view_->winId()))
        focusBeforeShow_ = 0;
    popupWatch_->start();
    view_->show();
    view_->raise();
    x11panel::requestActivation(*view_);
    shown.emit();
}

void MenuBarContentWindow::close() { closeWith(0); }

void MenuBarContentWindow::closeWith(std::uint32_t pressTime)
{
    if (!shown_)
        return;
    shown_ = false;
    if (popupWatch_)
        popupWatch_->stop();
    // A popover that still has the focus hands it back to where it came from, before it goes. After
    // a press it is stamped with the press: a window manager that gives the pressed window the
    // focus wins, and one that leaves it where it was (a press on the window that had it, which
    // it still counts as focused) finds it there, not on the root.
    if (view_ && focusBeforeShow_)
        x11panel::handBackFocus(*view_, focusBeforeShow_, pressTime);
    focusBeforeShow_ = 0;
    if (view_)
        view_->hide();
    if (bridge_)
        bridge_->setVisible(false);
    // Closed for a while: the Quick window goes, and with it what it holds in memory.
    std::weak_ptr<int> alive = alive_;
    release_ = Scheduler::main().after(releaseDelay, [this, alive] {
        if (!alive.expired() && !shown_)
            release();
    });
    std::weak_ptr<int> stillHere = alive_;
    closed.emit();
    if (pressTime && !stillHere.expired())
        closedByPressOutside.emit();
}

void MenuBarContentWindow::watchScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, [this] { followScreens(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { followScreens(); });
}

// Placed again by its owner, who reads the screens anew; a window that still does not lie whole
// on one screen is not left there, out of sight, with the keyboard focus.
void MenuBarContentWindow::followScreens()
{
    if (!shown_ || !view_)
        return;
    applySize();
    const QRect frame(view_->position(), view_->size());
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(frame))
            return;
    qCInfo(log::ui(), "[menubar] the window no longer fits on a screen; it closes");
    close();
}

QQuickItem* MenuBarContentWindow::listFlickable() const
{
    // The list sits in the item tree (not all of it is the QObject tree: loaders and repeaters).
    const std::function<QQuickItem*(QQuickItem*)> find = [&find](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QLatin1String("listFlickable"))
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(child))
                return found;
        return nullptr;
    };
    auto* root = view_ ? view_->rootObject() : nullptr;
    return root ? find(root) : nullptr;
}

// A view built again shows the list where the user left it (search and selection live in the
// bridge). Its rows are laid out after the show, so the position is applied as the list grows into
// it, until it is reached or the user moves the list himself.
void MenuBarContentWindow::restoreScroll()
{
    auto* flick = listFlickable();
    if (!keptScroll_ || !flick)
        return;
    scrolledList_ = flick;
    QQmlProperty(flick, QStringLiteral("contentHeight")).connectNotifySignal(this, SLOT(followKeptScroll()));
    QQmlProperty(flick, QStringLiteral("height")).connectNotifySignal(this, SLOT(followKeptScroll()));
    followKeptScroll();
}

void MenuBarContentWindow::followKeptScroll()
{
    // Called as the list grows: the item tree is not searched again each time.
    QQuickItem* flick = scrolledList_;
    if (!flick)
        return;
    if (keptScroll_) {
        const qreal most = std::max(0.0, flick->property("contentHeight").toReal() - flick->height());
        flick->setProperty("contentY", std::min(*keptScroll_, most));
        if (most >= *keptScroll_)
            keptScroll_.reset();
    }
    if (!keptScroll_)
        disconnect(flick, nullptr, this, nullptr);
}

void MenuBarContentWindow::release()
{
    if (!view_ || released_)
        return;
    // The whole view goes, and with it its menus, scene graph, textures and glyph caches, and the
    // QML engine with its compiled components and image provider (while another window shares the
    // engine, the components only this view used): only the bridge (search, selection, tip) stays.
    // Keeping the view and letting go of the scene graph alone freed almost nothing.
    released_ = true;
    if (auto* flick = listFlickable())
        keptScroll_ = flick->property("contentY").toReal();
    bridge_->closeMenus();
    view_->removeEventFilter(this);
    popupWatch_.reset();
    focusWatch_.reset();
    disconnect(view_.get(), nullptr, this, nullptr);
    if (auto* root = view_->rootObject())
        disconnect(root, nullptr, this, nullptr);
    // The items go first, the rows' among them (the list hands those to deleteLater): their icons
    // then lie unused in Qt Quick's image cache, which the window empties as it goes. Left to the
    // next turn, they stayed cached after the window had gone.
    view_->setSource(QUrl());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // With no other window shown, the host hands what the view held back to the kernel.
    view_.reset();
}

// Escape closes an open menu first and the popover only on a second press; a dialog of the view
// (the system-application warning) takes its own keys. The arrow keys and Return move through and
// act on the rows while the search field has the focus.
bool MenuBarContentWindow::handleKey(int key)
{
    const auto* root = view_ ? view_->rootObject() : nullptr;
    if (root && root->property("dialogOpen").toBool())
        return false;
    switch (key) {
    case Qt::Key_Escape:
        if (!bridge_->closeMenus())
            close();
        else
            holdStillHover();
        return true;
    case Qt::Key_Down:
        bridge_->moveHighlight(1);
        return true;
    case Qt::Key_Up:
        bridge_->moveHighlight(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        bridge_->closeMenus();
        bridge_->activateHighlighted();
        return true;
    default:
        return false;
    }
}

void MenuBarContentWindow::holdStillHover()
{
    stillAt_ = QCursor::pos();
    bridge_->setPointerStill(true);
}

bool MenuBarContentWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_.get() && stillAt_ && event->type() == QEvent::MouseMove
        && static_cast<QMouseEvent*>(event)->globalPosition().toPoint() != *stillAt_) {
        stillAt_.reset();
        bridge_->setPointerStill(false);
    }
    if (watched == view_.get() && keptScroll_
        && (event->type() == QEvent::Wheel || event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
        keptScroll_.reset(); // the user moves the list now
    if (watched == view_.get() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Option stands for Alt here; only its changes reach the bridge.
        bridge_->setOptionPressed(key->key() == Qt::Key_Alt ? event->type() == QEvent::KeyPress
                                                            : key->modifiers().testFlag(Qt::AltModifier));
        if (event->type() == QEvent::KeyPress && handleKey(key->key()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orvo

#include "moc_MenuBarContentWindow.cpp"
