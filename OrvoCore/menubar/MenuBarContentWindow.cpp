#include "menubar/MenuBarContentWindow.h"

#include "appcore/AppState.h"
#include "menubar/MenuBarIconImageProvider.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "menubar/MenuBarIcon.h"
#include "platform/Logging.h"
#include "platform/CoreBundle.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <algorithm>

namespace orvo {

namespace {

const char* contentViewUrl = "qrc:/Orvo/MenuBar/qml/MenuBarContentView.qml";

} // namespace

MenuBarContentWindow::MenuBarContentWindow(AppState& state, Kind kind, QObject* parent)
    : QObject(parent), state_(state), kind_(kind)
{
}

MenuBarContentWindow::~MenuBarContentWindow()
{
    if (view_)
        view_->removeEventFilter(this);
}

QSize MenuBarContentWindow::popoverSize(QSizeF fitting)
{
    return {width, int(std::clamp(fitting.height(), double(minPopoverHeight), double(maxPopoverHeight)))};
}

QSize MenuBarContentWindow::panelSize(QSizeF reported)
{
    return {int(std::max(reported.width(), double(width))), int(std::max(reported.height(), double(minPanelHeight)))};
}

QPoint MenuBarContentWindow::panelOrigin(const QRect& frame, QPointF mouse, QSize size, bool followMouse)
{
    const double cx = followMouse ? mouse.x() - size.width() / 2.0 : frame.x() + (frame.width() - size.width()) / 2.0;
    const double cy = followMouse ? mouse.y() - size.height() / 2.0 : frame.y() + (frame.height() - size.height()) / 2.0;
    const double x = std::max(double(frame.x()), std::min(cx, double(frame.x() + frame.width() - size.width())));
    const double y = std::max(double(frame.y()), std::min(cy, double(frame.y() + frame.height() - size.height())));
    return {int(x), int(y)};
}

QPoint MenuBarContentWindow::popoverOrigin(const QRect& frame, const QRect& button, QSize size)
{
    const int centred = button.center().x() - size.width() / 2;
    const int x = std::max(frame.left(), std::min(centred, frame.left() + frame.width() - size.width()));
    const bool roomBelow = button.bottom() + 1 + size.height() <= frame.top() + frame.height();
    const int y = roomBelow ? button.bottom() + 1 : std::max(frame.top(), button.top() - size.height());
    return {x, y};
}

void MenuBarContentWindow::build()
{
    ensureMenuBarResources();
    bridge_ = new MenuBarPopoverBridge(&state_, this);
    // Without a display server's GPU (the offscreen platform) Qt Quick draws in software.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    view_ = std::make_unique<QQuickView>();
    view_->setTitle(localizedString(QStringLiteral("Orvo Menu Bar")));
    view_->setColor(Qt::transparent);
    const Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
        | (kind_ == Kind::popover ? Qt::Tool : Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    view_->setFlags(flags & ~Qt::WindowDoesNotAcceptFocus); // the search field needs the keyboard
    view_->setResizeMode(QQuickView::SizeViewToRootObject);
    view_->engine()->addImageProvider(QString::fromLatin1(MenuBarIconImageProvider::providerId), new MenuBarIconImageProvider);
    view_->setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue(bridge_)}});
    view_->setSource(QUrl(QString::fromLatin1(contentViewUrl)));
    // The views are compiled in; a view that does not load is a broken build, not a mode to run in.
    if (view_->status() != QQuickView::Ready || !view_->rootObject()) {
        QStringList errors;
        for (const auto& error : view_->errors())
            errors << error.toString();
        qFatal("the menu bar's view %s did not load: %s", contentViewUrl, qUtf8Printable(errors.join(QStringLiteral("; "))));
    }
    qCInfo(log::ui(), "menu bar view loaded: %s", qUtf8Printable(view_->rootObject()->objectName()));
    if (auto* root = view_->rootObject()) {
        connect(root, &QQuickItem::implicitHeightChanged, this, [this] { applySize(); });
        connect(root, &QQuickItem::implicitWidthChanged, this, [this] { applySize(); });
    }
    view_->installEventFilter(this);
    connect(view_.get(), &QWindow::activeChanged, this, [this] {
        // A click elsewhere takes the focus away: that closes it, as a transient popover does.
        if (shown_ && view_ && !view_->isActive())
            close();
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
    if (shown_ && place_)
        view_->setPosition(place_(size));
}

bool MenuBarContentWindow::isShown() const { return shown_; }

void MenuBarContentWindow::show(const std::function<QPoint(QSize)>& place)
{
    if (!view_)
        build();
    place_ = place;
    shown_ = true;
    bridge_->setOptionPressed(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
    bridge_->setVisible(true);
    applySize();
    view_->show();
    view_->raise();
    view_->requestActivate();
    shown.emit();
}

void MenuBarContentWindow::close()
{
    if (!shown_)
        return;
    shown_ = false;
    if (view_)
        view_->hide();
    if (bridge_)
        bridge_->setVisible(false);
    closed.emit();
}

bool MenuBarContentWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_.get() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Option stands for Alt here; only its changes reach the bridge.
        bridge_->setOptionPressed(key->key() == Qt::Key_Alt ? event->type() == QEvent::KeyPress
                                                            : key->modifiers().testFlag(Qt::AltModifier));
        if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orvo
